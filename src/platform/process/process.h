// Child processes: CreateProcessW and TerminateProcess. The process and main
// thread handles are waitable with waitForMultipleObjects (signalled when the
// process has ended) and are closed with closeHandle.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/objects/kernel_objects.h"

namespace platform {

struct ProcessInformation {
  Handle process = nullptr;
  Handle thread = nullptr;
  std::uint32_t processId = 0;
};

// A variable added to a child's environment.
struct EnvironmentVariable {
  std::wstring name;
  std::wstring value;
};

// Starts executablePath with commandLine (on Linux the whole command line is
// argv[0]; no shell, no PATH search), the host's environment with
// extraEnvironment added (each replacing a variable of the same name), no
// inherited handles and currentDirectory as working folder. On failure
// returns false and sets errorCode (GetLastError / errno; an extra variable
// whose name is empty or holds '=' or a NUL, or whose value holds a NUL, is
// refused as an invalid parameter).
[[nodiscard]] bool createProcess(const std::wstring& executablePath,
                                 const std::wstring& commandLine,
                                 const std::wstring& currentDirectory,
                                 std::span<const EnvironmentVariable> extraEnvironment,
                                 ProcessInformation& out, std::uint32_t& errorCode);

// The same with the host's environment unchanged.
[[nodiscard]] inline bool createProcess(const std::wstring& executablePath,
                                        const std::wstring& commandLine,
                                        const std::wstring& currentDirectory,
                                        ProcessInformation& out, std::uint32_t& errorCode) {
  return createProcess(executablePath, commandLine, currentDirectory, {}, out, errorCode);
}

// TerminateProcess(process, exitCode).
bool terminateProcess(Handle process, std::uint32_t exitCode);

// OpenProcess(SYNCHRONIZE): a handle to any running process of the same user,
// signalled in waitForMultipleObjects once that process has ended (Linux: a
// pidfd, so a reused process id is never mistaken for it). Null if there is
// no such process or the system refuses. Closed with closeHandle.
[[nodiscard]] Handle openProcess(std::uint32_t processId);

}  // namespace platform
