// The engine's recording buffer between a sound server's thread and a
// capture stream's thread, called directly: what a stream that ended leaves.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>

#include "recording_buffer.h"

namespace stand_in_test {
namespace {

using namespace std::chrono_literals;
using audioengine::RecordingBuffer;

constexpr std::size_t kFrames = 441;  // a block of 10 ms
constexpr std::size_t kBlockBytes = kFrames * RecordingBuffer::kFrameBytes;

// next() on a thread of its own, so that a wait that never ends fails the
// test instead of hanging it (the guard is far longer than any real wait).
std::future<bool> nextInTheBackground(RecordingBuffer& buffer,
                                      std::array<std::int16_t, kFrames * 2>& block) {
  return std::async(std::launch::async,
                    [&buffer, &block] { return buffer.next(block.data(), kFrames); });
}

// Whether the pending next() returned; if it still waits, it is let go
// (interrupt), so the test fails instead of hanging.
bool returned(std::future<bool>& pending, RecordingBuffer& buffer) {
  if (pending.wait_for(10s) == std::future_status::ready) return true;
  buffer.interrupt();
  return false;
}

TEST(RecordingBufferTest, AStreamThatEndedHandsOutWhatCameThenStopsWaiting) {
  RecordingBuffer buffer(50 * kBlockBytes);
  std::array<std::int16_t, kFrames * 2> block{};
  const std::string audio(kBlockBytes + kBlockBytes / 2, '\x11');
  buffer.append(audio.data(), audio.size());
  buffer.end();
  EXPECT_TRUE(buffer.ended());
  // The whole block that came before the end still comes.
  auto first = nextInTheBackground(buffer, block);
  ASSERT_TRUE(returned(first, buffer));
  EXPECT_TRUE(first.get());
  EXPECT_EQ(block[0], 0x1111);
  // Half a block is all that is left, and nothing more will come.
  auto second = nextInTheBackground(buffer, block);
  ASSERT_TRUE(returned(second, buffer)) << "waits for ever";
  EXPECT_FALSE(second.get());
}

TEST(RecordingBufferTest, AWaitingReaderIsWokenByTheEnd) {
  RecordingBuffer buffer(50 * kBlockBytes);
  std::array<std::int16_t, kFrames * 2> block{};
  auto waiting = nextInTheBackground(buffer, block);
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);  // nothing came yet
  buffer.end();
  ASSERT_TRUE(returned(waiting, buffer)) << "waits for ever";
  EXPECT_FALSE(waiting.get());
}

}  // namespace
}  // namespace stand_in_test
