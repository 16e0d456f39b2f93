// The operations of IAudioChatMic against the engine stand-in: what each
// calls, in which order, with which values, what it returns and logs.
#include <gtest/gtest.h>

#include "chatmic/client_log.h"
#include "clientcommon/client_log.h"
#include "test_support.h"

namespace {

using namespace chatmic_test;

// Gives each test a newly made object with its engine loaded and an empty journal, so that the
// journal lines a test reads come from its own calls. The parameterised device tests further down
// build on it too.
class ChatMicOperations : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so tests use chatMic_ without checking
  // it again. The journal is cleared last, after the object has been made, so that nothing from
  // construction is compared.
  void SetUp() override {
    ASSERT_TRUE(EngineHooks::instance().usable());
    chatMic_ = makeChatMic();
    ASSERT_NE(chatMic_, nullptr);
    ASSERT_TRUE(chatMic_->hasEngine());
    EngineHooks::instance().clear();
  }
  // The hooks are one instance shared by all tests of the process: a device list set by one test
  // would otherwise still be there in the next. It runs before chatMic_ is destroyed.
  void TearDown() override { EngineHooks::instance().restoreDefaults(); }

  ChatMicPtr chatMic_;
};

// The first start makes and configures the stream, then starts it; the second repeats only the
// karaoke call and the start. That gives nine lines for the first call and two for the second.
TEST_F(ChatMicOperations, StartMicOutputTwiceMakesOneConfiguredStreamAndStartsItTwice) {
  chatMic_->setMicVolume(30);
  EXPECT_EQ(chatMic_->getMicVolume(), 30);
  // Drops what setting the volume to 30 journalled, since InputSide.setVolume lines are compared
  // below.
  EngineHooks::instance().clear();
  chatMic_->startMicOutput(true);
  chatMic_->startMicOutput(true);
  const auto lines = journalLines();
  EXPECT_EQ(countOf(lines, "Engine.createCapture() = CaptureStream"), 1u);
  const std::vector<std::string> expected{
      "CaptureStream.setOptionA(1)", "CaptureStream.setOptionM(1)",
      "CaptureStream.setOptionH(1)", "CaptureStream.setDataListener(listener)",
      "InputSide.setVolume(100)",    "CaptureStream.setOptionK(0)",
      "CaptureStream.setOptionL(0)", "CaptureStream.startKalaok(0)",
      "CaptureStream.start()",       "CaptureStream.startKalaok(0)",
      "CaptureStream.start()"};
  // Keeps the stream's own calls and the input volume, and leaves out lines of other objects such
  // as the engine's. The comparison is for equality, so an extra, missing or reordered stream call
  // fails the test.
  std::vector<std::string> configured;
  for (const std::string& line : lines) {
    if (line.rfind("CaptureStream.", 0) == 0 || line.rfind("InputSide.setVolume", 0) == 0) {
      configured.push_back(line);
    }
  }
  EXPECT_EQ(configured, expected);
  // Making the stream set the input volume to 100 over the earlier 30.
  EXPECT_EQ(chatMic_->getMicVolume(), 100);
  EXPECT_TRUE(chatMic_->isMicOutputStarted());
  EXPECT_NE(clientLogText().find("AudioChatMic::getMicVolume value = 100"), std::string::npos);
}

// Goes through the three states in turn: no stream yet, a stream that has been stopped, and a
// running one.
TEST_F(ChatMicOperations, StopMicOutputCallsNothingOnAStreamThatIsNotStarted) {
  chatMic_->stopMicOutput(true);  // no stream yet
  chatMic_->startMicOutput(false);
  chatMic_->stopMicOutput(true);
  EXPECT_FALSE(chatMic_->isMicOutputStarted());
  // The stream exists from here on but is stopped. The next stop may only ask whether it is
  // started and must leave it at that, which is why the whole journal is compared with one line.
  EngineHooks::instance().clear();
  chatMic_->stopMicOutput(true);
  auto lines = journalLines();
  EXPECT_EQ(lines, (std::vector<std::string>{"CaptureStream.isStarted() = false"}));

  chatMic_->startMicOutput(false);
  EngineHooks::instance().clear();
  // The flag decides about karaoke only: with false there is no stopKalaok call, yet the stream
  // itself is stopped.
  chatMic_->stopMicOutput(false);
  lines = journalLines();
  EXPECT_EQ(countOf(lines, "CaptureStream.stopKalaok(0)"), 0u);
  EXPECT_EQ(countOf(lines, "CaptureStream.stop()"), 1u);
}

