/*
 * Gives each end-to-end test a folder and environment of its own, and reads back what the samplers
 * did there. A SamplerEnvironment must exist before the service launches a sampler, since a
 * process takes its environment at creation; its queries then parse the shared log from the start
 * each time, telling samplers apart by process id. BlockCollector gathers the audio delivered on
 * the capture thread, with mutex_ guarding the list and arrived_ waking the waiting test.
 * measureTone reduces such audio to a peak and a frequency that a test can compare.
 */
#include "support/service_sampler_rig.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "ipc/channel_names.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"
#include "support/work_folder.h"

namespace acquisition_test {
namespace {

constexpr auto& pathText = platform_test::utf8Path;

// The number after `key=` in `line`, if there is one.
std::optional<std::int64_t> field(const std::string& line, const std::string& key) {
  // The leading space keeps a key from matching the tail of a longer one, so the first key in a
  // line needs a space before it too. In " action=3 context=-1" the key "context" is found at 9,
  // and 9 + 7 + 2 = 18 is where "-1" begins.
  const std::size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return std::nullopt;
  return std::strtoll(line.c_str() + at + key.size() + 2, nullptr, 10);
}

}  // namespace

SamplerEnvironment::SamplerEnvironment(const std::string& faults, const std::string& label)
    : folder_(platform_test::freshWorkFolder(label)) {
  std::filesystem::create_directories(folder_ / "sink");
  // The variables are held by the object, so they last as long as it does and reach samplers
  // launched or relaunched in that time.
  const auto set = [&](const char* name, const std::optional<std::string>& value) {
    variables_.push_back(std::make_unique<platform_test::ScopedEnvironment>(name, value));
  };
  set("AUDIOSAMPLE_LOG", pathText(folder_ / "audiosample.log"));
  set("AUDIOSAMPLE_SINK", "wav:" + pathText(folder_ / "sink"));
  set("AUDIOSAMPLE_SOURCE", "tone");
  set("AUDIOSAMPLE_FAULTS", faults.empty() ? std::nullopt : std::optional(faults));
  set("AUDIOSAMPLE_FAULTS_ONCE", pathText(folder_ / "faults-applied"));
}

std::filesystem::path SamplerEnvironment::sinkFile(std::int64_t context) const {
  return folder_ / "sink" / ("sound_" + std::to_string(context) + ".wav");
}

std::string SamplerEnvironment::logText() const {
  return platform_test::readFile(folder_ / "audiosample.log");
}

std::vector<SamplerAction> SamplerEnvironment::actions() const {
  std::vector<SamplerAction> actions;
  std::istringstream in(logText());
  std::string line;
  while (std::getline(in, line)) {
    // "<stamp> [pid] action=..."
    const std::size_t open = line.find(" [");
    const std::size_t close = line.find("] action=");
    if (open == std::string::npos || close == std::string::npos) continue;
    SamplerAction action;
    action.pid = static_cast<std::uint32_t>(std::strtoul(line.c_str() + open + 2, nullptr, 10));
    // Cuts the line after "] " and puts one space back, so that field() can find "action" as well.
    // A missing action becomes -1, other missing numbers 0.
    line = " " + line.substr(close + 2);
    action.action = static_cast<std::int32_t>(field(line, "action").value_or(-1));
    action.context = field(line, "context").value_or(0);
    action.param1 = static_cast<std::int32_t>(field(line, "param1").value_or(0));
    action.result = static_cast<std::int32_t>(field(line, "result").value_or(0));
    action.value = static_cast<std::int32_t>(field(line, "value").value_or(0));
    actions.push_back(action);
  }
  return actions;
}

std::vector<SamplerAction> SamplerEnvironment::actionsOf(std::uint32_t pid) const {
  std::vector<SamplerAction> mine;
  for (const SamplerAction& action : actions()) {
    if (action.pid == pid) mine.push_back(action);
  }
  return mine;
}

std::map<std::int64_t, std::int64_t> SamplerEnvironment::blocksWrittenAtStop() const {
  std::map<std::int64_t, std::int64_t> written;
  std::istringstream in(logText());
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t at = line.find("] capture stopped ");
    if (at == std::string::npos) continue;
    // Keeps the space after the bracket, which field() relies on.
    line = line.substr(at + 1);
    const auto context = field(line, "context");
    const auto blocks = field(line, "blocks");
    // A new context starts at 0, so stops of 120 and 30 blocks logged for one context give 150.
    if (context && blocks) written[*context] += *blocks;
  }
  return written;
}

bool SamplerEnvironment::waitForLog(std::uint32_t pid, const std::string& text,
                                    std::uint32_t guardMs) const {
  // The text must open the message, directly after the process id. The bracket in front keeps
  // process 12 from matching a line of process 412.
  const std::string marker = "[" + std::to_string(pid) + "] " + text;
  return eventually([&] { return logText().find(marker) != std::string::npos; }, guardMs);
}

