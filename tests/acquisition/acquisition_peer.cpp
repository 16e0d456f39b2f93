// The tests' peer: a small stand-in for the sampler's side of the action
// channels and the output channels, run as a real child process.
//
// Command line (its only argument, argv[0]; no spaces):
//   peer:<prefix>:<report name>:<output contexts, comma separated>
// e.g. "peer:acqtest_12_3_:acqpeer_12_3:7,-5". The prefix may be empty (the
// bare kind words). The peer opens both action channel pairs under the
// prefix and the output channel of each listed context, then serves them
// until the report block asks it to quit; PeerReport (peer_report.h) holds
// its settings and what it saw.
//
// Exit codes: 0 quit as asked, ended on a request or outlived its time,
// 2 bad command line, 3 report block unavailable.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/channel_names.h"
#include "ipc/channels.h"
#include "peer_report.h"
#include "platform/objects/kernel_objects.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"

namespace {

using acquisition_test::PeerReport;

struct CommandLine {
  std::wstring prefix;
  std::wstring reportName;
  std::vector<std::int64_t> outputContexts;
};

bool parseContexts(std::string_view text, std::vector<std::int64_t>& out) {
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string item(text.substr(0, comma));
    if (item.empty()) return false;
    std::size_t used = 0;
    try {
      out.push_back(std::stoll(item, &used));
    } catch (...) {
      return false;
    }
    if (used != item.size()) return false;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return true;
}

bool parseCommandLine(std::string_view text, CommandLine& out) {
  constexpr std::string_view kStem = "peer:";
  if (!text.starts_with(kStem)) return false;
  text.remove_prefix(kStem.size());
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos) return false;
  const std::size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  out.prefix = platform::fromUtf8(std::string(text.substr(0, first)));
  out.reportName = platform::fromUtf8(std::string(text.substr(first + 1, second - first - 1)));
  return !out.reportName.empty() && parseContexts(text.substr(second + 1), out.outputContexts);
}

// One request/response pair and the report words that belong to it.
struct ServedPair {
  ipc::ActionRequestChannel request;
  ipc::ActionResponseChannel response;
  std::size_t requestsWord;
  std::size_t answersWord;
  std::size_t lastRequestArea;
  bool keepsHistory;
};

enum class Outcome { served, exitNow };

// Reads one request as the sampler would, and answers it as the test asked.
Outcome serveRequest(const PeerReport& report, ServedPair& pair) {
  std::byte raw[PeerReport::kRequestSize] = {};
  const bool copied = pair.request.read([&](std::span<const std::byte> block) {
    if (block.size() < sizeof raw) return false;
    std::memcpy(raw, block.data(), sizeof raw);
    return true;
  });
  if (!copied) return Outcome::served;
  const std::uint32_t filter = report.load(PeerReport::kHostPidFilter);
  if (filter != 0 && acquisition_test::readLe<std::uint32_t>(raw, 4) != filter) {
    return Outcome::served;  // another process's request on a shared name
  }
  std::memcpy(report.area(pair.lastRequestArea, sizeof raw).data(), raw, sizeof raw);
  const std::uint32_t seen = report.load(pair.requestsWord);
  if (pair.keepsHistory && seen < PeerReport::kHistoryLength) {
    report.store(PeerReport::kActionHistory + 4 * seen,
                 acquisition_test::readLe<std::uint32_t>(raw, 0));
  }
  const std::uint32_t sequence = report.increment(pair.requestsWord);

  if (report.load(PeerReport::kExitOnRequest) != 0) return Outcome::exitNow;
  if (report.load(PeerReport::kSilent) != 0) return Outcome::served;
  if (const std::uint32_t delay = report.load(PeerReport::kDelayMs); delay != 0) {
    platform::sleepMs(delay);
  }
  const std::uint32_t value =
      report.load(PeerReport::kValueIsSequence) != 0 ? sequence : report.load(PeerReport::kValue);
  // Written byte by byte at the offsets the service reads: the result byte,
  // then the value, unaligned, little-endian.
  const bool answered = pair.response.write([&](std::span<std::byte> block) {
    if (block.size() < 13) return false;
    block[0] = static_cast<std::byte>(report.load(PeerReport::kResult) & 0xFFu);
    for (std::size_t i = 0; i < 4; ++i) {
      block[1 + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFu);
    }
    return true;
  });
  if (answered) report.increment(pair.answersWord);
  return Outcome::served;
}

