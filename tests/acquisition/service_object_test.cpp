// The service object itself: init and the user id, unInit and what it
// leaves behind, the refusals of a shut-down service, the instance type.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>

#include "acquisition/acquisition_config.h"
#include "ipc/protocol.h"
#include "support/test_access.h"
#include "test_support.h"

namespace acquisition_test {
namespace {

using acquisition::ContextTable;
using acquisition::kelvAudioAcquisition;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Tells the two places a user id lives apart: the module-wide one, which any service's init
// overwrites, and the service's own, which goes into its requests.
TEST(ServiceObject, SecondInitWinsAndTheModuleWideUidFollows) {
  ServiceRig rig;
  ASSERT_TRUE(rig.peer.ready());
  rig.service.init(11);
  rig.service.init(22);
  EXPECT_EQ(kelvAudioAcquisitionConfig::uid(), 22);

  // Another service's init moves the module-wide id; this one keeps its own.
  kelvAudioAcquisition other(2);
  acquisition::testAccess(other).adoptSamplerForTesting({}, uniquePrefix());
  other.init(33);
  EXPECT_EQ(kelvAudioAcquisitionConfig::uid(), 33);
  // Sent while the module-wide id is 33, so the 22 read back below can only come from the
  // service's own copy.
  EXPECT_TRUE(acquisition::testAccess(rig.service)
                  .REQ(ipc::Action::kReloadSettings, -1, ContextTable::input, nullptr, 0, 0, 2000));
  ASSERT_TRUE(rig.peer.waitFor(PeerReport::kActionRequests, 1));
  // The request carries the id in parts; 22 fits in the low one.
  EXPECT_EQ(readRequest(rig.peer.lastActionRequest()).uidLow, 22u);
}

TEST(ServiceObject, NegativeInstanceTypeStaysNegative) {
  // The minimum and -1 show up a widening through an unsigned type, which would turn -1 into
  // 4294967295.
  for (const std::int32_t type : {-1, std::numeric_limits<std::int32_t>::min(), 0, 2}) {
    kelvAudioAcquisition service(type);
    EXPECT_EQ(acquisition::testAccess(service).instanceType(), static_cast<std::int64_t>(type));
  }
  kelvAudioAcquisition minusOne(-1);
  EXPECT_EQ(acquisition::testAccess(minusOne).instanceType(), std::int64_t{-1});
}

// One operation tried on a shut-down service, with the exact log lines it may write, in order.
struct Refusal {
  const char* name;
  std::function<bool(kelvAudioAcquisition&)> call;  // true when the call reported failure
  std::vector<std::string> lines;
};

// Shuts the service down, plants running state behind its back, then runs each operation and
// compares both its log lines and the peer's counters. Last, a new init shows that the planted
// state was usable all along, so it was the exit flag that held the calls back.
TEST(ServiceObject, AfterUnInitEveryOperationRefusesWithItsOwnLine) {
  PeerSettings answer;
  // Deliberately not 0: getPlayingBuffer must give 0 while refused and this 5 after the new init,
  // so the two cases cannot be confused.
  answer.value = 5;
  ServiceRig rig(answer, {7});
  ASSERT_TRUE(rig.peer.ready());
  rig.service.unInit();  // sends its two stop actions, answered before it returns
  const std::uint32_t actionsBefore = rig.peer.report().load(PeerReport::kActionRequests);
  // Just the two stop-all actions: the service has no contexts at this point, so unInit has none
  // to ask about afterwards.
  ASSERT_EQ(actionsBefore, 2u);
  // Entries and a slot made after unInit: only the refusal keeps them from use.
  acquisition::testAccess(rig.service)._setInPutConextRunningState(5, 1);
  acquisition::testAccess(rig.service)._setOutPutConextRunningState(7, 1);
  acquisition::testAccess(rig.service)._findAudioOutputTransChnlIndex(7, true);

  // Not all refusals log alike: sendSoundData and getPlayingBuffer write only the "instance exit."
  // line, while the others first log their arguments and the exit flag.
  const std::vector<Refusal> refusals = {
      {"stopMIc",
       [](kelvAudioAcquisition& s) { return !s.stopMIc(5); },
       {"kelvAudioAcquisition::stopMIc context=5,bExit=1",
        "kelvAudioAcquisition::stopMIc instance exit."}},
      {"isStaringMic",
       [](kelvAudioAcquisition& s) { return !s.isStaringMic(5); },
       {"kelvAudioAcquisition::isStaringMic context=5,bExit=1",
        "kelvAudioAcquisition::isStaringMic instance exit."}},
      {"stopSound",
       [](kelvAudioAcquisition& s) { return !s.stopSound(7); },
       {"kelvAudioAcquisition::stopSound context=7,bExit=1",
        "kelvAudioAcquisition::stopSound instance exit."}},
      {"isStaringSound",
       [](kelvAudioAcquisition& s) { return !s.isStaringSound(7); },
       {"kelvAudioAcquisition::isStaringSound context=7,bExit=1",
        "kelvAudioAcquisition::isStaringSound instance exit."}},
      {"sendSoundData",
       [](kelvAudioAcquisition& s) { return !s.sendSoundData("abc", 7); },
       {"kelvAudioAcquisition::sendSoundData instance exit."}},
      {"getPlayingBuffer",
       [](kelvAudioAcquisition& s) { return s.getPlayingBuffer(7) == 0; },
       {"kelvAudioAcquisition::getPlayingBuffer instance exit."}},
      {"updateConfig",
       [](kelvAudioAcquisition& s) {
         s.updateConfig();
         // updateConfig returns nothing to judge, so this entry rests on its log lines and the
         // untouched counters alone.
         return true;
       },
       {"kelvAudioAcquisition::updateConfig bExit=1",
        "kelvAudioAcquisition::updateConfig instance exit."}},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    // Marks where this call's lines begin, since the log keeps growing across the whole table.
    const std::size_t before = rig.log.lines().size();
    EXPECT_TRUE(refusal.call(rig.service));
    const std::vector<std::string> texts = rig.log.texts();
    // Must be fatal: with fewer lines than before, the iterator below would run past the end.
    ASSERT_GE(texts.size(), before);
    // Compares the whole tail, so an extra line fails the test just as a missing one does.
    EXPECT_EQ(
        std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()),
        refusal.lines);
  }
  // None of them reached the peer.
  EXPECT_EQ(rig.peer.report().load(PeerReport::kActionRequests), actionsBefore);
  // Buffer queries and sound data have counters of their own, so an unchanged action count would
  // not show that they stayed away from the peer.
  EXPECT_EQ(rig.peer.report().load(PeerReport::kBufferRequests), 0u);
  EXPECT_EQ(rig.peer.report().load(PeerReport::kOutputReads), 0u);

