// What the sampler tests share: the programs beside the test binary, child
// processes that are never left behind, unique names and the sampler's log.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/named_objects.h"

namespace test_support {

// Hang guard for waits that should end quickly.
inline constexpr std::uint32_t kGuardMs = 20'000;

// A started child process; one still running when this goes (or when
// another is moved into it) is killed and awaited, so that no test leaves a
// process behind. Move-only.
struct ChildProcess {
  ChildProcess() = default;
  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();
  [[nodiscard]] bool running() const { return static_cast<bool>(process); }
  void kill();
  ipc::KernelHandle process;
  ipc::KernelHandle thread;
  std::uint32_t processId = 0;
};

}  // namespace test_support

// The sampler's tests' own: its stand-in host, names and paths.
namespace audiosample_test {

using test_support::ChildProcess;
using test_support::kGuardMs;

[[nodiscard]] std::filesystem::path binaryFolder();

// audiosample_test_host with the given command line.
[[nodiscard]] ChildProcess startTestHost(const std::wstring& commandLine);

// A text no other test process and no other call uses: "<tag><pid>x<n>".
[[nodiscard]] std::string uniqueText(std::string_view tag);

// <working folder>/work/<uniqueText(tag)><suffix>, with nothing there yet:
// process ids come again across runs (Wine hands out small ones), so what an
// earlier run left under the name is removed first.
[[nodiscard]] std::filesystem::path freshPath(std::string_view tag, std::string_view suffix = {});

}  // namespace audiosample_test
