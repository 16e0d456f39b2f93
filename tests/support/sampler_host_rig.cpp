/*
 * Starts the sampler as a child process and plays the part of its host. The constructor sets the
 * environment, launches the program, and builds from its name and process id the prefix under
 * which the channels are opened. Requests pass through send and await, which act, bufferQuery and
 * result join into one exchange. Captured audio comes in through readEachSignal, with a plain and
 * a catching-up reader on top, and playback goes out through sendSound. The log file is the second
 * source of evidence, polled by waitForLog and sendPieces. channels_ exists only after a
 * successful launch, so a test needs started() to hold before it uses them.
 */
#include "support/sampler_host_rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include "ipc/protocol.h"
#include "platform/files/file_system.h"
#include "platform/files/profile.h"
#include "platform/process/dynamic_library.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"
#include "support/test_environment.h"
#include "support/work_folder.h"

namespace audiosample_test {

using platform_test::utf8Path;

// The seed is computed once per process: the low 16 bits come from the process id alone, the
// random device stirs bits 16 to 30, and each call then adds one. With process id 1000 and random
// bits of zero the first id is 7919001. The increment is not atomic, so calls belong on one
// thread.
std::uint32_t uniqueUid() {
  static std::uint32_t next = [] {
    std::random_device device;
    return (platform::currentProcessId() * 7919u) ^ (device() & 0x7FFF'0000u);
  }();
  return ++next;
}

std::wstring settingsFilePath() {
  std::wstring path = platform::appDataFolder();
  for (const wchar_t* part : {L"orvane", L"vq", L"business", L"vqcast"}) {
    path += platform::kPathSeparator;
    path += part;
  }
  // Repeated on each call, so the caller can write at once; the file itself is not created here.
  platform::createDirectories(path);
  return path + platform::kPathSeparator + L"audio.config";
}

bool writeSetting(std::uint32_t uid, const std::string& key, const std::string& value) {
  // The section name is the user id in decimal, so id 42 writes under section "42".
  return platform::writePrivateProfileString(std::to_string(uid), key, value, settingsFilePath())
      .ok();
}

std::int16_t sampleAt(const std::vector<std::byte>& audio, std::size_t i) {
  // The bytes are joined as unsigned and only then made signed, so FE FF gives -2 and 34 12 gives
  // 4660. Nothing checks the range: audio must hold at least 2 * i + 2 bytes.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(
      static_cast<unsigned>(audio[2 * i]) | (static_cast<unsigned>(audio[2 * i + 1]) << 8)));
}

SamplerRig::SamplerRig(RigSettings settings)
    : workFolder_(platform_test::sharedWorkFolder()), uid_(uniqueUid()) {
  static int rigs = 0;
  logPath_ = workFolder_ / ("audiosample_" + std::to_string(++rigs) + ".log");
  // A child takes its environment when it is created, so these variables must be in place before
  // createProcess. The local vector keeps them until the constructor returns, and no longer.
  std::vector<std::unique_ptr<platform_test::ScopedEnvironment>> environment;
  environment.push_back(
      std::make_unique<platform_test::ScopedEnvironment>("AUDIOSAMPLE_LOG", utf8Path(logPath())));
  for (const auto& [name, value] : settings.environment) {
    environment.push_back(std::make_unique<platform_test::ScopedEnvironment>(name, value));
  }
  const std::filesystem::path executable =
      binaryFolder() / platform::executableFileName(L"audiosample");
  // The program name as the child sees it, also the first part of the channel prefix. The extra
  // arguments join only the command line, never the prefix.
  const std::wstring name = L"audiosample_" + std::to_wstring(settings.instanceType);
  const std::wstring commandLine =
      settings.arguments.empty() ? name : name + L" " + settings.arguments;
  platform::ProcessInformation info;
  std::uint32_t error = 0;
  if (!platform::createProcess(executable.wstring(), commandLine, binaryFolder().wstring(), info,
                               error)) {
    // This marks the test as failed without ending it. The rig object still comes into being, with
    // prefix_ empty and channels_ null.
    ADD_FAILURE() << "cannot start " << executable << " error " << error;
    return;
  }
  sampler_.process.reset(info.process);
  sampler_.thread.reset(info.thread);
  sampler_.processId = info.processId;
  // Name and process id are joined with nothing between: instance type 1 and process 4321 give
  // "audiosample_14321".
  prefix_ = name + std::to_wstring(info.processId);
  channels_ = std::make_unique<ipc::SamplerChannels>(prefix_);
}

// Members go in reverse order of declaration, so the channels are closed before sampler_ is
// destroyed.
SamplerRig::~SamplerRig() = default;

