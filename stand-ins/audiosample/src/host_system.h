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
// On Linux a single argv[0] holding spaces (the module's createProcess puts
// the whole command line there) is split by splitCommandLine.
[[nodiscard]] std::vector<std::wstring> commandLineWords(int argc, char** argv);

// Splits a command line into words at spaces and tabs; double quotes group
// a word with spaces in it (the quotes themselves are dropped).
[[nodiscard]] std::vector<std::wstring> splitCommandLine(std::wstring_view line);

// Nullopt when the variable is not set.
[[nodiscard]] std::optional<std::wstring> environmentVariable(const wchar_t* name);

// Ends the process at once, as a crash would: no exit handlers, no flushing
// (Linux: SIGKILL to itself; Windows: TerminateProcess of itself, code 3).
[[noreturn]] void killSelfHard();

}  // namespace audiosample