// Makes the same kinds of calls twice: first without a stream, where they must not reach the
// engine, then with one, where each must arrive with its own value.
TEST_F(ChatMicOperations, CaptureSettingsReachTheStreamOnlyOnceItExists) {
  chatMic_->setMicrophoneBoostScale(1.5f);
  chatMic_->setMicrophoneBoostKind(3);
  chatMic_->StartKalaok();
  chatMic_->setCaptureOptionM(5);
  // A query without a stream answers false instead of failing.
  EXPECT_FALSE(chatMic_->captureQueryE());
  EXPECT_TRUE(journalLines().empty());

  // Taken after the calls without a stream, so that anything those logged is not among the counts
  // of one at the end.
  const std::size_t logBefore = clientLogText().size();
  chatMic_->startMicOutput(false);
  // Starting the stream makes setOptionM, setOptionH and startKalaok calls of its own. They must
  // be gone before the calls under test, or they could be mistaken for them.
  EngineHooks::instance().clear();
  chatMic_->setCaptureOptionM(5);
  chatMic_->setCaptureOptionJ(6);
  chatMic_->setCaptureOptionsI(7, 8);
  chatMic_->setMicrophoneBoostScale(1.5f);
  chatMic_->setMicrophoneBoostKind(3);
  chatMic_->setCaptureOptionH(9);
  chatMic_->setCaptureOptionB(10);
  chatMic_->captureActionC();
  chatMic_->captureActionD();
  (void)chatMic_->captureQueryE();
  chatMic_->captureActionF();
  chatMic_->captureActionG();
  chatMic_->StartKalaok();
  chatMic_->StopKalaok();
  // The integer arguments all differ, 5 to 10 and the boost kind 3, so a value handed to the wrong
  // setter shows up. queryE is not in this list; it is checked by its prefix below, because the
  // text after the call, such as an answer, does not matter here.
  const std::vector<std::string> expected{
      "CaptureStream.setOptionM(5)",     "CaptureStream.setOptionJ(6)",
      "CaptureStream.setOptionsI(7, 8)", "CaptureStream.setBoostScale(1.5)",
      "CaptureStream.setBoostKind(3)",   "CaptureStream.setOptionH(9)",
      "CaptureStream.setOptionB(10)",    "CaptureStream.actionC()",
      "CaptureStream.actionD()",         "CaptureStream.actionF()",
      "CaptureStream.actionG()",         "CaptureStream.startKalaok(0)",
      "CaptureStream.stopKalaok(0)"};
  // Checked as a sequence with gaps allowed, because the running stream may journal other lines
  // between these calls.
  EXPECT_TRUE(inOrder(journalLines(), expected)) << ::testing::PrintToString(journalLines());
  EXPECT_EQ(linesStartingWith(journalLines(), "CaptureStream.queryE()").size(), 1u);

  const std::string log = clientLogText().substr(logBefore);
  // The client's log only: boost, karaoke; the scale is written as its value.
  EXPECT_EQ(occurrences(log, "AudioChatMic::setMicrophoneBoostScale scale = 1.500000 \r\n"), 1u);
  EXPECT_EQ(occurrences(log, "AudioChatMic::setMicrophoneBoostKind kind = 3 \r\n"), 1u);
  EXPECT_EQ(occurrences(log, "AudioChatMic::StartKalaok\r\n"), 1u);
  EXPECT_EQ(occurrences(log, "AudioChatMic::StopKalaok\r\n"), 1u);
}

// Each call writes one state to the client's log, the flag as 1 or 0, and neither reaches the
// engine: the journal is still empty at the end.
TEST_F(ChatMicOperations, MuteIsLoggedAndKept) {
  const std::size_t logBefore = clientLogText().size();
  chatMic_->setInputMute(true);
  chatMic_->setInputMute(false);
  const std::string log = clientLogText().substr(logBefore);
  EXPECT_NE(log.find("[info] AudioChatMic::setInputMute bEnableMute=1\r\n"), std::string::npos);
  EXPECT_NE(log.find("[info] AudioChatMic::setInputMute bEnableMute=0\r\n"), std::string::npos);
  EXPECT_TRUE(journalLines().empty());
}

