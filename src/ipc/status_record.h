// The status record: what one acquisition service shows about itself to any
// other program of the user (audiohost top). Named shared memory
// "AUDIOCHATMIC_STATUS_<host process id>_<instance type>" (the type in
// signed decimal), made by the service beside its other objects and private
// to the user like them. Only the service writes it; readers open it and
// only read.
//
// Layout, little-endian, 1,320 bytes:
//   0    u32  magic 0x54534341 (the bytes "ACST")
//   4    u32  version 1
//   8    u32  sequence: odd while the service writes, even when done
//   12   u32  host process id
//   16   i32  instance type
//   20   u32  process id of the sampler last launched (0: none yet)
//   24   u32  relaunches: samplers started after one was lost
//   28   u32  sampler running (1) or not (0)
//   32   u32  context count, 0 to 32
//   36   u32  tick of the writer when it wrote (platform::tickCount)
//   40 + 40 * i  one context:
//     +0   i64  context number (-1: all capture contexts together)
//     +8   u8   kind: 0 capture, 1 playback
//     +9   u8   wanted (1: the host started it and has not stopped it)
//     +10  u8   running (wanted and the sampler running)
//     +11  u8   1 when a block of the context has come
//     +12  u32  tick of the last block
//     +16  i64  blocks handed on
//     +24  i64  blocks known lost
//     +32  i64  blocks possibly lost
// Ticks are the system's millisecond tick, the same in every process of the
// machine, so a reader takes the age of the last block against its own.
//
// A torn read (the service wrote meanwhile) is told by the sequence: a
// reader copies the record between two reads of it and believes the copy
// only when both are equal and even.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ipc {

inline constexpr std::wstring_view kStatusRecordStem = L"AUDIOCHATMIC_STATUS_";

// Stem, host process id, "_", instance type.
[[nodiscard]] std::wstring statusRecordName(std::uint32_t hostProcessId, std::int32_t instanceType);
// The process id and instance type a record's name gives; nullopt for any
// other name (no stem, a number that does not fit, leading zeros, more text).
struct StatusRecordKey {
  std::uint32_t hostProcessId = 0;
  std::int32_t instanceType = 0;
};
[[nodiscard]] std::optional<StatusRecordKey> parseStatusRecordName(std::wstring_view name);

enum class ContextKind : std::uint8_t { capture = 0, playback = 1 };

struct ContextStatus {
  std::int64_t context = 0;
  ContextKind kind = ContextKind::capture;
  bool wanted = false;
  bool running = false;
  bool hasBlock = false;
  std::uint32_t lastBlockTick = 0;
  std::int64_t handedOn = 0;
  std::int64_t knownLost = 0;
  std::int64_t possiblyLost = 0;
  friend bool operator==(const ContextStatus&, const ContextStatus&) = default;
};

struct ServiceStatus {
  static constexpr std::size_t kMaxContexts = 32;
  std::uint32_t hostProcessId = 0;
  std::int32_t instanceType = 0;
  std::uint32_t samplerProcessId = 0;
  std::uint32_t relaunches = 0;
  bool samplerRunning = false;
  std::uint32_t writtenTick = 0;
  std::vector<ContextStatus> contexts;  // at most kMaxContexts
  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

struct StatusRecordBlock {
  static constexpr std::size_t kSize = 40 + 40 * ServiceStatus::kMaxContexts;
  static constexpr std::uint32_t kMagic = 0x54534341;
  static constexpr std::uint32_t kVersion = 1;
  static constexpr std::size_t kSequenceOffset = 8;

  // Writes everything but the magic's guard: the writer brackets it with
  // beginWrite and endWrite. False (nothing written) when the span is
  // smaller than kSize or there are more than kMaxContexts contexts.
  static bool encode(std::span<std::byte> block, const ServiceStatus& status);
  // Nullopt for a span smaller than kSize, another magic or version, or a
  // context count above kMaxContexts. Ignores the sequence.
  [[nodiscard]] static std::optional<ServiceStatus> decode(std::span<const std::byte> block);
};

// The writer's side of the sequence. A block that is not 4-byte aligned (a
// view's start always is) is neither written nor read.
void writeStatusRecord(std::span<std::byte> block, const ServiceStatus& status);
// A consistent copy of a record another process writes, or nullopt when it
// is not a status record or every try of a few met a write in progress.
[[nodiscard]] std::optional<ServiceStatus> readStatusRecord(std::span<const std::byte> block);

// The records of every service of the user whose host process is alive,
// ordered by host process id and instance type. A record whose host has
// ended is never among them: on Linux the last holder's end leaves it to be
// reset by the next open, on Windows it goes with its last handle; beside
// that the host process must be running and be the one the record names.
// Windows lists no named objects: there the names of every running process
// with the instance types 0 to kProbedInstanceTypes - 1 are tried.
inline constexpr std::int32_t kProbedInstanceTypes = 10;
[[nodiscard]] std::vector<ServiceStatus> liveServiceStatuses();

}  // namespace ipc