  // A further init makes the service usable again. unInit left the sampler
  // running but no longer counted as started, so nothing is sent it to play
  // until a start brings one up.
  rig.service.init(1);
  // Context 5 is the entry planted after unInit; this query is the third action in the history
  // checked below.
  EXPECT_TRUE(rig.service.isStaringMic(5));
  EXPECT_EQ(rig.service.getPlayingBuffer(7), 5);
  EXPECT_FALSE(rig.service.sendSoundData("abc", 7));
  EXPECT_TRUE(rig.log.contains("error",
                               "kelvAudioAcquisition::sendSoundData no sampler process.context=7"));
  EXPECT_EQ(rig.peer.report().load(PeerReport::kOutputReads), 0u);
  // Two stops from unInit and one query from isStaringMic. getPlayingBuffer got its answer without
  // adding an action here.
  EXPECT_THAT(rig.peer.actionHistory(), ElementsAre(ipc::actionCode(ipc::Action::kStopCapture),
                                                    ipc::actionCode(ipc::Action::kStopPlayback),
                                                    ipc::actionCode(ipc::Action::kIsCapturing)));
}

// Returns the file's bytes unchanged, thanks to binary mode. A file that cannot be opened gives an
// empty string, so the caller's searches fail rather than this helper.
std::string readSettingsFile() {
  std::ifstream in(std::filesystem::path(kelvAudioAcquisitionConfig::_getConfigFilepath()),
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A settings call has two halves, storing the value and telling the sampler. After unInit the
// first must still happen, and the second must end in updateConfig's refusal.
TEST(ServiceObject, SettingsOperationAfterUnInitStillWritesTheFile) {
  ServiceRig rig;
  ASSERT_TRUE(rig.peer.ready());
  // Larger than 32 bits can hold, so the section name found below proves that the id reaches the
  // file whole.
  rig.service.init(987654321012);
  rig.service.unInit();
  const std::uint32_t actionsBefore = rig.peer.report().load(PeerReport::kActionRequests);
  const std::size_t before = rig.log.lines().size();

  rig.service.setOutPutVoiceValue(37);
  std::vector<std::string> texts = rig.log.texts();
  const std::string file = readSettingsFile();
  EXPECT_NE(file.find("[987654321012]"), std::string::npos) << file;
  EXPECT_NE(file.find("OutPutVoiceValue=37"), std::string::npos) << file;

  // Drops the lines of init and unInit, leaving what the setter itself logged.
  texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_THAT(texts, Contains("kelvAudioAcquisitionConfig::setOutPutVoiceValue value=37"));
  // Its updateConfig goes no further than its refusal.
  ASSERT_GE(texts.size(), 2u);
  // Checks the last two lines only, because the setter writes its own lines ahead of them.
  EXPECT_THAT(std::vector<std::string>(texts.end() - 2, texts.end()),
              ElementsAre("kelvAudioAcquisition::updateConfig bExit=1",
                          "kelvAudioAcquisition::updateConfig instance exit."));
  EXPECT_EQ(rig.peer.report().load(PeerReport::kActionRequests), actionsBefore);
}

// Gives the service one context on each side and one output channel, so that unInit has something
// of each kind to stop, query and clear.
TEST(ServiceObject, UnInitStopsEverythingOnceAndLogsItsLines) {
  PeerSettings stopped;
  stopped.result = 0;  // every query answers "not running"
  ServiceRig rig(stopped, {7});
  ASSERT_TRUE(rig.peer.ready());
  rig.service.init(5);
  acquisition::testAccess(rig.service)._setInPutConextRunningState(5, 1);
  acquisition::testAccess(rig.service)._setOutPutConextRunningState(7, 1);
  // The first channel made takes slot 0; the true asks for it to be created if it is missing.
  ASSERT_EQ(acquisition::testAccess(rig.service)._findAudioOutputTransChnlIndex(7, true), 0);
  const std::size_t before = rig.log.lines().size();

  rig.service.unInit();
  // Stop all capture, ask about the one capture context, stop all playback,
  // ask about the one playback context.
  ASSERT_TRUE(rig.peer.waitFor(PeerReport::kActionRequests, 4));
  // The order is part of the check: each side is stopped as a whole before its context is queried,
  // and capture is finished before playback begins.
  EXPECT_THAT(rig.peer.actionHistory(), ElementsAre(ipc::actionCode(ipc::Action::kStopCapture),
                                                    ipc::actionCode(ipc::Action::kIsCapturing),
                                                    ipc::actionCode(ipc::Action::kStopPlayback),
                                                    ipc::actionCode(ipc::Action::kIsPlaying)));
  // The "not running" answers go with both tables ending up empty, which also leaves a second
  // unInit no context to ask about.
  EXPECT_THAT(acquisition::testAccess(rig.service).inputContexts(), IsEmpty());
  EXPECT_THAT(acquisition::testAccess(rig.service).outputContexts(), IsEmpty());
  EXPECT_THAT(acquisition::testAccess(rig.service).outputChannelSlots(), Not(Contains(7)));
  EXPECT_EQ(acquisition::testAccess(rig.service).outputChannelCount(), 0u);
  EXPECT_TRUE(acquisition::testAccess(rig.service).isExiting());
  EXPECT_FALSE(acquisition::testAccess(rig.service).isProcessRunning());

  std::vector<std::string> texts = rig.log.texts();
  texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(before));
  // Guards the indexing of the first two lines and the last one; the lines between them are left
  // unchecked.
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts.front(), "kelvAudioAcquisition::unInit");
  // Nothing follows "context = " because this stop covers all capture rather than one context.
  EXPECT_EQ(texts[1], "kelvAudioAcquisition::_stopMIc context = ");
  EXPECT_EQ(texts.back(), "kelvAudioAcquisition::unInit uninit finish.");

  // A second unInit stops nothing: just its two lines.
  const std::size_t second = rig.log.lines().size();
  rig.service.unInit();
  texts = rig.log.texts();
  EXPECT_THAT(
      std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(second), texts.end()),
      ElementsAre("kelvAudioAcquisition::unInit", "kelvAudioAcquisition::unInit uninit finish."));
  // Still the four actions of the first unInit: repeating the call sends the peer nothing.
  EXPECT_EQ(rig.peer.report().load(PeerReport::kActionRequests), 4u);
}

}  // namespace
}  // namespace acquisition_test