// The client's log takes a printf-style format: the client library fills in
// its own arguments, and a line of the module that comes out with a '%' in
// it is written as it is, never read as a format.
TEST(ChatMicClientLog, TheClientLibraryFormatsAndTheModulesLinesAreNeverReadAsFormats) {
  // The log file is shared with whatever wrote to it before. Its length now marks where this
  // test's own lines begin, and only the text after it is searched.
  const std::size_t logBefore = clientLogText().size();
  CLientLog::Instance()->LogInfo(L"client %ls=%d", L"value", 42);
  CLientLog::Instance()->LogError(L"client error %d%%", 7);
  // The argument itself holds %n, %s and %d. If the finished line were used as a format once more,
  // these would ask for arguments that do not exist, and %n would even write through one. The
  // expected line shows them unchanged, with the %% of the real format turned into a single %.
  chatmic::clientLogInfo(L"module %s rate 100%%", L"a%n%s%d");
  chatmic::clientLogError(L"module error %d", 3);
  const std::string log = clientLogText().substr(logBefore);
  EXPECT_EQ(occurrences(log, "[info] client value=42\r\n"), 1u) << log;
  EXPECT_EQ(occurrences(log, "[error] client error 7%\r\n"), 1u) << log;
  EXPECT_EQ(occurrences(log, "[info] module a%n%s%d rate 100%\r\n"), 1u) << log;
  EXPECT_EQ(occurrences(log, "[error] module error 3\r\n"), 1u) << log;
}

// Both device sides, one table.
struct DeviceSideCase {
  // One row per device side: the label that names the test, the engine side that is given the test
  // devices, and the member function that must list them. The pointer to member lets one test body
  // serve both sides.
  const char* name;
  audioengine::DeviceSide side;
  bool (chatmic::AudioChatMic::*list)(AudioDeviceList*);
};

// By its name: gtest would print its bytes, padding included, which change
// from build to build.
void PrintTo(const DeviceSideCase& side, std::ostream* out) { *out << side.name; }

// Joins the fixture's SetUp and TearDown with the table, so the body can use both chatMic_ and
// GetParam().
class ChatMicDeviceLists : public ChatMicOperations,
                           public ::testing::WithParamInterface<DeviceSideCase> {};

// Covers a list that grows from two stale entries to three records, a null list, and a list that
// is emptied because the engine has no devices.
TEST_P(ChatMicDeviceLists, ReplaceWhatTheListHeldByTheEnginesRecordsInOrder) {
  const DeviceSideCase& side = GetParam();
  std::vector<audioengine::TestDevice> devices(3);
  const wchar_t* names[] = {L"Front", L"Headset", L"\u9EA6\u514B\u98CE"};
  const wchar_t* details[] = {L"front detail", L"", L"usb:1"};
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // Gives the three devices the bytes 0 to 15, 16 to 31 and 32 to 47. No byte occurs twice, so a
    // swapped record or a shifted copy cannot pass the comparison.
    for (std::size_t b = 0; b < 16; ++b) devices[i].id[b] = static_cast<std::uint8_t>(i * 16 + b);
    devices[i].name = names[i];
    devices[i].detail = details[i];
  }
  EngineHooks::instance().setDevices(side.side, devices);

  // Starts with two filled entries. Had the records been appended, the size would be five; a stale
  // text left in place would differ from the expected name or detail.
  AudioDeviceList list(2);
  list[0].name = L"stale";
  list[1].detail = L"stale too";
  EXPECT_TRUE((chatMic_.get()->*side.list)(&list));
  ASSERT_EQ(list.size(), 3u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_TRUE(std::equal(list[i].id.begin(), list[i].id.end(), devices[i].id));
    EXPECT_EQ(list[i].name, names[i]);
    EXPECT_EQ(list[i].detail, details[i]);
  }
  // A null list is allowed and still counts as success.
  EXPECT_TRUE((chatMic_.get()->*side.list)(nullptr));

  // No devices is a success as well, not a failure: the call returns true and takes the three
  // earlier records out of the list.
  EngineHooks::instance().setDevices(side.side, {});
  EXPECT_TRUE((chatMic_.get()->*side.list)(&list));
  EXPECT_TRUE(list.empty());
}

