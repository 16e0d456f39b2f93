// Bare baselines for the ipc benchmark, with nothing of ours in the path:
// a FIFO pair with poll, a futex word pair in shared memory, and a block in
// shared memory signalled through a FIFO pair. Each has this side (the
// measuring process) and a peer function run by the other process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace bench {

class FifoPair {
 public:
  explicit FifoPair(const std::string& name);  // creates the two FIFOs
  ~FifoPair();
  FifoPair(const FifoPair&) = delete;
  FifoPair& operator=(const FifoPair&) = delete;
  [[nodiscard]] bool ok() const { return ping_ >= 0 && pong_ >= 0; }
  // One byte there, one byte back.
  [[nodiscard]] bool roundTrip();
  void quit();

 private:
  std::string name_;
  int ping_ = -1;
  int pong_ = -1;
};
int runFifoPeer(const std::string& name);

class FutexPair {
 public:
  explicit FutexPair(const std::string& name);
  ~FutexPair();
  FutexPair(const FutexPair&) = delete;
  FutexPair& operator=(const FutexPair&) = delete;
  [[nodiscard]] bool ok() const { return words_ != nullptr; }
  [[nodiscard]] bool roundTrip();
  void quit();

 private:
  std::string name_;
  std::uint32_t* words_ = nullptr;  // [0]: ping sequence, [1]: pong sequence
  std::uint32_t sequence_ = 0;
};
int runFutexPeer(const std::string& name);

class BareBlock {
 public:
  BareBlock(const std::string& name, std::size_t size);
  ~BareBlock();
  BareBlock(const BareBlock&) = delete;
  BareBlock& operator=(const BareBlock&) = delete;
  [[nodiscard]] bool ok() const { return memory_ != nullptr && fifos_.ok(); }
  // Copies `data` in (its first 8 bytes become the start time), signals the
  // peer and waits for its answer: the nanoseconds from the start of the copy
  // to the end of the peer's copy out, or -1.
  std::int64_t oneWay(std::span<std::byte> data);
  void quit() { fifos_.quit(); }

 private:
  std::string name_;
  std::size_t size_;
  std::byte* memory_ = nullptr;  // [0..8): the peer's answer; then the block
  FifoPair fifos_;
};
int runBareBlockPeer(const std::string& name, std::size_t size);

}  // namespace bench
