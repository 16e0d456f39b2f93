// The other process of the multi-process ipc tests. Its command line is
// "ipc_peer <scenario> <arguments...>" in words separated by single spaces;
// on Linux the whole line arrives as argv[0], on Windows split into argv, so
// the words are joined back and split again.
//
// Every scenario ends by itself within a minute, so a peer never outlives a
// test run by long even if its test died.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/named_objects.h"
#include "ipc/status_record.h"
#include "peer_protocol.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"
#include "test_support.h"

namespace {

using ipc_test::pattern;

constexpr std::uint32_t kPeerLifeMs = 60'000;

std::vector<std::wstring> words(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    line += argv[i];
  }
  std::vector<std::wstring> result;
  std::istringstream stream(line);
  for (std::string word; stream >> word;) result.push_back(platform::fromUtf8(word));
  return result;
}

std::string joined(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    line += argv[i];
  }
  return line;
}

void signalReady(const std::wstring& name) {
  ipc::NamedEvent ready(name + ipc_test::kReadySuffix);
  ready.set();
}

// Opened before the peer says it is ready, so that a "done" set right after
// "ready" is never missed.
class Done {
 public:
  explicit Done(const std::wstring& name) : done_(name + ipc_test::kDoneSuffix) {}
  void await() const {
    static_cast<void>(platform::waitForSingleObject(done_.handle(), kPeerLifeMs));
  }

 private:
  ipc::NamedEvent done_;
};

int fill(const std::wstring& name, std::uint64_t size) {
  const Done done(name);
  ipc::SharedMemory memory(name, size);
  const auto bytes = memory.bytes();
  if (bytes.empty()) return 2;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = pattern(i, 1);
  signalReady(name);
  done.await();
  return 0;
}

int check(const std::wstring& name, std::uint64_t size) {
  const Done done(name);
  ipc::SharedMemory memory(name, size);
  const auto bytes = memory.bytes();
  bool same = !bytes.empty();
  for (std::size_t i = 0; same && i < bytes.size(); ++i) same = bytes[i] == pattern(i, 1);
  // Answer with the second pattern only if the first was there.
  for (std::size_t i = 0; same && i < bytes.size(); ++i) bytes[i] = pattern(i, 2);
  signalReady(name);
  done.await();
  return same ? 0 : 1;
}

int holdMutex(const std::wstring& name) {
  ipc::NamedMutex mutex(name);
  if (!ipc::mutexAcquired(platform::waitForSingleObject(mutex.handle(), platform::kInfinite))) {
    return 2;
  }
  signalReady(name);
  platform::sleepMs(kPeerLifeMs);  // killed long before
  return 0;
}

int hold(const std::wstring& name) {
  ipc::SharedMemory memory(name, ipc_test::kHeldMemorySize);
  ipc::NamedEvent event(name + ipc_test::kHeldEventSuffix);
  ipc::NamedMutex mutex(name + ipc_test::kHeldMutexSuffix);
  if (memory.bytes().empty() || event.handle() == nullptr || mutex.handle() == nullptr) {
    std::fprintf(stderr, "ipc_peer hold: objects missing (%d %d %d)\n", memory.bytes().empty(),
                 event.handle() == nullptr, mutex.handle() == nullptr);
    return 2;
  }
  for (auto& byte : memory.bytes()) byte = std::byte{0xAB};
  event.set();
  static_cast<void>(platform::waitForSingleObject(mutex.handle(), platform::kInfinite));
  signalReady(name);
  platform::sleepMs(kPeerLifeMs);
  return 0;
}

// Publishes a status record of instance type `type` as a service would and
// holds it; asPid (when not 0) stands for the host's process id in the name
// and the record, as if another process had made it.
int publishStatus(const std::wstring& tag, std::int32_t type, std::uint32_t asPid) {
  const std::uint32_t hostPid = asPid != 0 ? asPid : platform::currentProcessId();
  ipc::SharedMemory record(ipc::statusRecordName(hostPid, type), ipc::StatusRecordBlock::kSize);
  if (record.bytes().empty()) return 2;
  ipc::ServiceStatus status;
  status.hostProcessId = hostPid;
  status.instanceType = type;
  status.samplerProcessId = 4242;
  status.relaunches = 3;
  status.samplerRunning = true;
  status.contexts.push_back({.context = 1,
                             .kind = ipc::ContextKind::capture,
                             .wanted = true,
                             .running = true,
                             .hasBlock = true,
                             .lastBlockTick = platform::tickCount(),
                             .handedOn = 17,
                             .knownLost = 2,
                             .possiblyLost = 1});
  ipc::writeStatusRecord(record.bytes(), status);
  signalReady(tag);
  platform::sleepMs(kPeerLifeMs);
  return 0;
}

