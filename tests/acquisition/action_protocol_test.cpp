// Action exchanges of the acquisition service against a real peer process:
// request block fields, response byte and value, time limits, a sampler that
// dies, late responses, request ids and unusable channels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <regex>
#include <string>
#include <thread>

#include "ipc/channel_names.h"
#include "ipc/named_objects.h"
#include "ipc/protocol.h"
#include "platform/process/process_info.h"
#include "support/test_access.h"
#include "test_support.h"

namespace acquisition_test {
namespace {

using acquisition::ContextTable;
using acquisition::kelvAudioAcquisition;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// Well below the 2000 ms of a real exchange, well above any scheduling delay.
constexpr std::uint32_t kShortLimitMs = 300;
// The limit of exchanges that must end early, and what "early" means: far
// from the limit, yet loose enough for a loaded machine or a sanitizer
// build, where making a channel's kernel objects alone can take a second.
constexpr std::uint32_t kLongLimitMs = 20'000;
constexpr std::int64_t kPromptlyMs = kLongLimitMs / 4;

// No sampler was launched (or its launch failed): nobody can answer, so the
// exchange fails at once instead of reporting success, and sends nothing.
TEST(ActionExchange, EmptyWaitListFailsAtOnceAndSendsNothing) {
  ServiceRig rig;
  ASSERT_TRUE(rig.peer.ready());
  acquisition::testAccess(rig.service).adoptSamplerForTesting({}, rig.prefix);

  for (const bool buffer : {false, true}) {
    std::int32_t value = 0x5A5A5A5A;
    const auto start = Clock::now();
    const bool result = buffer ? acquisition::testAccess(rig.service)
                                     .BufferREQ(ipc::Action::kPlayingBuffer, -1,
                                                ContextTable::output, &value, kLongLimitMs)
                               : acquisition::testAccess(rig.service)
                                     .REQ(ipc::Action::kReloadSettings, -1, ContextTable::input,
                                          &value, 0, 0, kLongLimitMs);
    EXPECT_FALSE(result);
    EXPECT_LT(millisecondsSince(start), kPromptlyMs);
    EXPECT_EQ(value, 0x5A5A5A5A) << "the value is only written from a response";
  }
  EXPECT_EQ(rig.log.count("kelvAudioAcquisition::_REQ context=-1,no sampler process."), 2u);
  // A request would have been seen by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(rig.peer.report().load(PeerReport::kActionRequests), 0u);
  EXPECT_EQ(rig.peer.report().load(PeerReport::kBufferRequests), 0u);
}

// The first exchange of a fresh service builds its channels under the bare
// kind words (no sampler gave a prefix yet), which every host of the user
// shares: it writes nothing into them.
TEST(ActionExchange, FirstExchangeOfAFreshServiceUsesTheBareKindWordsAndSendsNothing) {
  LogCapture log;
  PeerSettings onlyOurs;
  onlyOurs.onlyThisProcess = true;  // other processes may use the bare names too
  Peer peer(L"", {}, onlyOurs);
  ASSERT_TRUE(peer.ready());
  kelvAudioAcquisition service(1);
  service.init(77);

  EXPECT_FALSE(acquisition::testAccess(service).REQ(ipc::Action::kReloadSettings, -1,
                                                    ContextTable::input, nullptr, 0, 0, 2000));
  std::int32_t value = 0;
  EXPECT_FALSE(acquisition::testAccess(service).BufferREQ(ipc::Action::kPlayingBuffer, -1,
                                                          ContextTable::output, &value, 2000));

  const std::regex entry(R"(kelvAudioAcquisition::REQ context=-1,iReqId=\d+)");
  const std::regex end(
      R"(kelvAudioAcquisition::REQ RequestEventID=3,context=-1 ,bRet = 0\.TickCount=\d+\.iReqId=\d+\. end)");
  const std::vector<std::string> texts = log.texts();
  ASSERT_GE(texts.size(), 8u);
  EXPECT_TRUE(std::regex_match(texts[0], entry)) << texts[0];
  EXPECT_THAT(std::vector<std::string>(texts.begin() + 1, texts.begin() + 7),
              ElementsAre("kelvAudioAcquisition::_resetReqEvent",
                          "kelvAudioAcquisition::_resetReqEvent end",
                          "kelvAudioAcquisition::_resetRspEvent",
                          "kelvAudioAcquisition::_resetRspEvent end",
                          "kelvAudioAcquisition::_REQ context=-1",
                          "kelvAudioAcquisition::_REQ context=-1,no sampler process."));
  EXPECT_TRUE(std::regex_match(texts[7], end)) << texts[7];
  // The buffer pair logs nothing when it brings its channels up to date.
  ASSERT_GE(texts.size(), 12u);
  EXPECT_TRUE(std::regex_match(
      texts[8], std::regex(R"(kelvAudioAcquisition::BufferREQ context=-1,iReqId=\d+)")))
      << texts[8];
  EXPECT_EQ(texts[9], "kelvAudioAcquisition::_REQ context=-1");
  EXPECT_EQ(texts[10], "kelvAudioAcquisition::_REQ context=-1,no sampler process.");
  EXPECT_TRUE(std::regex_match(
      texts[11],
      std::regex(
          R"(kelvAudioAcquisition::BufferREQ RequestEventID=8,context=-1 ,bRet = 0\.TickCount=\d+\.iReqId=\d+\. end)")))
      << texts[11];
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(peer.report().load(PeerReport::kActionRequests), 0u);
  EXPECT_EQ(peer.report().load(PeerReport::kBufferRequests), 0u);
}

TEST(ActionExchange, ContextWithoutATableEntryIsRefusedAndNothingIsSent) {
  ServiceRig rig;
  ASSERT_TRUE(rig.peer.ready());

  EXPECT_FALSE(acquisition::testAccess(rig.service)
                   .REQ(ipc::Action::kIsCapturing, 5, ContextTable::input, nullptr, 0, 0, 2000));
  EXPECT_FALSE(acquisition::testAccess(rig.service)
                   .BufferREQ(ipc::Action::kPlayingBuffer, 5, ContextTable::output, nullptr, 2000));
  // An entry in the other table does not count.
  acquisition::testAccess(rig.service)._setOutPutConextRunningState(5, 1);
  EXPECT_FALSE(acquisition::testAccess(rig.service)
                   .REQ(ipc::Action::kIsCapturing, 5, ContextTable::input, nullptr, 0, 0, 2000));

  // The first request the peer ever sees is the one that may go out.
  acquisition::testAccess(rig.service)._setInPutConextRunningState(5, 1);
  EXPECT_TRUE(acquisition::testAccess(rig.service)
                  .REQ(ipc::Action::kStopCapture, 5, ContextTable::input, nullptr, 0, 0, 2000));
  EXPECT_TRUE(acquisition::testAccess(rig.service)
                  .BufferREQ(ipc::Action::kPlayingBuffer, 5, ContextTable::output, nullptr, 2000));
  EXPECT_THAT(rig.peer.actionHistory(), ElementsAre(ipc::actionCode(ipc::Action::kStopCapture)));
  EXPECT_EQ(rig.peer.report().load(PeerReport::kBufferRequests), 1u);

  // A refused exchange shows only its entry, channel and end lines.
  const std::vector<std::string> texts = rig.log.texts();
  ASSERT_GE(texts.size(), 8u);
  EXPECT_EQ(texts[5], "kelvAudioAcquisition::_REQ context=5");
  EXPECT_TRUE(std::regex_match(
      texts[6],
      std::regex(
          R"(kelvAudioAcquisition::REQ RequestEventID=6,context=5 ,bRet = 0\.TickCount=\d+\.iReqId=\d+\. end)")))
      << texts[6];
}

struct FieldCase {
  const char* name;
  std::int64_t uid;
  ipc::Action action;
  std::int64_t context;
  ContextTable table;
  bool withEntry;
  std::int32_t firstParameter;
  std::int32_t secondParameter;
  bool bufferPair;
};

void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.name; }

class RequestFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(RequestFields, EveryFieldAsThePeerReadsIt) {
  const FieldCase& c = GetParam();
  ServiceRig rig;
  ASSERT_TRUE(rig.peer.ready());
  rig.service.init(c.uid);
  if (c.withEntry && c.table == ContextTable::input) {
    acquisition::testAccess(rig.service)._setInPutConextRunningState(c.context, 1);
  }
  if (c.withEntry && c.table == ContextTable::output) {
    acquisition::testAccess(rig.service)._setOutPutConextRunningState(c.context, 1);
  }