// The last argument names the tests after the label instead of an index. gtest wants such names
// unique and made of letters, digits and underscores, which a new label has to respect.
INSTANTIATE_TEST_SUITE_P(BothSides, ChatMicDeviceLists,
                         ::testing::Values(DeviceSideCase{"Input", audioengine::kInputSide,
                                                          &chatmic::AudioChatMic::getInputDevices},
                                           DeviceSideCase{
                                               "Output", audioengine::kOutputSide,
                                               &chatmic::AudioChatMic::getAudioOutputDevices}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The identifier's bytes count from 0 to 15, so the expected text is simply 00, 01 and so on up to
// 0f. A reversed or reordered identifier would read differently.
TEST_F(ChatMicOperations, DeviceSelectionPassesTheIdentifier) {
  AudioDeviceId id{};
  for (std::size_t b = 0; b < id.size(); ++b) id[b] = static_cast<std::uint8_t>(b);
  chatMic_->setInputDevice(id);
  chatMic_->setAudioOutputDevice(id);
  const auto lines = journalLines();
  EXPECT_EQ(
      linesStartingWith(lines, "InputSide.selectDevice(000102030405060708090a0b0c0d0e0f)").size(),
      1u);
  EXPECT_EQ(
      linesStartingWith(lines, "OutputSide.selectDevice(000102030405060708090a0b0c0d0e0f)").size(),
      1u);
}

// Follows the one chat output through its life: absent, opened twice, used, closed twice.
TEST_F(ChatMicOperations, ChatOutputOpensOnceAndReportsItsAbsence) {
  const std::size_t logBefore = clientLogText().size();
  // Without an output the volume reads as 0, a write returns false, and setting the volume or
  // closing has no effect. The empty journal below proves that none of the four calls reached the
  // engine.
  EXPECT_EQ(chatMic_->getAudioOutputVolume(), 0);
  chatMic_->setAudioOutputVolume(20);
  EXPECT_FALSE(chatMic_->writeAudioOutput(0, 0));
  chatMic_->closeAudioOutput();
  std::string log = clientLogText().substr(logBefore);
  EXPECT_EQ(occurrences(log, "[error] AudioChatMic::getAudioOutputVolume m_pAudioOutput=0xp\r\n"),
            1u);
  EXPECT_EQ(occurrences(log, "[error] AudioChatMic::setAudioOutputVolume m_pAudioOutput=0xp\r\n"),
            1u);
  EXPECT_TRUE(journalLines().empty());

  chatMic_->openAudioOutput();
  chatMic_->openAudioOutput();
  auto lines = journalLines();
  // The second open finds the output already there, so only one stream is made.
  EXPECT_EQ(countOf(lines, "OutputSide.createOutput(1, 1, 176400) = OutputStream"), 1u);
  // The volume is set after the start, and 100 is what getAudioOutputVolume then reports.
  EXPECT_TRUE(inOrder(lines, {"OutputSide.createOutput(1, 1, 176400) = OutputStream",
                              "OutputStream.start()", "OutputStream.setVolume(100)"}));
  EXPECT_EQ(chatMic_->getAudioOutputVolume(), 100);
  chatMic_->setAudioOutputVolume(55);
  EXPECT_EQ(chatMic_->getAudioOutputVolume(), 55);
  log = clientLogText().substr(logBefore);
  EXPECT_EQ(occurrences(log, "[info] AudioChatMic::getAudioOutputVolume value = 55\r\n"), 1u);
  // The buffer is handed over as an address in an integer, which keeps nothing alive: the string
  // has to be a variable that outlasts the call.
  const std::string pcm(4096, '\0');
  EXPECT_TRUE(chatMic_->writeAudioOutput(reinterpret_cast<std::uintptr_t>(pcm.data()), pcm.size()));

  EngineHooks::instance().clear();
  // Only the first close has a stream to destroy. Afterwards the volume reads 0 again, as before
  // the opening, and not the 55 set last.
  chatMic_->closeAudioOutput();
  chatMic_->closeAudioOutput();
  lines = journalLines();
  EXPECT_EQ(linesStartingWith(lines, "OutputSide.destroyOutput(").size(), 1u);
  EXPECT_EQ(chatMic_->getAudioOutputVolume(), 0);
}

// Two handles are made next to each other, then one is released while the other keeps its stream.
// Releasing ends the stream but not the handle: the object stays usable until destroyAudioOutput
// frees it.
TEST_F(ChatMicOperations, OutputHandlesAreIndependentStreamsAndKeepTheirDefaultsOnceReleased) {
  audiochatmic::AudioOutputHandle* first = chatMic_->createAudioOutput();
  audiochatmic::AudioOutputHandle* second = chatMic_->createAudioOutput();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  auto lines = journalLines();
  EXPECT_EQ(countOf(lines, "OutputSide.createOutput(1, 1, 176400) = OutputStream"), 2u);
  EXPECT_EQ(countOf(lines, "OutputStream.setVolume(100)"), 2u);
  EXPECT_EQ(chatMic_->getAudioOutputVolume(), 0);  // the chat output stays closed
  // Changing one handle's volume to 70 must leave the other at 100, which shows that each has a
  // volume of its own.
  first->setVolume(70);
  EXPECT_EQ(first->getVolume(), 70);
  EXPECT_EQ(second->getVolume(), 100);
  // Compared with the handle's own answer rather than a fixed value; a null handle gives false.
  EXPECT_EQ(chatMic_->queryAudioOutput(first), first->isPlaying());
  EXPECT_FALSE(chatMic_->queryAudioOutput(nullptr));

  first->release();
  // Cleared after the release, so that the stream's destruction is not counted again when the
  // handle itself is freed.
  EngineHooks::instance().clear();
  // Every operation now returns its default and calls nothing.
  EXPECT_FALSE(first->configure(1, 2));
  first->flush();
  first->reset();
  EXPECT_FALSE(first->write(0, 0));
  // The 10 is not kept, and neither is the 70 from before the release: a released handle reports
  // 100.
  first->setVolume(10);
  EXPECT_EQ(first->getVolume(), 100);
  EXPECT_FALSE(first->isPlaying());
  EXPECT_EQ(first->bufferedBytes(), 0);
  EXPECT_EQ(first->bufferCapacity(), 0);
  first->pause();
  first->resume();
  // The format pointer is not null even now. It leads to a format whose checked fields are zero,
  // so a caller that reads it after the release still finds an object there.
  const auto* format = static_cast<const audiochatmic::AudioFormat*>(first->format());
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->formatTag, 0);
  EXPECT_EQ(format->samplesPerSecond, 0u);
  EXPECT_FALSE(first->isMuted());
  first->start();
  first->stop();
  first->mute();
  first->unmute();
  first->drain();
  EXPECT_EQ(first->latencyMs(), 0);
  EXPECT_EQ(first->underrunCount(), 0);
  first->setChannelGain(0, 0.5);
  first->setBalance(3);
  first->setUserData(42);
  EXPECT_EQ(first->state(), 0);
  EXPECT_FALSE(chatMic_->queryAudioOutput(first));
  EXPECT_TRUE(journalLines().empty()) << ::testing::PrintToString(journalLines());

  // Takes the address of the caller's pointer and sets that pointer to null, so the freed handle
  // cannot be reached through it.
  chatMic_->destroyAudioOutput(&first);  // its stream is gone: only the handle is freed
  EXPECT_EQ(first, nullptr);
  EXPECT_TRUE(linesStartingWith(journalLines(), "OutputSide.destroyOutput(").empty());
  // This handle still has its stream, so here destroying the handle also destroys the stream, the
  // only such line since the journal was cleared.
  chatMic_->destroyAudioOutput(&second);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(linesStartingWith(journalLines(), "OutputSide.destroyOutput(").size(), 1u);
  // A pointer that is null and a null address are both accepted and do nothing: the count stays at
  // one.
  audiochatmic::AudioOutputHandle* none = nullptr;
  chatMic_->destroyAudioOutput(&none);
  chatMic_->destroyAudioOutput(nullptr);
  EXPECT_EQ(linesStartingWith(journalLines(), "OutputSide.destroyOutput(").size(), 1u);
}

// The whole journal is compared, so the call must cause this one line and no other. No capture
// stream has been started for it.
TEST_F(ChatMicOperations, ProcessorBGetsBothWordsAsTheyCame) {
  chatMic_->passToProcessorB(7, 4096);
  EXPECT_EQ(journalLines(), (std::vector<std::string>{"ProcessorB.process(7, 4096)"}));
}

// The effect mode is left as a new object has it. In this mode the switch and both effect settings
// go to the capture stream, which therefore has to exist first.
TEST_F(ChatMicOperations, EngineVoiceChangeTakesEffectSettingsInModeZero) {
  chatMic_->startMicOutput(false);
  EngineHooks::instance().clear();
  const std::size_t moduleLogBefore = moduleLogText().size();
  std::vector<std::wstring> traces;
  {
    // Captures only around the switch, in a block of its own, so that the one trace expected below
    // cannot be mixed with traces of the later calls. The lines are copied out before the capture
    // ends.
    DebugOutputCapture capture;
    chatMic_->setVoiceEffectEnabled(true);
    traces = capture.lines();
  }
  EXPECT_TRUE(chatMic_->setVoiceEffect(3));
  // The whole number is passed on as tenths: 15 arrives at the stream as 1.5, after custom voice
  // change has been turned on.
  EXPECT_TRUE(chatMic_->setCustomVoiceEffect(15));
  const auto lines = journalLines();
  EXPECT_TRUE(inOrder(
      lines,
      {"CaptureStream.enableVoiceChange(true)", "CaptureStream.setVoiceChangeEffect(3)",
       "CaptureStream.enableCustomVoiceChange(1)", "CaptureStream.setCustomVoiceChange(1.5)"}))
      << ::testing::PrintToString(lines);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_NE(traces[0].find(L"] ======>>>> pkr-Audio: 设置VQ变音。Enable =1\r\n"),
            std::wstring::npos);
  // The plug-in switch got the inverted flag; with no plug-in loaded it
  // reports so in the module's log.
  EXPECT_FALSE(chatMic_->voiceEffectAdapter().loaded());
  const std::string log = moduleLogText().substr(moduleLogBefore);
  EXPECT_NE(log.find(":error zpVoiceEffectInterFace::SetEnabled hModule = 0x"), std::string::npos);
}

// With mode 1 the plug-in does the voice change and the stream's own one is switched the opposite
// way, so that the two are not on together.
TEST_F(ChatMicOperations, PluginModeLoadsThePluginOnceAndGivesTheStreamTheInvertedFlag) {
  // The plug-in loads only once per process, so this test cannot run if something before it has
  // already loaded it.
  skipIfPluginTaken();
  chatMic_->startMicOutput(false);
  chatMic_->setPluginEffectMode(1);
  EngineHooks::instance().clear();
  std::vector<std::wstring> traces;
  {
    DebugOutputCapture capture;
    chatMic_->setVoiceEffectEnabled(true);
    chatMic_->setVoiceEffectEnabled(false);
    chatMic_->setVoiceEffectEnabled(true);
    traces = capture.lines();
  }
  EXPECT_TRUE(chatMic_->voiceEffectAdapter().loaded());
  EXPECT_TRUE(chatmic::zpVoiceEffectInterFace::pluginLoadMark.load());
  // The running capture stream may journal its blocks meanwhile.
  const auto lines = linesStartingWith(journalLines(), "CaptureStream.");
  // The switches on, off, on reach the stream as false, true, false.
  EXPECT_EQ(lines, (std::vector<std::string>{"CaptureStream.enableVoiceChange(false)",
                                             "CaptureStream.enableVoiceChange(true)",
                                             "CaptureStream.enableVoiceChange(false)"}));
  // One initialisation trace (the first switch-on), three switch traces.
  std::size_t initialised = 0, switched = 0;
  for (const std::wstring& trace : traces) {
    if (trace.find(L" pkr-Audio: ZEPA音频变音初始化 ，m_getInstanceFun=0x") != std::wstring::npos) {
      ++initialised;
      EXPECT_NE(trace.find(L",bRet=1,temp=0x"), std::wstring::npos);
    }
    if (trace.find(L" pkr-Audio: 设置ZEPA变音。Enable =") != std::wstring::npos) ++switched;
  }
  // Three switches but one initialisation: switching off does not unload the plug-in, and the next
  // switch-on uses the one already there.
  EXPECT_EQ(initialised, 1u);
  EXPECT_EQ(switched, 3u);
  // The plug-in's answers come back: echo takes 20 to 1,000 ms.
  EXPECT_TRUE(chatMic_->setVoiceEffect(1));
  // 200 lies within the echo's range and is accepted; 5 is below its lower end of 20 and is
  // refused. The refusal has to come back as the return value.
  EXPECT_TRUE(chatMic_->setCustomVoiceEffect(200));
  EXPECT_FALSE(chatMic_->setCustomVoiceEffect(5));
  // Nothing went to the stream's own voice change.
  EXPECT_TRUE(linesStartingWith(journalLines(), "CaptureStream.setVoiceChangeEffect").empty());

  // A second object cannot load the plug-in again in this process.
  ChatMicPtr other = makeChatMic();
  // The first object still exists and holds the plug-in. The second one stays without it, and
  // setting an effect on it returns false.
  other->setPluginEffectMode(1);
  other->setVoiceEffectEnabled(true);
  EXPECT_FALSE(other->voiceEffectAdapter().loaded());
  EXPECT_FALSE(other->setVoiceEffect(1));
}

}  // namespace
