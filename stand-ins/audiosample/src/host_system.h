// What the sampler needs from the system beyond the shared platform layer:
// its own command line, its environment in wide text, and ending itself
// hard. One implementation per platform (host_system_posix.cpp,
// host_system_win32.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audiosample {

// The words of the command line, the first being what the host passed as the
// whole command line ("audiosample_1"). Linux: argv as given (UTF-8);
// Windows: GetCommandLineW split by CommandLineToArgvW (argv is ignored).
[[nodiscard]] std::vector<std::wstring> commandLineWords(int argc, char** argv);

// Nullopt when the variable is not set.
[[nodiscard]] std::optional<std::wstring> environmentVariable(const wchar_t* name);

// Ends the process at once, as a crash would: no exit handlers, no flushing
// (Linux: SIGKILL to itself; Windows: TerminateProcess of itself, code 3).
[[noreturn]] void killSelfHard();

}  // namespace audiosample