int waitEvent(const std::wstring& name, std::uint32_t timeoutMs) {
  const Done done(name);
  ipc::NamedEvent event(name);
  const std::uint32_t result = platform::waitForSingleObject(event.handle(), timeoutMs);
  ipc::SharedMemory answer(name + ipc_test::kResultSuffix, 4);
  const auto bytes = answer.bytes();
  if (bytes.empty()) return 2;
  std::memcpy(bytes.data(), &result, sizeof result);
  signalReady(name);
  done.await();
  return 0;
}

int report(const std::wstring& name, int argc, char** argv) {
  const Done done(name);
  ipc::SharedMemory memory(name, ipc_test::kReportSize);
  const auto bytes = memory.bytes();
  if (bytes.empty()) return 2;
  const char* probe = std::getenv(ipc_test::kProbeVariable);
  const std::string text = joined(argc, argv) + "\n" + std::to_string(argc) + "\n" +
                           std::filesystem::current_path().string() + "\n" +
                           (probe != nullptr ? probe : "") + "\n";
  if (text.size() >= bytes.size()) return 3;
  std::memcpy(bytes.data(), text.data(), text.size());
  signalReady(name);
  done.await();
  return 0;
}

// Writes its whole environment, one entry a line, to "environment.txt" in
// its current folder.
int environment() {
  std::ofstream file("environment.txt", std::ios::binary);
  for (const std::string& entry : ipc_test::environmentEntries()) file << entry << '\n';
  return file.good() ? 0 : 2;
}

// A host that launches `count` peers holding objects and kills each one.
int killLoop(const std::wstring& tag, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::wstring name = tag + L"_" + std::to_wstring(i);
    ipc::NamedEvent ready(name + ipc_test::kReadySuffix);
    auto peer = ipc_test::launchPeer(L"hold " + name);
    if (!peer) {
      std::fprintf(stderr, "ipc_peer kill-loop: launch %llu failed\n",
                   static_cast<unsigned long long>(i));
      return 2;
    }
    const platform::Handle handles[] = {peer->process.get(), ready.handle()};
    const std::uint32_t result = platform::waitForMultipleObjects(handles, 2, ipc_test::kGuardMs);
    if (result != platform::kWaitObject0 + 1) {
      std::fprintf(stderr, "ipc_peer kill-loop: peer %llu not ready (wait result %u, ready %p)\n",
                   static_cast<unsigned long long>(i), result, ready.handle());
      return 3;
    }
    ipc_test::killPeer(*peer);  // dies holding memory, an event and a mutex
  }
  signalReady(tag);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = words(argc, argv);
  if (args.size() < 2) return 100;
  const std::wstring& scenario = args[1];
  const std::wstring name = args.size() > 2 ? args[2] : std::wstring();
  const auto number = [&](std::size_t i) -> std::uint64_t {
    return i < args.size() ? std::stoull(args[i]) : 0;
  };
  if (scenario == L"fill") return fill(name, number(3));
  if (scenario == L"check") return check(name, number(3));
  if (scenario == L"hold-mutex") return holdMutex(name);
  if (scenario == L"hold") return hold(name);
  if (scenario == L"wait-event") return waitEvent(name, static_cast<std::uint32_t>(number(3)));
  if (scenario == L"report") return report(name, argc, argv);
  if (scenario == L"environment") return environment();
  if (scenario == L"kill-loop") return killLoop(name, number(3));
  if (scenario == L"sleep") {
    platform::sleepMs(kPeerLifeMs);
    return 0;
  }
  if (scenario == L"status") {
    return publishStatus(name, static_cast<std::int32_t>(number(3)),
                         static_cast<std::uint32_t>(number(4)));
  }
  if (scenario == L"exit") return 0;
  return 101;
}