void BlockCollector::onAudio(std::int64_t context, const std::string& audio,
                             const std::string& second) {
  // Runs before the lock is taken and before the block is stored: a throw leaves the block
  // uncounted, and the callback may itself call the collector without a deadlock.
  if (onEach) onEach();
  Block block{context, audio, audiosample::CaptureRecord::decode(std::as_bytes(std::span(second)))};
  {
    std::lock_guard lock(mutex_);
    if (!firstArrival_) firstArrival_ = std::chrono::steady_clock::now();
    blocks_.push_back(std::move(block));
  }
  // Notified after the lock is released, so a woken waiter can take the mutex at once.
  arrived_.notify_all();
}

std::optional<std::chrono::steady_clock::time_point> BlockCollector::firstArrival() {
  std::lock_guard lock(mutex_);
  return firstArrival_;
}

bool BlockCollector::waitFor(std::size_t count, std::int64_t context, std::uint32_t guardMs) {
  std::unique_lock lock(mutex_);
  // The blocks are counted anew at each wake, under the mutex, so blocks that came before the call
  // count as well.
  return arrived_.wait_for(lock, std::chrono::milliseconds(guardMs), [&] {
    std::size_t seen = 0;
    for (const Block& block : blocks_) seen += block.context == context ? 1 : 0;
    return seen >= count;
  });
}

std::vector<BlockCollector::Block> BlockCollector::blocks(std::optional<std::int64_t> context) {
  std::lock_guard lock(mutex_);
  // Copies are returned, so a test can examine them while the capture thread goes on adding.
  std::vector<Block> chosen;
  for (const Block& block : blocks_) {
    if (!context || block.context == *context) chosen.push_back(block);
  }
  return chosen;
}

void BlockCollector::clear() {
  std::lock_guard lock(mutex_);
  blocks_.clear();
}

std::uint32_t samplerPid(acquisition::kelvAudioAcquisition& service) {
  // The prefix is the sampler's command line followed by its process id
  // (with the separator between for types other than 0 to 9).
  const std::wstring prefix = acquisition::testAccess(service).instancePrefix();
  std::wstring commandLine =
      ipc::samplerCommandLine(acquisition::testAccess(service).instanceType());
  if (!ipc::singleDigitInstanceType(commandLine)) commandLine += ipc::kInstancePrefixSeparator;
  // The second test asks whether the prefix starts with the command line: "audiosample_14321" less
  // "audiosample_1" leaves "4321".
  if (prefix.size() <= commandLine.size() || prefix.rfind(commandLine, 0) != 0) return 0;
  const std::wstring pid = prefix.substr(commandLine.size());
  // wcstoul would accept a sign or stop quietly at a letter, so anything but digits is turned away
  // first.
  if (pid.find_first_not_of(L"0123456789") != std::wstring::npos) return 0;
  return static_cast<std::uint32_t>(std::wcstoul(pid.c_str(), nullptr, 10));
}

ToneMeasure measureTone(const std::string& audio) {
  ToneMeasure measure;
  // A frame is 4 bytes, two for each side; an incomplete frame at the end is ignored.
  const std::size_t frames = audio.size() / 4;
  int crossings = 0;
  int previous = 0;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const auto low = static_cast<unsigned char>(audio[frame * 4]);
    const auto high = static_cast<unsigned char>(audio[frame * 4 + 1]);
    const int sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    measure.peak = std::max(measure.peak, std::abs(sample));
    // Zero counts as positive, so a run of silence adds no crossings.
    if (frame > 0 && (previous < 0) != (sample < 0)) ++crossings;
    previous = sample;
  }
  // Two crossings make one period: 88 crossings in 4410 frames, which is 0.1 s, give 440 Hz. Empty
  // audio keeps 0 and avoids the division.
  if (frames > 0) measure.frequencyHz = crossings / 2.0 / (static_cast<double>(frames) / 44'100.0);
  return measure;
}

bool eventually(const std::function<bool()>& predicate, std::uint32_t guardMs) {
  const std::uint32_t start = platform::tickCount();
  // The predicate is tried before the clock is looked at, so it runs at least once even with a
  // guard of 0.
  while (!predicate()) {
    if (platform::tickCount() - start > guardMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::int64_t uniqueUid() {
  // Below 2^31: the sampler finds its section by the low 32 bits.
  static std::atomic<int> counter{1};
  // The largest base is 199,999 * 10,000 = 1,999,990,000, which leaves each process 9,999 ids
  // before it enters the next one's range. Process 412 starts at 4,120,001.
  return std::int64_t{platform::currentProcessId() % 200'000} * 10'000 + counter.fetch_add(1);
}

}  // namespace acquisition_test