void readOutput(const PeerReport& report, const ipc::OutputTransferChannel& channel) {
  const bool copied = channel.read([&](std::span<const std::byte> block) {
    if (block.size() < PeerReport::kOutputBlockSize) return false;
    std::memcpy(report.area(PeerReport::kLastOutputBlock, PeerReport::kOutputBlockSize).data(),
                block.data(), PeerReport::kOutputBlockSize);
    return true;
  });
  if (copied) report.increment(PeerReport::kOutputReads);
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine command;
  if (argc < 1 || argv[0] == nullptr || !parseCommandLine(argv[0], command)) return 2;

  ipc::SharedMemory reportMemory(command.reportName, PeerReport::kSize);
  const PeerReport report(reportMemory.bytes());
  if (!report.usable()) return 3;

  ServedPair action{
      ipc::ActionRequestChannel(ipc::blockName(command.prefix, ipc::kActionRequestKind)),
      ipc::ActionResponseChannel(ipc::blockName(command.prefix, ipc::kActionResponseKind)),
      PeerReport::kActionRequests,
      PeerReport::kActionAnswers,
      PeerReport::kLastActionRequest,
      true};
  ServedPair buffer{
      ipc::ActionRequestChannel(ipc::blockName(command.prefix, ipc::kBufferRequestKind)),
      ipc::ActionResponseChannel(ipc::blockName(command.prefix, ipc::kBufferResponseKind)),
      PeerReport::kBufferRequests,
      PeerReport::kBufferAnswers,
      PeerReport::kLastBufferRequest,
      false};
  std::vector<std::unique_ptr<ipc::OutputTransferChannel>> outputs;
  for (const std::int64_t context : command.outputContexts) {
    outputs.push_back(std::make_unique<ipc::OutputTransferChannel>(
        ipc::outputChannelBlockName(command.prefix, context)));
  }

  // What each entry of the wait list stands for: -1 action, -2 buffer, else
  // an output channel's index. Objects that could not be made are left out.
  std::vector<platform::Handle> handles;
  std::vector<int> meaning;
  const auto watch = [&](platform::Handle handle, int what) {
    if (handle == nullptr) return;
    handles.push_back(handle);
    meaning.push_back(what);
  };
  watch(action.request.eventHandle(), -1);
  watch(buffer.request.eventHandle(), -2);
  for (std::size_t i = 0; i < outputs.size(); ++i)
    watch(outputs[i]->eventHandle(), static_cast<int>(i));
  report.store(PeerReport::kReady, 1);

  constexpr std::uint32_t kQuitPollMs = 20;
  // A hang guard: a peer whose test died without telling it to quit ends
  // by itself, after longer than any test may run.
  constexpr auto kLifetime = std::chrono::seconds(150);
  const auto started = std::chrono::steady_clock::now();
  while (report.load(PeerReport::kQuit) == 0 &&
         std::chrono::steady_clock::now() - started < kLifetime) {
    if (handles.empty()) {
      platform::sleepMs(kQuitPollMs);
      continue;
    }
    const std::uint32_t wait =
        platform::waitForMultipleObjects(handles.data(), handles.size(), kQuitPollMs);
    if (wait == platform::kWaitTimeout) continue;
    if (wait >= handles.size()) {
      platform::sleepMs(kQuitPollMs);  // a failed wait: try again, never spin
      continue;
    }
    const int what = meaning[wait];
    if (what == -1 || what == -2) {
      if (serveRequest(report, what == -1 ? action : buffer) == Outcome::exitNow) return 0;
    } else {
      readOutput(report, *outputs[static_cast<std::size_t>(what)]);
    }
  }
  return 0;
}
