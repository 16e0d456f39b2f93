// Byte layouts of the blocks that the acquisition service and its sampler
// process exchange through shared memory. This is the one definition used by
// both sides: the service and any sampler built from this tree.
//
// Every block is little-endian and packed; no field depends on pointer size,
// alignment or padding. Fields are read and written with explicit byte loads
// and stores, never by casting the view to a struct, so an unaligned field
// (the response value at offset 1) is as safe as any other.
//
// Decoders check the span's size and every length or index they find in the
// block: a block that breaks a limit is rejected (nullopt) and nothing outside
// the span is read. Encoders reject values that do not fit (false, nothing
// written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ipc {

// ---- Action request block: 32 bytes, written by the service -------------

struct ActionRequest {
  std::int32_t action = 0;
  std::uint32_t hostPid = 0;  // process id of the service's own process
  std::uint32_t uidLow = 0;   // low 32 bits of the user id
  std::int64_t context = 0;   // -1: all contexts, or none in particular
  std::int32_t param1 = 0;    // playback start value for action 4, else 0
  std::int32_t param2 = 0;    // always 0
  std::uint32_t running = 0;  // 1 if the context has a table entry, else 0
  friend bool operator==(const ActionRequest&, const ActionRequest&) = default;
};

struct ActionRequestBlock {
  using Value = ActionRequest;
  static constexpr std::size_t kSize = 32;
  static constexpr std::size_t kActionOffset = 0;
  static constexpr std::size_t kHostPidOffset = 4;
  static constexpr std::size_t kUidLowOffset = 8;
  static constexpr std::size_t kContextOffset = 12;
  static constexpr std::size_t kParam1Offset = 20;
  static constexpr std::size_t kParam2Offset = 24;
  static constexpr std::size_t kRunningOffset = 28;

  // Writes all seven fields. False (nothing written) if the span is too small.
  [[nodiscard]] static bool encode(std::span<std::byte> block, const ActionRequest& request);
  [[nodiscard]] static std::optional<ActionRequest> decode(std::span<const std::byte> block);
};
static_assert(ActionRequestBlock::kRunningOffset + 4 == ActionRequestBlock::kSize);

// ---- Action response block: 13 bytes, written by the sampler ------------

struct ActionResponse {
  std::uint8_t result = 0;  // 0: failure or "no"; anything else: success or "yes"
  std::int32_t value = 0;   // read only by the playing-buffer query (action 8)
  // The reserved bytes: the request number the sampler answers (when the
  // host writes request number records, see RequestNumberRecord), else 0.
  std::uint64_t echo = 0;
  friend bool operator==(const ActionResponse&, const ActionResponse&) = default;
};

struct ActionResponseBlock {
  using Value = ActionResponse;
  static constexpr std::size_t kSize = 13;
  static constexpr std::size_t kResultOffset = 0;
  static constexpr std::size_t kValueOffset = 1;  // unaligned
  // 8 bytes: the echoed request number, little-endian; 0 (or anything a
  // sampler that echoes nothing leaves) otherwise.
  static constexpr std::size_t kReservedOffset = 5;
  static constexpr std::size_t kReservedSize = 8;

  // Writes the result, the value and the echo (0: zeroed reserved bytes).
  [[nodiscard]] static bool encode(std::span<std::byte> block, const ActionResponse& response);
  [[nodiscard]] static std::optional<ActionResponse> decode(std::span<const std::byte> block);
};
static_assert(ActionResponseBlock::kReservedOffset + ActionResponseBlock::kReservedSize ==
              ActionResponseBlock::kSize);

// ---- Request number record: 24 bytes, written by the host ----------------
// One beside each request block, under the instance prefix (kind words in
// protocol.h), written only for a sampler launched with a launch token:
// the token, the number the next request goes out under, and a check that
// binds both to the 32 bytes of that request block. Written before the
// request block and its event; a sampler that reads the record after its
// copy of the request block and finds token and check right answers with
// the number in the response's reserved bytes. A request overwritten
// between the two reads fails the check and is answered with 0.

struct RequestNumberRecord {
  static constexpr std::size_t kSize = 24;
  static constexpr std::size_t kTokenOffset = 0;
  static constexpr std::size_t kNumberOffset = 8;
  static constexpr std::size_t kCheckOffset = 16;

  // FNV-1a over the token, the number (each 8 bytes little-endian) and the
  // request block.
  [[nodiscard]] static std::uint64_t check(std::uint64_t token, std::uint64_t number,
                                           std::span<const std::byte> request);
  [[nodiscard]] static bool encode(std::span<std::byte> record, std::uint64_t token,
                                   std::uint64_t number, std::span<const std::byte> request);
  // The number, when the record carries `token` and its check holds for
  // `request`; 0 otherwise (also for a token of 0).
  [[nodiscard]] static std::uint64_t numberFor(std::span<const std::byte> record,
                                               std::uint64_t token,
                                               std::span<const std::byte> request);
};

