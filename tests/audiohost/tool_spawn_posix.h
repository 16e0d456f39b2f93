// The child process behind runTool, for tests that signal it while it runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace audiohost_test {

// Starts audiohost with the arguments; its stdout and stderr go to the files.
// -1 if it cannot be started.
[[nodiscard]] pid_t spawnTool(const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment,
                              const std::filesystem::path& out, const std::filesystem::path& err);
// Its exit status; -1 if it was killed by a signal or still ran after `limit` (then killed).
int waitForTool(pid_t pid, std::chrono::milliseconds limit);

}  // namespace audiohost_test