bool SamplerRig::send(ipc::ActionRequestChannel& request, const Request& fields) {
  if (!started()) return false;
  ipc::ActionRequest block;
  block.action = fields.action;
  // Zero is replaced here and so can never be sent as a host id, whereas uidLow is optional and an
  // explicit 0 goes out as 0.
  block.hostPid = fields.hostPid != 0 ? fields.hostPid : platform::currentProcessId();
  block.uidLow = fields.uidLow.value_or(uid_);
  block.context = fields.context;
  block.param1 = fields.param1;
  block.param2 = fields.param2;
  block.running = fields.running;
  return request.write(
      [&](std::span<std::byte> bytes) { return ipc::ActionRequestBlock::encode(bytes, block); });
}

std::optional<ipc::ActionResponse> SamplerRig::await(ipc::ActionResponseChannel& response,
                                                     std::uint32_t timeoutMs) {
  if (!started()) return std::nullopt;
  // The process is index 0 and the response event index 1. Only a wake by the event leads to
  // decoding; the end of the process, a time-out and a failed wait all give nullopt.
  const platform::Handle handles[] = {sampler_.process.get(), response.eventHandle()};
  if (platform::waitForMultipleObjects(handles, 2, timeoutMs) != platform::kWaitObject0 + 1) {
    return std::nullopt;
  }
  return ipc::ActionResponseBlock::decode(response.bytes());
}

std::optional<ipc::ActionResponse> SamplerRig::exchange(ipc::ActionRequestChannel& request,
                                                        ipc::ActionResponseChannel& response,
                                                        const Request& fields,
                                                        std::uint32_t timeoutMs) {
  if (!send(request, fields)) return std::nullopt;
  return await(response, timeoutMs);
}

bool SamplerRig::sendAction(const Request& request) {
  return send(channels_->actionRequest, request);
}

std::optional<ipc::ActionResponse> SamplerRig::awaitAction(std::uint32_t timeoutMs) {
  return await(channels_->actionResponse, timeoutMs);
}

std::optional<ipc::ActionResponse> SamplerRig::act(const Request& request,
                                                   std::uint32_t timeoutMs) {
  return exchange(channels_->actionRequest, channels_->actionResponse, request, timeoutMs);
}

std::optional<ipc::ActionResponse> SamplerRig::bufferQuery(std::int64_t context,
                                                           std::uint32_t timeoutMs) {
  Request request;
  request.action = ipc::actionCode(ipc::Action::kPlayingBuffer);
  request.context = context;
  // The query has its own pair of channels, so it can be made while an action started with
  // sendAction still waits for its answer.
  return exchange(channels_->bufferRequest, channels_->bufferResponse, request, timeoutMs);
}

