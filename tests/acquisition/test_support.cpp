/*
 * Runs a peer process that plays the sampler's part for a service under test, and reads back what
 * that peer saw and what the module logged. A Peer shares one report block with its child:
 * settings go in before the process starts, counters and copied requests come out while it runs.
 * LogCapture remembers how many of this process's lines exist when it is built, then parses the
 * log files again on each query. ServiceRig ties a service to a peer by a common prefix and hands
 * it the peer's handles.
 */
#include "test_support.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "diag/module_log.h"
#include "platform/files/file_system.h"
#include "platform/process/dynamic_library.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"

namespace acquisition_test {
namespace {

// Atomic, so that threads asking for a prefix at the same moment still get different numbers.
std::atomic<unsigned> nameCounter{0};

std::wstring folderOf(const std::wstring& path) {
  // A path without a separator is a bare file name; its folder is given as ".".
  return platform::lastPathSeparator(path) == std::wstring::npos ? std::wstring(L".")
                                                                 : platform::folderOfPath(path);
}

std::wstring peerExecutable() {
  return besideTests(platform::executableFileName(L"acquisition_peer"));
}

std::string readWholeFile(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  // A file that cannot be opened reads as an empty string. ourLines() counts on this, since there
  // may be no rotated-out file yet.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The module log of this process: in a folder of its own below the module's
// log folder. Wine loses lines that several processes append to one file at
// the same moment, and the tests of a suite run in parallel processes.
std::wstring logFolder() {
  return diag::moduleLogFolder() + platform::kPathSeparator + L"acquisition_tests-" +
         std::to_wstring(platform::currentProcessId());
}

std::wstring logFile() { return logFolder() + platform::kPathSeparator + diag::kModuleLogFileName; }

// This process's lines, oldest first: the rotated-out file, then the live one.
std::vector<LogLine> ourLines() {
  const std::wstring file = logFile();
  // For process 812 this is " [812] [": the bracket that opens the thread id belongs to it.
  const std::string marker = " [" + std::to_string(platform::currentProcessId()) + "] [";
  std::vector<LogLine> lines;
  // LogCapture skips lines by count, so the older file has to come first.
  for (const std::wstring& path : {file + L".bk", file}) {
    std::istringstream in(readWholeFile(path));
    std::string line;
    while (std::getline(in, line)) {
      // The file is read in binary, so a CRLF ending leaves its '\r' on the line.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t at = line.find(marker);
      // Padding from padToRotationSize() carries no marker and drops out here.
      if (at == std::string::npos) continue;
      // "... [pid] [tid] :level text"
      const std::size_t levelStart = line.find("] :", at + marker.size());
      if (levelStart == std::string::npos) continue;
      // With "] :info ready" found at 20, the level starts at 23 and the space is at 27: the level
      // is the 4 characters "info", the text starts at 28.
      const std::size_t levelEnd = line.find(' ', levelStart + 3);
      if (levelEnd == std::string::npos) continue;
      lines.push_back(
          {line.substr(levelStart + 3, levelEnd - levelStart - 3), line.substr(levelEnd + 1)});
    }
  }
  return lines;
}

}  // namespace

bool onPosix() { return platform::kPathSeparator == L'/'; }

std::wstring uniquePrefix() {
  return L"acqtest_" + std::to_wstring(platform::currentProcessId()) + L"_" +
         std::to_wstring(nameCounter.fetch_add(1)) + L"_";
}

// The report block gets a unique name of its own, which the child learns from its command line.
// Each early return leaves ready_ false, so tests should check ready() before they rely on the
// peer.
Peer::Peer(std::wstring prefix, std::vector<std::int64_t> outputContexts, PeerSettings settings)
    : reportName_(uniquePrefix() + L"PEER_REPORT"),
      reportMemory_(std::make_unique<ipc::SharedMemory>(reportName_, PeerReport::kSize)),
      report_(reportMemory_->bytes()) {
  if (!report_.usable()) return;
  report_.store(PeerReport::kResult, settings.result);
  // A negative value travels as its 32-bit pattern: -1 is stored as 0xFFFFFFFF.
  report_.store(PeerReport::kValue, static_cast<std::uint32_t>(settings.value));
  report_.store(PeerReport::kDelayMs, settings.delayMs);
  report_.store(PeerReport::kSilent, settings.silent ? 1 : 0);
  report_.store(PeerReport::kExitOnRequest, settings.exitOnRequest ? 1 : 0);
  report_.store(PeerReport::kValueIsSequence, settings.valueIsSequence ? 1 : 0);
  report_.store(PeerReport::kHostPidFilter,
                settings.onlyThisProcess ? platform::currentProcessId() : 0);

  std::wstring contexts;
  // Contexts 5 and 7 become "5,7"; with no contexts the command line ends in its last colon.
  for (const std::int64_t context : outputContexts) {
    if (!contexts.empty()) contexts += L',';
    contexts += std::to_wstring(context);
  }
  const std::wstring commandLine = L"peer:" + prefix + L":" + reportName_ + L":" + contexts;
  platform::ProcessInformation started;
  std::uint32_t error = 0;
  const std::wstring executable = peerExecutable();
  if (!platform::createProcess(executable, commandLine, folderOf(executable), started, error)) {
    return;
  }
  process_.reset(started.process);
  thread_.reset(started.thread);
  // A hang guard only: a sanitizer's process start on a loaded machine takes
  // seconds.
  ready_ = waitFor(PeerReport::kReady, 1, 60'000);
}

Peer::~Peer() {
  if (report_.usable()) report_.store(PeerReport::kQuit, 1);
  // After a failed start there is no process to wait for. The second wait gives a terminated peer
  // time to be gone before the members, the report memory among them, are destroyed.
  if (process_ && platform::waitForSingleObject(process_.get(), 5'000) != platform::kWaitObject0) {
    platform::terminateProcess(process_.get(), 1);
    (void)platform::waitForSingleObject(process_.get(), 5'000);
  }
}

// The Peer keeps ownership of both handles, so whoever holds this list must let go of it before
// the Peer is destroyed.
std::vector<platform::Handle> Peer::waitList() const { return {process_.get(), thread_.get()}; }

bool Peer::waitFor(std::size_t word, std::uint32_t value, std::uint32_t guardMs) const {
  if (!report_.usable()) return false;
  const auto start = std::chrono::steady_clock::now();
  // Compares with "less than", so a counter that has already run past `value` between two polls
  // also ends the wait.
  while (report_.load(word) < value) {
    if (millisecondsSince(start) > guardMs) return false;
    platform::sleepMs(1);
  }
  return true;
}

std::span<const std::byte> Peer::lastActionRequest() const {
  return report_.area(PeerReport::kLastActionRequest, PeerReport::kRequestSize);
}

std::span<const std::byte> Peer::lastBufferRequest() const {
  return report_.area(PeerReport::kLastBufferRequest, PeerReport::kRequestSize);
}

std::span<const std::byte> Peer::lastOutputBlock() const {
  return report_.area(PeerReport::kLastOutputBlock, PeerReport::kOutputBlockSize);
}

std::vector<std::int32_t> Peer::actionHistory() const {
  std::vector<std::int32_t> codes;
  const std::uint32_t seen = report_.load(PeerReport::kActionRequests);
  // The request counter can exceed the history's length, so the loop stops at whichever is
  // smaller. Entries are 4 bytes apart: entry 3 is at kActionHistory + 12.
  for (std::uint32_t i = 0; i < seen && i < PeerReport::kHistoryLength; ++i) {
    codes.push_back(static_cast<std::int32_t>(report_.load(PeerReport::kActionHistory + 4 * i)));
  }
  return codes;
}

LogCapture::LogCapture() {
  diag::ModuleLogger& logger = *diag::ModuleLogger::instance();
  if (!logger.isOpen()) diag::openModuleLog(logger, logFolder());
  // Counted after the log is opened, so that lines written by the opening itself are not reported
  // as new.
  skip_ = ourLines().size();
}

std::vector<LogLine> LogCapture::lines() const {
  std::vector<LogLine> all = ourLines();
  // Also keeps begin() + skip_ inside the vector when fewer lines are left than were counted at
  // the start.
  if (all.size() <= skip_) return {};
  return std::vector<LogLine>(all.begin() + static_cast<std::ptrdiff_t>(skip_), all.end());
}

std::vector<std::string> LogCapture::texts() const {
  std::vector<std::string> result;
  for (const LogLine& line : lines()) result.push_back(line.text);
  return result;
}

bool LogCapture::contains(std::string_view level, std::string_view text) const {
  for (const LogLine& line : lines()) {
    // The whole text must be equal; a part of a message does not match.
    if (line.level == level && line.text == text) return true;
  }
  return false;
}

std::size_t LogCapture::count(std::string_view text) const {
  std::size_t found = 0;
  for (const LogLine& line : lines()) {
    if (line.text == text) ++found;
  }
  return found;
}

void LogCapture::padToRotationSize() const {
  const std::filesystem::path file(logFile());
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error || size >= static_cast<std::uintmax_t>(diag::kLogRotationSize)) return;
  std::uintmax_t missing = static_cast<std::uintmax_t>(diag::kLogRotationSize) - size;
  std::ofstream out(file, std::ios::binary | std::ios::app);
  const std::string line = std::string(1'023, '-') + "\n";
  // Each full line is 1,024 bytes with its newline. If 2,500 bytes are missing, two lines take
  // 2,048 and the last one is 451 dashes and a newline, which meets the size exactly.
  for (; missing >= line.size(); missing -= line.size()) out << line;
  if (missing > 0) out << std::string(static_cast<std::size_t>(missing - 1), '-') << '\n';
}

HeldLogRotation::HeldLogRotation(const LogCapture& log) {
  log.padToRotationSize();
  // Taken after the padding, because the wait below must end in a later second than the last
  // padding write. Padded at 12.95 s, the loop ends just after 13.00 s.
  const auto padded = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  held_ = lock_.open(logFile() + diag::kLogLockSuffix) && lock_.lock();
  while (std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) <= padded) {
    platform::sleepMs(10);
  }
}

HeldLogRotation::~HeldLogRotation() {
  if (held_) lock_.unlock();
}

SeenRequest readRequest(std::span<const std::byte> raw) {
  SeenRequest seen;
  // The block is packed: the 8-byte context starts at 12 and ends at 20, where a plain struct
  // would usually align it to 16. The last field ends at byte 32.
  seen.action = static_cast<std::int32_t>(readLe<std::uint32_t>(raw, 0));
  seen.hostPid = readLe<std::uint32_t>(raw, 4);
  seen.uidLow = readLe<std::uint32_t>(raw, 8);
  seen.context = static_cast<std::int64_t>(readLe<std::uint64_t>(raw, 12));
  seen.firstParameter = static_cast<std::int32_t>(readLe<std::uint32_t>(raw, 20));
  seen.secondParameter = static_cast<std::int32_t>(readLe<std::uint32_t>(raw, 24));
  seen.running = readLe<std::uint32_t>(raw, 28);
  return seen;
}

// Members are built in declaration order: the log's count is taken before the peer and service can
// write, and the prefix exists before the peer uses it. Destruction runs backwards, so the service
// goes while the peer still lives.
ServiceRig::ServiceRig(PeerSettings settings, std::vector<std::int64_t> outputContexts,
                       std::int32_t instanceType)
    : prefix(uniquePrefix()),
      peer(prefix, std::move(outputContexts), settings),
      service(instanceType) {
  acquisition::testAccess(service).adoptSamplerForTesting(peer.waitList(), prefix);
}

ServiceRig::~ServiceRig() { acquisition::testAccess(service).adoptSamplerForTesting({}, prefix); }

}  // namespace acquisition_test
