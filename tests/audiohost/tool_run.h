// Runs the audiohost binary that sits beside the test executable as a child
// process with a real argument vector (posix_spawn on Linux, CreateProcessW
// on Windows), its standard output and error going to files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace audiohost_test {

struct ToolResult {
  int status = -1;     // the exit status; -1 if it could not run or was killed
  std::string out;     // text: line ends as on Linux
  std::string rawOut;  // the bytes as written (audio)
  std::string err;
};

[[nodiscard]] std::filesystem::path programBeside(const std::string& stem);
[[nodiscard]] std::filesystem::path toolPath();

// `environment`: extra NAME=VALUE entries over this process's environment.
// A child still running after 60 s is killed (status -1).
[[nodiscard]] ToolResult runTool(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment = {});
// The same for another program beside the test executable ("audiosample").
[[nodiscard]] ToolResult runProgramBeside(const std::string& stem,
                                          const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& environment = {});

// Whether the sampler beside the test executable was built with its
// sound-server backend ("pulse" in its help).
[[nodiscard]] bool samplerHasServerBackend();

// A folder of its own for one test, emptied first, in the build's tree.
[[nodiscard]] std::filesystem::path freshFolder(const std::string& name);

[[nodiscard]] std::string readFile(const std::filesystem::path& path);

}  // namespace audiohost_test
