/*
 * Starts the sampler tests' host program and holds it as a child that is ended with its owner, and
 * hands out names and paths for their files. startTestHost() moves the new process's handles into
 * a ChildProcess, whose destructor and move assignment both go through kill(). freshPath() builds
 * on uniqueText(), whose counter is shared by the whole process.
 */
#include "support/child_process.h"

#include <atomic>

#include "platform/process/dynamic_library.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "support/program_folder.h"

namespace test_support {

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // Ends the process held so far before its handle is replaced. Without the self-move check
    // above, this would end the very process being kept.
    kill();
    process = std::move(other.process);
    thread = std::move(other.thread);
    processId = other.processId;
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill(); }

void ChildProcess::kill() {
  // A wait of 0 ms only polls, so a child that has already exited is not terminated again.
  if (process && platform::waitForSingleObject(process.get(), 0) != platform::kWaitObject0) {
    platform::terminateProcess(process.get(), 1);
    static_cast<void>(platform::waitForSingleObject(process.get(), kGuardMs));
  }
  process.close();
  thread.close();
}

}  // namespace test_support

namespace audiosample_test {

std::filesystem::path binaryFolder() {
  return std::filesystem::path(test_support::programFolder()).parent_path();
}

ChildProcess startTestHost(const std::wstring& commandLine) {
  const std::filesystem::path executable =
      binaryFolder() / platform::executableFileName(L"audiosample_test_host");
  platform::ProcessInformation info;
  std::uint32_t error = 0;
  ChildProcess child;
  if (platform::createProcess(executable.wstring(), commandLine, binaryFolder().wstring(), info,
                              error)) {
    child.process.reset(info.process);
    child.thread.reset(info.thread);
    child.processId = info.processId;
  }
  // After a failed start the child comes back empty, its running() false; the error code is not
  // passed on.
  return child;
}

std::string uniqueText(std::string_view tag) {
  static std::atomic<unsigned> counter{0};
  // The "x" keeps the two numbers apart: process 12 with count 3 and process 1 with count 23 would
  // otherwise both give "123".
  return std::string(tag) + std::to_string(platform::currentProcessId()) + "x" +
         std::to_string(counter.fetch_add(1));
}

std::filesystem::path freshPath(std::string_view tag, std::string_view suffix) {
  const std::filesystem::path folder = std::filesystem::current_path() / "work";
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / (uniqueText(tag) + std::string(suffix));
  std::filesystem::remove_all(path);
  return path;
}

}  // namespace audiosample_test
