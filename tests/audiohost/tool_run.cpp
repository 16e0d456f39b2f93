/*
 * Finds programs and scratch folders for the host tests from the place of the running test
 * executable, and leaves each launch to runProgramBeside.
 */
#include "tool_run.h"

#include <fstream>
#include <iterator>

#include "platform/process/dynamic_library.h"
#include "platform/process/process_info.h"

namespace audiohost_test {

std::filesystem::path programBeside(const std::string& stem) {
  return std::filesystem::path(platform::hostExecutablePath()).parent_path() /
         platform::executableFileName(std::filesystem::path(stem).wstring());
}

std::filesystem::path toolPath() { return programBeside("audiohost"); }

ToolResult runTool(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment) {
  return runProgramBeside("audiohost", arguments, environment);
}

// Starts the sampler anew on each call; nothing is cached.
bool samplerHasServerBackend() {
  return runProgramBeside("audiosample", {"--help"}).out.find("pulse") != std::string::npos;
}

std::filesystem::path freshFolder(const std::string& name) {
  // In this build's own tree: suites of other builds on the machine (other
  // presets, other checkouts) run the same tests at the same time.
  const auto folder =
      std::filesystem::path(platform::hostExecutablePath()).parent_path().parent_path() /
      "audiohost-tests" / name;
  std::error_code ignored;
  // A failed removal is ignored here, while create_directories throws if it fails.
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  return folder;
}

// A file that cannot be opened reads as empty, so a test may poll for output that is not there
// yet.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace audiohost_test
