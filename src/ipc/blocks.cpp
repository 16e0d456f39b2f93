#include "ipc/blocks.h"

#include "ipc/byte_order.h"

#include <algorithm>
#include <cstring>

#include "platform/text/fnv1a.h"

namespace ipc {
namespace {

std::uint32_t loadU32(std::span<const std::byte> block, std::size_t offset) {
  return loadLe<std::uint32_t>(block, offset);
}
// Signed fields travel as their unsigned bit pattern: -1 is stored as FF FF FF FF and comes back
// as -1.
std::int32_t loadI32(std::span<const std::byte> block, std::size_t offset) {
  return static_cast<std::int32_t>(loadLe<std::uint32_t>(block, offset));
}
std::int64_t loadI64(std::span<const std::byte> block, std::size_t offset) {
  return static_cast<std::int64_t>(loadLe<std::uint64_t>(block, offset));
}
void storeU32(std::span<std::byte> block, std::size_t offset, std::uint32_t value) {
  storeLe<std::uint32_t>(block, offset, value);
}
void storeI32(std::span<std::byte> block, std::size_t offset, std::int32_t value) {
  storeLe<std::uint32_t>(block, offset, static_cast<std::uint32_t>(value));
}
void storeI64(std::span<std::byte> block, std::size_t offset, std::int64_t value) {
  storeLe<std::uint64_t>(block, offset, static_cast<std::uint64_t>(value));
}

// Copies the bytes to offset: one memcpy (std::ranges::copy over span
// iterators stays a loop of single bytes at -O2). The caller has checked
// that they fit.
void storeBytes(std::span<std::byte> block, std::size_t offset, std::span<const std::byte> bytes) {
  if (bytes.empty()) return;  // an empty span may have no data pointer
  std::memcpy(block.data() + offset, bytes.data(), bytes.size());
}

// Accepts 0 to kSlotCount - 1. Negative values are refused here, so callers may cast an accepted
// index to std::size_t.
bool validSlot(std::int32_t slotIndex) {
  return slotIndex >= 0 && static_cast<std::size_t>(slotIndex) < InputDataBlock::kSlotCount;
}

}  // namespace

// A refused block is left untouched, since the size is checked before the first store.
bool ActionRequestBlock::encode(std::span<std::byte> block, const ActionRequest& request) {
  if (block.size() < kSize) return false;
  storeI32(block, kActionOffset, request.action);
  storeU32(block, kHostPidOffset, request.hostPid);
  storeU32(block, kUidLowOffset, request.uidLow);
  storeI64(block, kContextOffset, request.context);
  storeI32(block, kParam1Offset, request.param1);
  storeI32(block, kParam2Offset, request.param2);
  storeU32(block, kRunningOffset, request.running);
  return true;
}

std::optional<ActionRequest> ActionRequestBlock::decode(std::span<const std::byte> block) {
  if (block.size() < kSize) return std::nullopt;
  ActionRequest request;
  request.action = loadI32(block, kActionOffset);
  request.hostPid = loadU32(block, kHostPidOffset);
  request.uidLow = loadU32(block, kUidLowOffset);
  request.context = loadI64(block, kContextOffset);
  request.param1 = loadI32(block, kParam1Offset);
  request.param2 = loadI32(block, kParam2Offset);
  request.running = loadU32(block, kRunningOffset);
  return request;
}

bool ActionResponseBlock::encode(std::span<std::byte> block, const ActionResponse& response) {
  if (block.size() < kSize) return false;
  block[kResultOffset] = static_cast<std::byte>(response.result);
  storeI32(block, kValueOffset, response.value);
  storeLe<std::uint64_t>(block, kReservedOffset, response.echo);
  return true;
}

std::optional<ActionResponse> ActionResponseBlock::decode(std::span<const std::byte> block) {
  if (block.size() < kSize) return std::nullopt;
  ActionResponse response;
  response.result = static_cast<std::uint8_t>(block[kResultOffset]);
  response.value = loadI32(block, kValueOffset);
  response.echo = loadLe<std::uint64_t>(block, kReservedOffset);
  return response;
}

std::uint64_t RequestNumberRecord::check(std::uint64_t token, std::uint64_t number,
                                         std::span<const std::byte> request) {
  std::byte words[16];
  storeLe<std::uint64_t>(words, 0, token);
  storeLe<std::uint64_t>(words, 8, number);
  return platform::fnv1a64(request, platform::fnv1a64(words));
}

bool RequestNumberRecord::encode(std::span<std::byte> record, std::uint64_t token,
                                 std::uint64_t number, std::span<const std::byte> request) {
  if (record.size() < kSize) return false;
  storeLe<std::uint64_t>(record, kTokenOffset, token);
  storeLe<std::uint64_t>(record, kNumberOffset, number);
  storeLe<std::uint64_t>(record, kCheckOffset, check(token, number, request));
  return true;
}

std::uint64_t RequestNumberRecord::numberFor(std::span<const std::byte> record, std::uint64_t token,
                                             std::span<const std::byte> request) {
  if (token == 0 || record.size() < kSize) return 0;
  if (loadLe<std::uint64_t>(record, kTokenOffset) != token) return 0;
  const std::uint64_t number = loadLe<std::uint64_t>(record, kNumberOffset);
  if (loadLe<std::uint64_t>(record, kCheckOffset) != check(token, number, request)) return 0;
  return number;
}

// The slot index is returned as read, even if out of range; decodeSlot does the range check.
std::optional<InputDataHeader> InputDataBlock::decodeHeader(std::span<const std::byte> block) {
  if (block.size() < kSize) return std::nullopt;
  return InputDataHeader{loadI32(block, kKindOffset), loadI32(block, kSlotIndexOffset)};
}

std::optional<InputDataSlot> InputDataBlock::decodeSlot(std::span<const std::byte> block,
                                                        std::int32_t slotIndex) {
  if (block.size() < kSize || !validSlot(slotIndex)) return std::nullopt;
  const std::size_t slot = slotOffset(static_cast<std::size_t>(slotIndex));
  const std::uint32_t firstLength = loadU32(block, slot + kSlotFirstLengthOffset);
  const std::uint32_t secondLength = loadU32(block, slot + kSlotSecondLengthOffset);
  // A length equal to kAreaCapacity is still accepted. The lengths are unsigned, so a stored -1
  // reads as 4294967295 and is refused too. Each is loaded once, so the value checked is the value
  // used below.
  if (firstLength > kAreaCapacity || secondLength > kAreaCapacity) return std::nullopt;
  InputDataSlot result;
  result.context = loadI64(block, slot + kSlotContextOffset);
  // Both areas are returned as views into block, not copies: they stay usable only while its
  // memory does, and they show later writes to it.
  result.first = block.subspan(slot + kSlotFirstOffset, firstLength);
  result.second = block.subspan(slot + kSlotSecondOffset, secondLength);
  return result;
}

// Unlike decodeHeader, this refuses an index outside the slots, and then writes nothing.
bool InputDataBlock::encodeHeader(std::span<std::byte> block, const InputDataHeader& header) {
  if (block.size() < kSize || !validSlot(header.slotIndex)) return false;
  storeI32(block, kKindOffset, header.kind);
  storeI32(block, kSlotIndexOffset, header.slotIndex);
  return true;
}

bool InputDataBlock::encodeSlot(std::span<std::byte> block, std::int32_t slotIndex,
                                std::int64_t context, std::span<const std::byte> first,
                                std::span<const std::byte> second) {
  if (block.size() < kSize || !validSlot(slotIndex)) return false;
  if (first.size() > kAreaCapacity || second.size() > kAreaCapacity) return false;
  const std::size_t slot = slotOffset(static_cast<std::size_t>(slotIndex));
  storeI64(block, slot + kSlotContextOffset, context);
  storeU32(block, slot + kSlotFirstLengthOffset, static_cast<std::uint32_t>(first.size()));
  storeBytes(block, slot + kSlotFirstOffset, first);
  storeU32(block, slot + kSlotSecondLengthOffset, static_cast<std::uint32_t>(second.size()));
  storeBytes(block, slot + kSlotSecondOffset, second);
  return true;
}

bool OutputTransferBlock::encode(std::span<std::byte> block, std::int64_t context,
                                 std::span<const std::byte> data) {
  if (block.size() < kSize || data.size() > kDataCapacity) return false;
  storeI64(block, kContextOffset, context);
  storeU32(block, kLengthOffset, static_cast<std::uint32_t>(data.size()));
  storeBytes(block, kDataOffset, data);
  return true;
}

std::optional<OutputTransfer> OutputTransferBlock::decode(std::span<const std::byte> block) {
  if (block.size() < kSize) return std::nullopt;
  const std::uint32_t length = loadU32(block, kLengthOffset);
  // Without this limit a bad length would carry the returned view past the data area. As in
  // decodeSlot, that view borrows the block's memory.
  if (length > kDataCapacity) return std::nullopt;
  return OutputTransfer{loadI64(block, kContextOffset), block.subspan(kDataOffset, length)};
}

}  // namespace ipc
