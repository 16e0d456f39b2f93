#include "ipc/status_record.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>

#include "ipc/byte_order.h"
#include "ipc/named_objects.h"
#include "platform/objects/object_listing.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "platform/time/clock.h"

namespace ipc {
namespace {

constexpr std::size_t kContextsOffset = 40;
constexpr std::size_t kContextSize = 40;
constexpr int kReadTries = 8;
static_assert(StatusRecordBlock::kSize % sizeof(std::uint32_t) == 0);

}  // namespace

std::wstring statusRecordName(std::uint32_t hostProcessId, std::int32_t instanceType) {
  return std::wstring(kStatusRecordStem) + std::to_wstring(hostProcessId) + L"_" +
         std::to_wstring(instanceType);
}

std::optional<StatusRecordKey> parseStatusRecordName(std::wstring_view name) {
  if (!name.starts_with(kStatusRecordStem)) return std::nullopt;
  name.remove_prefix(kStatusRecordStem.size());
  std::string narrow;
  for (const wchar_t c : name) {
    if (c > 0x7F) return std::nullopt;
    narrow.push_back(static_cast<char>(c));
  }
  const std::size_t separator = narrow.find('_');
  if (separator == std::string::npos) return std::nullopt;
  StatusRecordKey key;
  const std::string_view pid(narrow.data(), separator);
  const std::string_view type(narrow.data() + separator + 1, narrow.size() - separator - 1);
  const auto whole = [](std::string_view text, auto& value) {
    if (text.empty() || (text.size() > 1 && text[0] == '0') || text.starts_with("-0")) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
  };
  if (!whole(pid, key.hostProcessId) || !whole(type, key.instanceType)) return std::nullopt;
  // The names this side makes, and no others.
  if (statusRecordName(key.hostProcessId, key.instanceType) !=
      std::wstring(kStatusRecordStem) + std::wstring(name)) {
    return std::nullopt;
  }
  return key;
}

bool StatusRecordBlock::encode(std::span<std::byte> block, const ServiceStatus& status) {
  if (block.size() < kSize || status.contexts.size() > ServiceStatus::kMaxContexts) return false;
  storeLe<std::uint32_t>(block, 0, kMagic);
  storeLe<std::uint32_t>(block, 4, kVersion);
  storeLe<std::uint32_t>(block, 12, status.hostProcessId);
  storeLe<std::uint32_t>(block, 16, static_cast<std::uint32_t>(status.instanceType));
  storeLe<std::uint32_t>(block, 20, status.samplerProcessId);
  storeLe<std::uint32_t>(block, 24, status.relaunches);
  storeLe<std::uint32_t>(block, 28, status.samplerRunning ? 1 : 0);
  storeLe<std::uint32_t>(block, 32, static_cast<std::uint32_t>(status.contexts.size()));
  storeLe<std::uint32_t>(block, 36, status.writtenTick);
  for (std::size_t i = 0; i < ServiceStatus::kMaxContexts; ++i) {
    const std::size_t at = kContextsOffset + kContextSize * i;
    const ContextStatus entry = i < status.contexts.size() ? status.contexts[i] : ContextStatus{};
    storeLe<std::uint64_t>(block, at, static_cast<std::uint64_t>(entry.context));
    block[at + 8] = static_cast<std::byte>(entry.kind);
    block[at + 9] = static_cast<std::byte>(entry.wanted ? 1 : 0);
    block[at + 10] = static_cast<std::byte>(entry.running ? 1 : 0);
    block[at + 11] = static_cast<std::byte>(entry.hasBlock ? 1 : 0);
    storeLe<std::uint32_t>(block, at + 12, entry.lastBlockTick);
    storeLe<std::uint64_t>(block, at + 16, static_cast<std::uint64_t>(entry.handedOn));
    storeLe<std::uint64_t>(block, at + 24, static_cast<std::uint64_t>(entry.knownLost));
    storeLe<std::uint64_t>(block, at + 32, static_cast<std::uint64_t>(entry.possiblyLost));
  }
  return true;
}

std::optional<ServiceStatus> StatusRecordBlock::decode(std::span<const std::byte> block) {
  if (block.size() < kSize) return std::nullopt;
  if (loadLe<std::uint32_t>(block, 0) != kMagic || loadLe<std::uint32_t>(block, 4) != kVersion) {
    return std::nullopt;
  }
  const std::uint32_t count = loadLe<std::uint32_t>(block, 32);
  if (count > ServiceStatus::kMaxContexts) return std::nullopt;
  ServiceStatus status;
  status.hostProcessId = loadLe<std::uint32_t>(block, 12);
  status.instanceType = static_cast<std::int32_t>(loadLe<std::uint32_t>(block, 16));
  status.samplerProcessId = loadLe<std::uint32_t>(block, 20);
  status.relaunches = loadLe<std::uint32_t>(block, 24);
  status.samplerRunning = loadLe<std::uint32_t>(block, 28) != 0;
  status.writtenTick = loadLe<std::uint32_t>(block, 36);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kContextsOffset + kContextSize * i;
    ContextStatus entry;
    entry.context = static_cast<std::int64_t>(loadLe<std::uint64_t>(block, at));
    const auto kind = static_cast<std::uint8_t>(block[at + 8]);
    if (kind > 1) return std::nullopt;
    entry.kind = static_cast<ContextKind>(kind);
    entry.wanted = block[at + 9] != std::byte{0};
    entry.running = block[at + 10] != std::byte{0};
    entry.hasBlock = block[at + 11] != std::byte{0};
    entry.lastBlockTick = loadLe<std::uint32_t>(block, at + 12);
    entry.handedOn = static_cast<std::int64_t>(loadLe<std::uint64_t>(block, at + 16));
    entry.knownLost = static_cast<std::int64_t>(loadLe<std::uint64_t>(block, at + 24));
    entry.possiblyLost = static_cast<std::int64_t>(loadLe<std::uint64_t>(block, at + 32));
    status.contexts.push_back(entry);
  }
  return status;
}