// ---- Input data block: 327,944 bytes, written by the sampler ------------
// A header (kind, slot index) followed by 16 slots; slot i starts at
// 8 + 20,496 * i and holds a context number and two length-prefixed areas.

struct InputDataHeader {
  std::int32_t kind = 0;       // kKindAudio: audio data; anything else: heartbeat
  std::int32_t slotIndex = 0;  // slot of the block just signalled, 0 to 15
  friend bool operator==(const InputDataHeader&, const InputDataHeader&) = default;
};

// One slot as found in the block. The spans point into the block they were
// decoded from and are valid only as long as that memory is (under the
// channel's mutex, while the reader copies them out).
struct InputDataSlot {
  std::int64_t context = 0;
  std::span<const std::byte> first;   // the captured audio
  std::span<const std::byte> second;  // passed on unread beside the audio
};

struct InputDataBlock {
  static constexpr std::int32_t kKindAudio = 1;
  static constexpr std::size_t kHeaderSize = 8;
  static constexpr std::size_t kKindOffset = 0;
  static constexpr std::size_t kSlotIndexOffset = 4;
  static constexpr std::size_t kSlotCount = 16;
  static constexpr std::size_t kSlotSize = 20'496;
  static constexpr std::size_t kAreaCapacity = 10'240;
  // Offsets inside one slot.
  static constexpr std::size_t kSlotContextOffset = 0;
  static constexpr std::size_t kSlotFirstLengthOffset = 8;
  static constexpr std::size_t kSlotFirstOffset = 12;
  static constexpr std::size_t kSlotSecondLengthOffset = kSlotFirstOffset + kAreaCapacity;
  static constexpr std::size_t kSlotSecondOffset = kSlotSecondLengthOffset + 4;
  static constexpr std::size_t kSize = kHeaderSize + kSlotCount * kSlotSize;

  [[nodiscard]] static constexpr std::size_t slotOffset(std::size_t index) {
    return kHeaderSize + kSlotSize * index;
  }

  // The header as written; the slot index is not judged here.
  [[nodiscard]] static std::optional<InputDataHeader> decodeHeader(
      std::span<const std::byte> block);
  // Rejects a slot index outside 0..15 and any area length above 10,240.
  [[nodiscard]] static std::optional<InputDataSlot> decodeSlot(std::span<const std::byte> block,
                                                               std::int32_t slotIndex);
  // Rejects a slot index outside 0..15 (the header is then left untouched).
  [[nodiscard]] static bool encodeHeader(std::span<std::byte> block, const InputDataHeader& header);
  // Writes the slot's context, both lengths and both areas. Rejects a slot
  // index outside 0..15 and areas longer than 10,240 bytes.
  [[nodiscard]] static bool encodeSlot(std::span<std::byte> block, std::int32_t slotIndex,
                                       std::int64_t context, std::span<const std::byte> first,
                                       std::span<const std::byte> second);
};
static_assert(InputDataBlock::kSize == 327'944);
static_assert(InputDataBlock::kSlotSecondOffset + InputDataBlock::kAreaCapacity ==
              InputDataBlock::kSlotSize);
static_assert(InputDataBlock::slotOffset(1) + InputDataBlock::kSlotFirstLengthOffset == 20'512);
static_assert(InputDataBlock::kSlotSecondLengthOffset + InputDataBlock::kHeaderSize == 10'260);

// ---- Output transfer block: 20,492 bytes, written by the service --------

// The block's contents as found; data points into the block it was decoded
// from (valid under the channel's mutex only).
struct OutputTransfer {
  std::int64_t context = 0;
  std::span<const std::byte> data;
};

struct OutputTransferBlock {
  static constexpr std::size_t kSize = 20'492;
  static constexpr std::size_t kContextOffset = 0;
  static constexpr std::size_t kLengthOffset = 8;
  static constexpr std::size_t kDataOffset = 12;
  static constexpr std::size_t kDataCapacity = 20'480;

  // Writes the context, the length and the data bytes (only those). Rejects
  // data longer than 20,480 bytes.
  [[nodiscard]] static bool encode(std::span<std::byte> block, std::int64_t context,
                                   std::span<const std::byte> data);
  // Rejects a length above 20,480.
  [[nodiscard]] static std::optional<OutputTransfer> decode(std::span<const std::byte> block);
};
static_assert(OutputTransferBlock::kDataOffset + OutputTransferBlock::kDataCapacity ==
              OutputTransferBlock::kSize);

}  // namespace ipc
