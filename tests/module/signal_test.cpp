/*
 * Pins down the delivery rules of audiochatmic::Signal: order, argument passing, pruning of dead
 * receivers, and what happens when a receiver changes, re-enters or breaks an emission. Most tests
 * connect Receivers that append to one shared vector of calls, so its order is the delivery order
 * across receivers. A Receiver's action then runs inside the emission, which is how a test
 * interferes with it midway. The last test swaps this for atomic counters, since several threads
 * emit at once.
 */
#include "audiochatmic/signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using TestSignal = audiochatmic::Signal<std::int64_t, const std::string&, const std::string&>;

struct Call {
  int receiver;
  std::int64_t context;
  std::string first;
  std::string second;
};

class Receiver : public sigslot::has_slots {
 public:
  Receiver(int id, std::vector<Call>& calls) : id_(id), calls_(calls) {}

  void onAudio(std::int64_t context, const std::string& first, const std::string& second) {
    calls_.push_back({id_, context, first, second});
    // The call is recorded before the action runs, so it is kept even if the action throws, and a
    // nested emission's calls come after it.
    if (action) action(context, first);
  }

  std::function<void(std::int64_t, const std::string&)> action;

 private:
  int id_;
  // Held by reference, so the vector must outlive every receiver that writes to it.
  std::vector<Call>& calls_;
};

TEST(Signal, EmitsToEveryReceiverInConnectionOrderByReference) {
  std::vector<Call> calls;
  TestSignal signal;
  Receiver a(1, calls), b(2, calls);
  signal.connect(&a, &Receiver::onAudio);
  signal.connect(&b, &Receiver::onAudio);

  const std::string audio = "pcm", side = "meta";
  const std::string* seen = nullptr;
  // Keeps the address the receiver saw, because comparing contents could not tell a reference from
  // a copy.
  a.action = [&](std::int64_t, const std::string& first) { seen = &first; };
  signal.emit(7, audio, side);

  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].receiver, 1);
  EXPECT_EQ(calls[1].receiver, 2);
  EXPECT_EQ(calls[1].context, 7);
  EXPECT_EQ(calls[1].first, "pcm");
  EXPECT_EQ(calls[1].second, "meta");
  EXPECT_EQ(seen, &audio) << "byte strings pass by reference, never by copy";
}

TEST(Signal, EmitWithoutConnectionsCallsNothing) {
  TestSignal signal;
  signal.emit(1, "", "");
  EXPECT_EQ(signal.connection_count(), 0u);
}

TEST(Signal, DestroyedReceiverIsPrunedAndNotCalled) {
  std::vector<Call> calls;
  TestSignal signal;
  Receiver kept(1, calls);
  {
    Receiver gone(2, calls);
    signal.connect(&gone, &Receiver::onAudio);
    signal.connect(&kept, &Receiver::onAudio);
  }
  // The destroyed receiver still counts here: its entry is dropped by the next emission, not by
  // its destructor, so the count falls from 2 to 1 only after emit.
  EXPECT_EQ(signal.connection_count(), 2u);
  signal.emit(3, "x", "");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].receiver, 1);
  EXPECT_EQ(signal.connection_count(), 1u);
}

TEST(Signal, ChangesDuringAnEmissionApplyFromTheNextOne) {
  std::vector<Call> calls;
  TestSignal signal;
  Receiver first(1, calls), second(2, calls), late(3, calls);
  signal.connect(&first, &Receiver::onAudio);
  signal.connect(&second, &Receiver::onAudio);
  first.action = [&](std::int64_t, const std::string&) {
    signal.disconnect(&second);                 // still called by this emission
    signal.connect(&late, &Receiver::onAudio);  // not called by this emission
    // Clearing the action makes the changes happen once; otherwise the second emission would
    // connect late again. It comes last because it destroys the running lambda and its captures.
    first.action = nullptr;
  };

  signal.emit(1, "a", "");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].receiver, 2);

  calls.clear();
  signal.emit(2, "b", "");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].receiver, 1);
  EXPECT_EQ(calls[1].receiver, 3);
}

TEST(Signal, ReceiverMayEmitTheSameSignalAgain) {
  std::vector<Call> calls;
  TestSignal signal;
  Receiver echo(1, calls);
  signal.connect(&echo, &Receiver::onAudio);
  echo.action = [&](std::int64_t context, const std::string&) {
    // Only context 1 emits again, so the nesting stops after one level: the calls are \"once\" and
    // then \"again\".
    if (context == 1) signal.emit(2, "again", "");
  };
  signal.emit(1, "once", "");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].first, "again");
}

TEST(Signal, ThrowingReceiverEndsTheEmissionAndKeepsTheList) {
  std::vector<Call> calls;
  TestSignal signal;
  Receiver thrower(1, calls), after(2, calls);
  signal.connect(&thrower, &Receiver::onAudio);
  signal.connect(&after, &Receiver::onAudio);
  thrower.action = [](std::int64_t, const std::string&) { throw std::runtime_error("receiver"); };

  EXPECT_THROW(signal.emit(1, "a", ""), std::runtime_error);
  ASSERT_EQ(calls.size(), 1u) << "the receivers after the thrower are not called";
  EXPECT_EQ(signal.connection_count(), 2u);

  thrower.action = nullptr;
  calls.clear();
  signal.emit(2, "b", "");  // the lock was released: a second emission works
  EXPECT_EQ(calls.size(), 2u);
}

TEST(Signal, DestructionDropsConnectionsWithoutCallingReceivers) {
  std::vector<Call> calls;
  Receiver receiver(1, calls);
  {
    TestSignal signal;
    signal.connect(&receiver, &Receiver::onAudio);
  }
  EXPECT_TRUE(calls.empty());
}

TEST(Signal, ConcurrentEmissionsAndConnectionChangesAreSafe) {
  // The count is atomic because emissions from different threads may be inside the same receiver
  // together.
  struct Counter : sigslot::has_slots {
    std::atomic<int> count{0};
    void on(std::int64_t, const std::string&, const std::string&) { ++count; }
  } steady, flickering;
  TestSignal signal;
  signal.connect(&steady, &Counter::on);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) signal.emit(i, "x", "");
    });
  }
  // Each connect is paired with a disconnect, so the list ends with steady alone. How often
  // flickering is called depends on timing, so its count is not checked.
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      signal.connect(&flickering, &Counter::on);
      signal.disconnect(&flickering);
    }
  });
  for (auto& thread : threads) thread.join();
  // Four threads emit 500 times each, 4 * 500 = 2000: steady may miss no emission while the list
  // changes around it.
  EXPECT_EQ(steady.count.load(), 2000);
  EXPECT_EQ(signal.connection_count(), 1u);
}

}  // namespace