namespace {

// The record word by word, each an atomic access: the writer's stores are
// releases (none moves before the odd sequence), the reader's loads are
// acquires (the second look at the sequence comes after all of them). No
// fence is needed, and every access is one a sanitizer can follow.
std::atomic_ref<std::uint32_t> wordAt(std::span<const std::byte> block, std::size_t offset) {
  // The view is writable memory; a reader only loads through this.
  auto* word = reinterpret_cast<std::uint32_t*>(const_cast<std::byte*>(block.data() + offset));
  return std::atomic_ref<std::uint32_t>(*word);
}

bool wordAligned(std::span<const std::byte> block) {
  return reinterpret_cast<std::uintptr_t>(block.data()) % alignof(std::uint32_t) == 0;
}

}  // namespace

void writeStatusRecord(std::span<std::byte> block, const ServiceStatus& status) {
  if (block.size() < StatusRecordBlock::kSize || !wordAligned(block)) return;
  alignas(std::uint32_t) std::array<std::byte, StatusRecordBlock::kSize> image{};
  if (!StatusRecordBlock::encode(image, status)) return;
  const auto sequence = wordAt(block, StatusRecordBlock::kSequenceOffset);
  const std::uint32_t writing = sequence.load(std::memory_order_relaxed) | 1u;
  sequence.store(writing, std::memory_order_relaxed);
  for (std::size_t offset = 0; offset < image.size(); offset += sizeof(std::uint32_t)) {
    if (offset == StatusRecordBlock::kSequenceOffset) continue;
    std::uint32_t value = 0;
    std::memcpy(&value, image.data() + offset, sizeof value);
    wordAt(block, offset).store(value, std::memory_order_release);
  }
  sequence.store(writing + 1, std::memory_order_release);
}

std::optional<ServiceStatus> readStatusRecord(std::span<const std::byte> block) {
  if (block.size() < StatusRecordBlock::kSize || !wordAligned(block)) return std::nullopt;
  const auto sequence = wordAt(block, StatusRecordBlock::kSequenceOffset);
  alignas(std::uint32_t) std::array<std::byte, StatusRecordBlock::kSize> copy{};
  for (int attempt = 0; attempt < kReadTries; ++attempt) {
    const std::uint32_t before = sequence.load(std::memory_order_acquire);
    if (before % 2 == 0) {
      for (std::size_t offset = 0; offset < copy.size(); offset += sizeof(std::uint32_t)) {
        const std::uint32_t value = wordAt(block, offset).load(std::memory_order_acquire);
        std::memcpy(copy.data() + offset, &value, sizeof value);
      }
      if (sequence.load(std::memory_order_relaxed) == before) {
        return StatusRecordBlock::decode(copy);
      }
    }
    // A write takes microseconds; let it finish.
    platform::sleepMs(1);
  }
  return std::nullopt;
}

namespace {

bool processRunning(std::uint32_t processId) {
  const platform::Handle process = platform::openProcess(processId);
  if (process == nullptr) return false;
  const bool running = platform::waitForSingleObject(process, 0) == platform::kWaitTimeout;
  platform::closeHandle(process);
  return running;
}

std::vector<StatusRecordKey> candidateKeys() {
  std::vector<StatusRecordKey> keys;
  std::vector<std::wstring> names;
  if (platform::listSharedMemoryNames(kStatusRecordStem, names)) {
    for (const std::wstring& name : names) {
      if (const auto key = parseStatusRecordName(name)) keys.push_back(*key);
    }
    return keys;
  }
  for (const std::uint32_t processId : platform::runningProcessIds()) {
    for (std::int32_t type = 0; type < kProbedInstanceTypes; ++type) {
      keys.push_back({processId, type});
    }
  }
  return keys;
}

}  // namespace

std::vector<ServiceStatus> liveServiceStatuses() {
  std::vector<ServiceStatus> live;
  for (const StatusRecordKey& key : candidateKeys()) {
    if (!processRunning(key.hostProcessId)) continue;
    const SharedMemory record(statusRecordName(key.hostProcessId, key.instanceType),
                              StatusRecordBlock::kSize);
    const auto status = readStatusRecord(record.bytes());
    if (!status || status->hostProcessId != key.hostProcessId ||
        status->instanceType != key.instanceType) {
      continue;
    }
    live.push_back(*status);
  }
  std::sort(live.begin(), live.end(), [](const ServiceStatus& a, const ServiceStatus& b) {
    return a.hostProcessId != b.hostProcessId ? a.hostProcessId < b.hostProcessId
                                              : a.instanceType < b.instanceType;
  });
  return live;
}

}  // namespace ipc
