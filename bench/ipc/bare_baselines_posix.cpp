/*
 * Passes a byte, a sequence number or a block between two processes using only Linux system calls.
 * The measuring side creates the FIFOs or the shared file by name under /dev/shm, so its object
 * must exist before the peer function opens the same name. Each round is strict ping then pong:
 * the peer sleeps until signalled, does its part and answers, and the measuring side waits for
 * that answer. A reserved ping value ends the peer's loop, and the measuring side's destructors
 * remove the names.
 */
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "bare_baselines.h"

namespace bench {
namespace {

std::string fifoPath(const std::string& name, char which) {
  return "/dev/shm/" + name + "." + which;
}

// O_RDWR lets either process open its end without the other being there, and since each holds a
// write end itself, a departed partner does not show up as end of file.
int openFifo(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

// False after ten seconds without a byte, or when poll itself fails. A read that finds nothing on
// the non-blocking descriptor goes back to poll.
bool awaitByte(int fd, char& byte) {
  pollfd descriptor{fd, POLLIN, 0};
  for (;;) {
    if (::poll(&descriptor, 1, 10'000) != 1) return false;
    if (::read(fd, &byte, 1) == 1) return true;
  }
}

void sendByte(int fd, char byte) { static_cast<void>(::write(fd, &byte, 1)); }

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void* mapShared(const std::string& path, std::size_t size, bool create) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return nullptr;
  // Only the creator sets the size; a newly extended file reads as zeros, which the futex pair
  // relies on as its starting state.
  if (create && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    return nullptr;
  }
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  return memory == MAP_FAILED ? nullptr : memory;
}

// The kernel sleeps only if the word still equals `expected`, so a store made just before the call
// is not missed. It can also return early, hence the callers' loops that load again.
void futexWait(std::uint32_t* word, std::uint32_t expected) {
  ::syscall(SYS_futex, word, FUTEX_WAIT, expected, nullptr, nullptr, 0);
}
void futexWake(std::uint32_t* word) {
  ::syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

}  // namespace

FifoPair::FifoPair(const std::string& name) : name_(name) {
  for (char which : {'a', 'b'}) ::mkfifo(fifoPath(name, which).c_str(), 0600);
  ping_ = openFifo(fifoPath(name, 'a'));
  pong_ = openFifo(fifoPath(name, 'b'));
}

FifoPair::~FifoPair() {
  if (ping_ >= 0) ::close(ping_);
  if (pong_ >= 0) ::close(pong_);
  for (char which : {'a', 'b'}) ::unlink(fifoPath(name_, which).c_str());
}

bool FifoPair::roundTrip() {
  sendByte(ping_, 1);
  char byte = 0;
  return awaitByte(pong_, byte);
}

void FifoPair::quit() { sendByte(ping_, 'q'); }

int runFifoPeer(const std::string& name) {
  const int ping = openFifo(fifoPath(name, 'a'));
  const int pong = openFifo(fifoPath(name, 'b'));
  if (ping < 0 || pong < 0) return 2;
  for (char byte = 0; awaitByte(ping, byte) && byte != 'q';) sendByte(pong, 1);
  return 0;
}

FutexPair::FutexPair(const std::string& name) : name_("/dev/shm/" + name + ".futex") {
  words_ = static_cast<std::uint32_t*>(mapShared(name_, 2 * sizeof(std::uint32_t), true));
}

FutexPair::~FutexPair() {
  if (words_ != nullptr) ::munmap(words_, 2 * sizeof(std::uint32_t));
  ::unlink(name_.c_str());
}

bool FutexPair::roundTrip() {
  // The first round stores 1, which differs from the initial 0 in both words; the round ends once
  // the peer has copied that 1 into the pong word.
  ++sequence_;
  std::atomic_ref<std::uint32_t>(words_[0]).store(sequence_);
  futexWake(&words_[0]);
  std::atomic_ref<std::uint32_t> pong(words_[1]);
  for (std::uint32_t seen; (seen = pong.load()) != sequence_;) futexWait(&words_[1], seen);
  return true;
}

void FutexPair::quit() {
  std::atomic_ref<std::uint32_t>(words_[0]).store(0xFFFFFFFFu);
  futexWake(&words_[0]);
}

int runFutexPeer(const std::string& name) {
  auto* words = static_cast<std::uint32_t*>(
      mapShared("/dev/shm/" + name + ".futex", 2 * sizeof(std::uint32_t), false));
  if (words == nullptr) return 2;
  std::atomic_ref<std::uint32_t> ping(words[0]);
  std::atomic_ref<std::uint32_t> pong(words[1]);
  // Starting from 0 means a ping stored before this process was ready is still noticed.
  for (std::uint32_t last = 0;;) {
    std::uint32_t seen;
    while ((seen = ping.load()) == last) futexWait(&words[0], last);
    if (seen == 0xFFFFFFFFu) return 0;
    last = seen;
    pong.store(seen);
    futexWake(&words[1]);
  }
}

BareBlock::BareBlock(const std::string& name, std::size_t size)
    : name_("/dev/shm/" + name + ".block"), size_(size), fifos_(name) {
  memory_ = static_cast<std::byte*>(mapShared(name_, 8 + size, true));
}

BareBlock::~BareBlock() {
  if (memory_ != nullptr) ::munmap(memory_, 8 + size_);
  ::unlink(name_.c_str());
}

std::int64_t BareBlock::oneWay(std::span<std::byte> data) {
  const std::int64_t start = nowNs();
  // The start time travels inside the block, so `data` must hold at least 8 bytes and `size_` of
  // them in total.
  std::memcpy(data.data(), &start, sizeof start);
  std::memcpy(memory_ + 8, data.data(), size_);
  // The peer stores its latency before sending the byte, so the value read below belongs to this
  // round.
  if (!fifos_.roundTrip()) return -1;
  std::int64_t latency = 0;
  std::memcpy(&latency, memory_, sizeof latency);
  return latency;
}

int runBareBlockPeer(const std::string& name, std::size_t size) {
  auto* memory = static_cast<std::byte*>(mapShared("/dev/shm/" + name + ".block", 8 + size, false));
  const int ping = openFifo(fifoPath(name, 'a'));
  const int pong = openFifo(fifoPath(name, 'b'));
  if (memory == nullptr || ping < 0 || pong < 0) return 2;
  std::vector<std::byte> copy(size);
  for (char byte = 0; awaitByte(ping, byte) && byte != 'q';) {
    std::memcpy(copy.data(), memory + 8, size);
    // Taken after the copy out; steady_clock on Linux is shared by all processes, so it can be
    // subtracted from the sender's stamp.
    const std::int64_t finished = nowNs();
    std::int64_t started = 0;
    std::memcpy(&started, copy.data(), sizeof started);
    const std::int64_t latency = finished - started;
    std::memcpy(memory, &latency, sizeof latency);
    sendByte(pong, 1);
  }
  return 0;
}

}  // namespace bench