  const bool result = c.bufferPair ? acquisition::testAccess(rig.service)
                                         .BufferREQ(c.action, c.context, c.table, nullptr, 2000)
                                   : acquisition::testAccess(rig.service)
                                         .REQ(c.action, c.context, c.table, nullptr,
                                              c.firstParameter, c.secondParameter, 2000);
  EXPECT_TRUE(result);
  const std::size_t counter =
      c.bufferPair ? PeerReport::kBufferRequests : PeerReport::kActionRequests;
  ASSERT_TRUE(rig.peer.waitFor(counter, 1));
  const SeenRequest seen =
      readRequest(c.bufferPair ? rig.peer.lastBufferRequest() : rig.peer.lastActionRequest());
  EXPECT_EQ(seen.action, ipc::actionCode(c.action));
  EXPECT_EQ(seen.hostPid, platform::currentProcessId());
  EXPECT_EQ(seen.uidLow, static_cast<std::uint32_t>(static_cast<std::uint64_t>(c.uid)));
  EXPECT_EQ(seen.context, c.context);
  EXPECT_EQ(seen.firstParameter, c.bufferPair ? 0 : c.firstParameter);
  EXPECT_EQ(seen.secondParameter, c.bufferPair ? 0 : c.secondParameter);
  EXPECT_EQ(seen.running, c.withEntry ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestFields,
    ::testing::Values(
        // Both halves of a 64-bit context and of the uid land where they belong.
        FieldCase{"QueryWithEntry", 0x1122334455667788, ipc::Action::kIsCapturing,
                  0x0000'0012'3456'789A, ContextTable::input, true, 0, 0, false},
        // Context -1 needs no entry and goes out with running flag 0.
        FieldCase{"AllContextsWithoutEntry", -2, ipc::Action::kStopCapture, -1, ContextTable::input,
                  false, 0, 0, false},
        FieldCase{"PlaybackStartValue", 42, ipc::Action::kStartPlayback, -7, ContextTable::output,
                  true, -123456, 0, false},
        FieldCase{"SecondParameterOffset", 42, ipc::Action::kStopPlayback, 9, ContextTable::output,
                  true, 0x01020304, 0x7F000001, false},
        FieldCase{"BufferQuery", 42, ipc::Action::kPlayingBuffer, 0x7FFF'FFFF'0000'0001,
                  ContextTable::output, true, 0, 0, true}),
    [](const ::testing::TestParamInfo<FieldCase>& param) { return std::string(param.param.name); });

struct AnswerCase {
  const char* name;
  std::uint8_t result;
  std::int32_t value;
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class ResponseFields : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ResponseFields, ResultByteAndUnalignedValue) {
  const AnswerCase& c = GetParam();
  PeerSettings answer;
  answer.result = c.result;
  answer.value = c.value;
  ServiceRig rig(answer);
  ASSERT_TRUE(rig.peer.ready());

  std::int32_t value = 0;
  EXPECT_EQ(acquisition::testAccess(rig.service)
                .REQ(ipc::Action::kIsPlaying, -1, ContextTable::output, &value, 0, 0, 2000),
            c.result != 0);
  EXPECT_EQ(value, c.value);
  value = 0;
  EXPECT_EQ(acquisition::testAccess(rig.service)
                .BufferREQ(ipc::Action::kPlayingBuffer, -1, ContextTable::output, &value, 2000),
            c.result != 0);
  EXPECT_EQ(value, c.value);
  // Without a place for the value only the result byte counts.
  EXPECT_EQ(acquisition::testAccess(rig.service)
                .REQ(ipc::Action::kIsCapturing, -1, ContextTable::input, nullptr, 0, 0, 2000),
            c.result != 0);

  // The end line shows the result byte as the sampler wrote it.
  const std::string end = "bRet = " + std::to_string(c.result) + ".TickCount=";
  std::size_t ends = 0;
  for (const std::string& text : rig.log.texts()) {
    if (text.find(end) != std::string::npos) ++ends;
  }
  EXPECT_EQ(ends, 3u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResponseFields,
                         ::testing::Values(AnswerCase{"Success", 1, 0x12345678},
                                           AnswerCase{"Failure", 0, -1},
                                           AnswerCase{"AnyNonZeroIsSuccess", 0xFF,
                                                      std::numeric_limits<std::int32_t>::min()},
                                           AnswerCase{"BytesInOrder", 2, 0x00FF00FE}),
                         [](const ::testing::TestParamInfo<AnswerCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(ActionExchange, SilentPeerTimesOutAfterTheLimit) {
  PeerSettings silent;
  silent.silent = true;
  ServiceRig rig(silent);
  ASSERT_TRUE(rig.peer.ready());

  std::int32_t value = 17;
  auto start = Clock::now();
  EXPECT_FALSE(
      acquisition::testAccess(rig.service)
          .REQ(ipc::Action::kReloadSettings, -1, ContextTable::input, &value, 0, 0, kShortLimitMs));
  const std::int64_t elapsed = millisecondsSince(start);
  // Tick granularity of the system may end the wait a little early.
  EXPECT_GE(elapsed, kShortLimitMs - 20);
  EXPECT_LT(elapsed, kShortLimitMs + kPromptlyMs);
  start = Clock::now();
  EXPECT_FALSE(
      acquisition::testAccess(rig.service)
          .BufferREQ(ipc::Action::kPlayingBuffer, -1, ContextTable::output, &value, kShortLimitMs));
  EXPECT_GE(millisecondsSince(start), kShortLimitMs - 20);
  EXPECT_EQ(value, 17);

  EXPECT_EQ(rig.log.count("kelvAudioAcquisition::_RSP wait result fail,time out"), 2u);
  EXPECT_TRUE(rig.log.contains("error", "kelvAudioAcquisition::_RSP wait result fail,time out"));
}

TEST(ActionExchange, PeerThatExitsFailsTheExchangeAtOnce) {
  PeerSettings dies;
  dies.exitOnRequest = true;
  ServiceRig rig(dies);
  ASSERT_TRUE(rig.peer.ready());

  auto start = Clock::now();
  EXPECT_FALSE(
      acquisition::testAccess(rig.service)
          .REQ(ipc::Action::kReloadSettings, -1, ContextTable::input, nullptr, 0, 0, kLongLimitMs));
  EXPECT_LT(millisecondsSince(start), kPromptlyMs);
  ASSERT_EQ(platform::waitForSingleObject(rig.peer.process(), 5'000), platform::kWaitObject0);
  // Every later exchange fails at once as well.
  start = Clock::now();
  EXPECT_FALSE(
      acquisition::testAccess(rig.service)
          .BufferREQ(ipc::Action::kPlayingBuffer, -1, ContextTable::output, nullptr, kLongLimitMs));
  EXPECT_LT(millisecondsSince(start), kPromptlyMs);

  EXPECT_EQ(rig.log.count("kelvAudioAcquisition::_RSP process exit."), 2u);
  EXPECT_TRUE(rig.log.contains("error", "kelvAudioAcquisition::_RSP process exit."));
}

// Responses carry no request id: a late one must never be taken for the
// answer to a later request. While it is owed a query is not sent; a start
// or a stop waits for it (within its own limit), drops it, and gets its own.
TEST(ActionExchange, LateResponseIsDroppedAndTheNextExchangeGetsItsOwnAnswer) {
  PeerSettings late;
  late.delayMs = 3 * kShortLimitMs;
  late.valueIsSequence = true;  // the answer to request n carries n
  ServiceRig rig(late);
  ASSERT_TRUE(rig.peer.ready());
  auto access = acquisition::testAccess(rig.service);

  std::int32_t value = 0;
  EXPECT_FALSE(access.REQ(ipc::Action::kReloadSettings, -1, ContextTable::input, &value, 0, 0,
                          kShortLimitMs));
  const auto start = Clock::now();
  EXPECT_FALSE(access.REQ(ipc::Action::kReloadSettings, -1, ContextTable::input, &value, 0, 0,
                          kLongLimitMs));
  EXPECT_LT(millisecondsSince(start), kPromptlyMs);
  EXPECT_TRUE(rig.log.contains(
      "error", "kelvAudioAcquisition::_REQ context=-1,earlier request unanswered."));
  EXPECT_EQ(rig.peer.report().load(PeerReport::kActionRequests), 1u);

  // A stop of every context, sent while the first answer is on its way.
  EXPECT_TRUE(
      access.REQ(ipc::Action::kStopCapture, -1, ContextTable::input, &value, 0, 0, kLongLimitMs));
  EXPECT_EQ(value, 2);
  EXPECT_TRUE(
      rig.log.contains("info", "kelvAudioAcquisition::_REQ context=-1,late answer dropped."));

  // Once the late answer is in, a query drops it too and gets its own.
  EXPECT_FALSE(access.REQ(ipc::Action::kReloadSettings, -1, ContextTable::input, &value, 0, 0,
                          kShortLimitMs));
  ASSERT_TRUE(rig.peer.waitFor(PeerReport::kActionAnswers, 3));
  EXPECT_TRUE(access.REQ(ipc::Action::kReloadSettings, -1, ContextTable::input, &value, 0, 0,
                         kLongLimitMs));
  EXPECT_EQ(value, 4);
}

// A sampler that is alive but answers nothing costs one time limit, not one
// per request: while it owes an answer, requests fail without being sent.
TEST(ActionExchange, StuckPeerCostsOneLimitNotOnePerRequest) {
  PeerSettings silent;
  silent.silent = true;
  ServiceRig rig(silent);
  ASSERT_TRUE(rig.peer.ready());
  auto access = acquisition::testAccess(rig.service);

  EXPECT_FALSE(access.REQ(ipc::Action::kReloadSettings, -1, ContextTable::input, nullptr, 0, 0,
                          kShortLimitMs));
  ASSERT_TRUE(rig.peer.waitFor(PeerReport::kActionRequests, 1));
  const auto start = Clock::now();
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(access.REQ(ipc::Action::kIsCapturing, -1, ContextTable::input, nullptr, 0, 0,
                            kLongLimitMs));
  }
  EXPECT_LT(millisecondsSince(start), kPromptlyMs);
  EXPECT_EQ(rig.peer.report().load(PeerReport::kActionRequests), 1u);
  // The buffer pair owes nothing: it still asks.
  EXPECT_FALSE(access.BufferREQ(ipc::Action::kPlayingBuffer, -1, ContextTable::output, nullptr,
                                kShortLimitMs));
  EXPECT_TRUE(rig.peer.waitFor(PeerReport::kBufferRequests, 1));
}

TEST(ActionExchange, RequestIdsCountAcrossServiceObjects) {
  LogCapture log;
  kelvAudioAcquisition first(1);
  kelvAudioAcquisition second(2);
  acquisition::testAccess(first).adoptSamplerForTesting({}, uniquePrefix());
  acquisition::testAccess(second).adoptSamplerForTesting({}, uniquePrefix());

  acquisition::testAccess(first).REQ(ipc::Action::kReloadSettings, -1, ContextTable::input, nullptr,
                                     0, 0, 2000);
  acquisition::testAccess(second).REQ(ipc::Action::kReloadSettings, -1, ContextTable::input,
                                      nullptr, 0, 0, 2000);
  acquisition::testAccess(first).REQ(ipc::Action::kReloadSettings, -1, ContextTable::input, nullptr,
                                     0, 0, 2000);
  acquisition::testAccess(second).BufferREQ(ipc::Action::kPlayingBuffer, -1, ContextTable::output,
                                            nullptr, 2000);
  acquisition::testAccess(first).BufferREQ(ipc::Action::kPlayingBuffer, -1, ContextTable::output,
                                           nullptr, 2000);

  const auto ids = [&](const std::string& exchange) {
    std::vector<long> found;
    const std::regex entry("kelvAudioAcquisition::" + exchange + R"( context=-1,iReqId=(\d+))");
    const std::regex end(
        "kelvAudioAcquisition::" + exchange +
        R"( RequestEventID=\d+,context=-1 ,bRet = \d\.TickCount=\d+\.iReqId=(\d+)\. end)");
    std::vector<long> ends;
    for (const std::string& text : log.texts()) {
      std::smatch match;
      if (std::regex_match(text, match, entry)) found.push_back(std::stol(match[1]));
      if (std::regex_match(text, match, end)) ends.push_back(std::stol(match[1]));
    }
    EXPECT_EQ(found, ends) << "entry and end lines carry the same id";
    return found;
  };
  const std::vector<long> action = ids("REQ");
  const std::vector<long> buffer = ids("BufferREQ");
  ASSERT_EQ(action.size(), 3u);
  ASSERT_EQ(buffer.size(), 2u);
  EXPECT_EQ(action[1], action[0] + 1);
  EXPECT_EQ(action[2], action[0] + 2);
  EXPECT_EQ(buffer[1], buffer[0] + 1);
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  if (unit.successful_test_count() + unit.failed_test_count() + unit.skipped_test_count() == 0) {
    // The first test of its process: both counters start at 0.
    EXPECT_EQ(action[0], 0);
    EXPECT_EQ(buffer[0], 0);
  }
}

TEST(UnusableChannel, NamesThatCannotBeMadeFailTheExchangeAtOnce) {
  PeerSettings silent;
  silent.silent = true;
  ServiceRig rig(silent);
  ASSERT_TRUE(rig.peer.ready());
  // No kernel object can carry a space in its name: every handle and view
  // of the channels comes back null.
  acquisition::testAccess(rig.service)
      .adoptSamplerForTesting(rig.peer.waitList(), L"no such name ");

  std::int32_t value = 3;
  const auto start = Clock::now();
  EXPECT_FALSE(
      acquisition::testAccess(rig.service)
          .REQ(ipc::Action::kReloadSettings, -1, ContextTable::input, &value, 0, 0, kLongLimitMs));
  EXPECT_FALSE(
      acquisition::testAccess(rig.service)
          .BufferREQ(ipc::Action::kPlayingBuffer, -1, ContextTable::output, &value, kLongLimitMs));
  EXPECT_LT(millisecondsSince(start), kPromptlyMs);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(rig.log.count("kelvAudioAcquisition::_REQ context=-1,request channel unavailable."),
            2u);
  EXPECT_TRUE(rig.log.contains(
      "error", "kelvAudioAcquisition::_REQ context=-1,request channel unavailable."));
}

TEST(UnusableChannel, SmallerResponseBlockFailsTheExchangeBeforeAnythingIsSent) {
  // Windows rounds a mapping up to whole pages: a 13-byte block cannot be
  // pre-empted by a smaller mapping there.
  if (!onPosix()) GTEST_SKIP() << "mappings are whole pages on Windows";
  LogCapture log;
  const std::wstring prefix = uniquePrefix();
  const ipc::SharedMemory smaller(ipc::blockName(prefix, ipc::kActionResponseKind), 4);
  ASSERT_NE(smaller.view(), nullptr);
  Peer peer(prefix);
  ASSERT_TRUE(peer.ready());
  kelvAudioAcquisition service(1);
  acquisition::testAccess(service).adoptSamplerForTesting(peer.waitList(), prefix);

  const auto start = Clock::now();
  EXPECT_FALSE(acquisition::testAccess(service).REQ(
      ipc::Action::kReloadSettings, -1, ContextTable::input, nullptr, 0, 0, kLongLimitMs));
  EXPECT_LT(millisecondsSince(start), kPromptlyMs);
  EXPECT_TRUE(
      log.contains("error", "kelvAudioAcquisition::_REQ context=-1,response channel unavailable."));

  // Nothing was written and the request event was never set.
  const ipc::ActionRequestChannel request(ipc::blockName(prefix, ipc::kActionRequestKind));
  ASSERT_FALSE(request.bytes().empty());
  for (const std::byte b : request.bytes()) ASSERT_EQ(b, std::byte{0});
  EXPECT_EQ(peer.report().load(PeerReport::kActionRequests), 0u);
  acquisition::testAccess(service).adoptSamplerForTesting({}, prefix);
}

}  // namespace
}  // namespace acquisition_test
