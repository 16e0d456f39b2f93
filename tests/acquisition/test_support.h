// What the acquisition tests share: the peer process (acquisition_peer),
// unique object names, the module log as the tests read it, and a clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/named_objects.h"
#include "peer_report.h"
#include "platform/files/file_lock.h"
#include "platform/objects/kernel_objects.h"
#include "platform/process/process.h"
#include "support/program_folder.h"
#include "support/test_access.h"
#include "support/text.h"

namespace acquisition_test {

// Some behaviours exist only on one platform; tests ask here, at run time.
[[nodiscard]] bool onPosix();

// A name stem no other process and no other call uses: "acqtest_<pid>_<n>_".
[[nodiscard]] std::wstring uniquePrefix();

// A file beside the test program: where the module finds the sampler, and
// where the peer and host programs are built.
inline constexpr auto& besideTests = test_support::besideProgram;

// How the peer answers, written into its report block before it starts (so
// that even its first request is served this way); a test may change the
// words later through report().
struct PeerSettings {
  std::uint8_t result = 1;
  std::int32_t value = 0;
  std::uint32_t delayMs = 0;
  bool silent = false;
  bool exitOnRequest = false;
  bool valueIsSequence = false;
  bool onlyThisProcess = false;  // serve only requests of the test's own process
};

// The peer program as a real child process serving the channels of one
// prefix. The destructor asks it to quit, waits a while, and terminates it
// if it is still there.
class Peer {
 public:
  explicit Peer(std::wstring prefix, std::vector<std::int64_t> outputContexts = {},
                PeerSettings settings = {});
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // True once the process runs and has opened its channels.
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] const PeerReport& report() const { return report_; }
  // Process handle first, main thread handle second, as the service keeps them.
  [[nodiscard]] std::vector<platform::Handle> waitList() const;
  [[nodiscard]] platform::Handle process() const { return process_.get(); }

  // Waits (hang guard only) until the report word reaches at least `value`.
  [[nodiscard]] bool waitFor(std::size_t word, std::uint32_t value,
                             std::uint32_t guardMs = 10'000) const;
  [[nodiscard]] std::span<const std::byte> lastActionRequest() const;
  [[nodiscard]] std::span<const std::byte> lastBufferRequest() const;
  [[nodiscard]] std::span<const std::byte> lastOutputBlock() const;
  [[nodiscard]] std::vector<std::int32_t> actionHistory() const;

 private:
  std::wstring reportName_;
  std::unique_ptr<ipc::SharedMemory> reportMemory_;
  PeerReport report_;
  ipc::KernelHandle process_;
  ipc::KernelHandle thread_;
  bool ready_ = false;
};

// The module log as this process wrote it. The constructor opens the
// module's logger (once per process, on a file of this process's own) and
// notes how many lines exist already; lines() returns the ones written
// since. Only lines carrying this process's id are read.
struct LogLine {
  std::string level;  // "info", "error", ...
  std::string text;   // the message after the level
};

class LogCapture {
 public:
  LogCapture();
  [[nodiscard]] std::vector<LogLine> lines() const;
  [[nodiscard]] std::vector<std::string> texts() const;
  [[nodiscard]] bool contains(std::string_view level, std::string_view text) const;
  [[nodiscard]] std::size_t count(std::string_view text) const;
  // Pads the log file with lines of no process up to its rotation size:
  // the next line written rotates it.
  void padToRotationSize() const;

 private:
  std::size_t skip_ = 0;
};

// Another process of the user in the middle of rotating the module log: the
// log is padded to its rotation size and the rotation's lock is held, so the
// next line this process writes waits in its rotation, holding the log, until
// the destructor lets the rotation go. Meanwhile the caller's own thread must
// not log: its line would wait for the lock it holds itself. The constructor
// returns in a second after the padding's, since a writer looks at the file's
// own size once a second.
class HeldLogRotation {
 public:
  explicit HeldLogRotation(const LogCapture& log);
  ~HeldLogRotation();
  HeldLogRotation(const HeldLogRotation&) = delete;
  HeldLogRotation& operator=(const HeldLogRotation&) = delete;

  [[nodiscard]] bool held() const { return held_; }

 private:
  platform::FileLock lock_;
  bool held_ = false;
};

// Milliseconds on the steady clock since `start`.
[[nodiscard]] inline std::int64_t millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// UTF-8 of a wide name, for comparing with log text.
using test_support::narrow;

// A request block as the peer found it, each field read at its own offset.
struct SeenRequest {
  std::int32_t action = 0;
  std::uint32_t hostPid = 0;
  std::uint32_t uidLow = 0;
  std::int64_t context = 0;
  std::int32_t firstParameter = 0;
  std::int32_t secondParameter = 0;
  std::uint32_t running = 0;
};
[[nodiscard]] SeenRequest readRequest(std::span<const std::byte> raw);

// A service whose sampler is a peer process: the peer's handles are the
// service's wait list and both use one fresh prefix. Before the service goes
// the wait list is emptied, so that its unInit never waits on a peer that
// was told to keep silent.
struct ServiceRig {
  explicit ServiceRig(PeerSettings settings = {}, std::vector<std::int64_t> outputContexts = {},
                      std::int32_t instanceType = 1);
  ~ServiceRig();
  ServiceRig(const ServiceRig&) = delete;
  ServiceRig& operator=(const ServiceRig&) = delete;

  LogCapture log;
  std::wstring prefix;
  Peer peer;
  acquisition::kelvAudioAcquisition service;
};

}  // namespace acquisition_test
