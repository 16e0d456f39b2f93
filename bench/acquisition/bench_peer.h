// What the acquisition benchmarks share: the peer process, which is the
// benchmark program started again with the command line "benchpeer:<prefix>"
// (as the service starts its sampler), and the percentiles of timed samples.
//
// The peer answers every action request of its prefix at once with result
// 1, and answers every ping with a pong, having stamped the steady clock
// into a shared block just before. Asked to pace, it sets the pong event on
// its own at a fixed interval, each time stamped, as a sampler writes its
// blocks: the one-way time from its set to the wake of a thread that idles
// in between.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/named_objects.h"
#include "platform/objects/kernel_objects.h"

namespace acquisition_bench {

inline constexpr std::string_view kPeerStem = "benchpeer:";

// The peer's whole life; returns its exit code.
int runPeer(const std::wstring& prefix);

// True (with the prefix) when this program was started as the peer.
bool startedAsPeer(int argc, char** argv, std::wstring& prefix);

// Steady clock, nanoseconds.
[[nodiscard]] std::int64_t nowNs();

// The peer as a child process of this one. Owned by the benchmark that
// starts it; used from one thread at a time.
class PeerProcess {
 public:
  PeerProcess();
  ~PeerProcess();  // asks it to quit; terminates it if it does not
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  [[nodiscard]] bool running() const { return static_cast<bool>(process_); }
  [[nodiscard]] const std::wstring& prefix() const { return prefix_; }
  // Process first, main thread second, as the service keeps its sampler's.
  [[nodiscard]] std::vector<platform::Handle> waitList() const;
  // One bare round trip: our event set, the peer's answering event awaited
  // together with its process and thread, as an exchange waits.
  [[nodiscard]] bool bareRoundTrip() const;
  // One-way times in microseconds, from the peer's stamp to this thread's
  // wake, of `count` pongs that the peer sets every intervalUs. Pongs that
  // come faster than this thread wakes are merged, as auto-reset events
  // merge; the newest stamp counts then.
  [[nodiscard]] std::vector<double> pacedOneWays(std::int64_t intervalUs, std::int64_t count) const;

 private:
  std::wstring prefix_;
  ipc::NamedEvent ping_;
  ipc::NamedEvent pong_;
  ipc::NamedEvent quit_;
  ipc::NamedEvent pace_;
  ipc::SharedMemory stamp_;
  ipc::KernelHandle process_;
  ipc::KernelHandle thread_;
};

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
  double max = 0;
};
// Sorts the samples; zeros for none.
[[nodiscard]] Percentiles percentiles(std::vector<double>& samples);

}  // namespace acquisition_bench