int SamplerRig::result(ipc::Action action, std::int64_t context, std::int32_t param1) {
  Request request;
  request.action = ipc::actionCode(action);
  request.context = context;
  request.param1 = param1;
  // Context -1 goes out with running 0, unlike a plain Request passed to act, whose default is 1
  // for every context.
  request.running = context == -1 ? 0 : 1;
  // The start-up answer comes after the program's own start, which on a
  // loaded machine (and more so under a sanitizer) takes seconds: only a
  // hang guard for it.
  const auto answer = act(request, action == ipc::Action::kStartUp ? kGuardMs : 5'000);
  return answer ? answer->result : -1;
}

void SamplerRig::readEachSignal(std::uint32_t forMs, std::size_t count,
                                const std::vector<InputBlock>& blocks,
                                const std::function<void(std::span<const std::byte>)>& read) {
  const std::uint32_t start = platform::tickCount();
  // `blocks` is the caller's own vector, which `read` appends to, so the loop sees its size grow
  // and can stop at count.
  while (platform::tickCount() - start < forMs && (count == 0 || blocks.size() < count)) {
    const std::uint32_t left = forMs - (platform::tickCount() - start);
    // Time may pass forMs between the loop's check and the line above; `left` then wraps to a huge
    // value, and the cap of 50 ms keeps the wait short.
    if (platform::waitForSingleObject(channels_->inputData.eventHandle(), std::min(left, 50u)) ==
        platform::kWaitObject0) {
      channels_->inputData.read(read);
    }
  }
}

std::vector<InputBlock> SamplerRig::readBlocks(std::uint32_t forMs, std::size_t count) {
  std::vector<InputBlock> blocks;
  readEachSignal(forMs, count, blocks, [&](std::span<const std::byte> bytes) {
    const auto header = ipc::InputDataBlock::decodeHeader(bytes);
    if (!header) return;
    InputBlock block;
    block.kind = header->kind;
    block.slotIndex = header->slotIndex;
    // A block whose slot cannot be decoded is still returned, with slotValid false and no audio,
    // so that a test can see it.
    if (const auto slot = ipc::InputDataBlock::decodeSlot(bytes, header->slotIndex)) {
      block.slotValid = true;
      block.context = slot->context;
      block.audio.assign(slot->first.begin(), slot->first.end());
      block.second.assign(slot->second.begin(), slot->second.end());
    }
    // A signal read late finds the header of a block signalled after it
    // (a heartbeat's, then the first block's): the next signal would read
    // that block again. Its record's sequence number tells.
    if (!blocks.empty() && block.kind == ipc::InputDataBlock::kKindAudio && block.record() &&
        blocks.back().kind == block.kind && blocks.back().slotIndex == block.slotIndex &&
        blocks.back().context == block.context && blocks.back().record() &&
        blocks.back().record()->sequence == block.record()->sequence) {
      // Only the last kept block is compared, so a slot used again with a new sequence number is
      // kept.
      return;
    }
    blocks.push_back(std::move(block));
  });
  return blocks;
}

std::vector<InputBlock> SamplerRig::readBlocksCaughtUp(std::uint32_t forMs, std::size_t count) {
  // The reader is kept between calls, because what it remembers of blocks already taken must carry
  // over to the next read.
  if (!catchUp_) catchUp_ = std::make_unique<acquisition::CatchUpReader>();
  std::vector<InputBlock> blocks;
  readEachSignal(forMs, count, blocks, [&](std::span<const std::byte> bytes) {
    const acquisition::CatchUpReader::Taken taken = catchUp_->read(bytes);
    // One signal may yield several blocks, so the result can hold more than count. Their slotIndex
    // stays at the default 0; record() tells them apart.
    for (std::size_t i = 0; i < taken.count; ++i) {
      const acquisition::SlotContents& slot = *taken.blocks[i];
      InputBlock block;
      block.kind = 1;
      block.slotValid = true;
      block.context = slot.context;
      const auto* first = reinterpret_cast<const std::byte*>(slot.first.data());
      const auto* second = reinterpret_cast<const std::byte*>(slot.second.data());
      block.audio.assign(first, first + slot.first.size());
      block.second.assign(second, second + slot.second.size());
      blocks.push_back(std::move(block));
    }
  });
  return blocks;
}

bool SamplerRig::sendPieces(std::int64_t context,
                            const std::vector<std::vector<std::byte>>& pieces) {
  // The text runs on to " bytes=" so that context 7 does not also match the lines of context 70.
  const std::string taken = "play-in context=" + std::to_string(context) + " bytes=";
  // Lines from earlier sends are counted first: with 2 already there, the first piece waits for a
  // third and the next for a fourth.
  const std::size_t before = logLines(taken).size();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!sendSound(context, pieces[i]) || !waitForLog(taken, before + i + 1)) return false;
  }
  return true;
}

bool SamplerRig::sendSound(std::int64_t context, const std::vector<std::byte>& data) {
  auto& channel = outputs_[context];
  if (!channel) {
    channel =
        std::make_unique<ipc::OutputTransferChannel>(ipc::outputChannelBlockName(prefix_, context));
  }
  return channel->write([&](std::span<std::byte> bytes) {
    return ipc::OutputTransferBlock::encode(bytes, context, data);
  });
}

std::vector<std::string> SamplerRig::logLines(const std::string& containing) const {
  // The whole file is read afresh on each call. A log that does not exist yet gives an empty list,
  // which lets waitForLog start polling early.
  std::ifstream in(logPath(), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "YYYY-MM-DD HH:MM:SS.mmm [pid] text"
    const std::size_t close = line.find("] ");
    // Lines without the stamp are skipped; "... [412] play-in context=7" is returned as "play-in
    // context=7".
    if (close == std::string::npos) continue;
    std::string text = line.substr(close + 2);
    if (containing.empty() || text.find(containing) != std::string::npos) {
      lines.push_back(std::move(text));
    }
  }
  return lines;
}

bool SamplerRig::waitForLog(const std::string& containing, std::size_t count,
                            std::uint32_t guardMs) const {
  const std::uint32_t start = platform::tickCount();
  // The count covers the whole log, not just lines written since the call, so a caller waiting for
  // a new line must add those already there.
  while (logLines(containing).size() < count) {
    if (platform::tickCount() - start > guardMs) return false;
    platform::sleepMs(10);
  }
  return true;
}

bool SamplerRig::waitForExit(std::uint32_t guardMs) {
  return started() &&
         platform::waitForSingleObject(sampler_.process.get(), guardMs) == platform::kWaitObject0;
}

}  // namespace audiosample_test
