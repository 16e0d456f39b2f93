// The chat microphone's binding to the engine: what construction and release
// call, and in which order, as the engine stand-in's journal shows them.
#include <gtest/gtest.h>

#include <regex>

#include "support/module_library.h"
#include "test_support.h"

namespace {

using namespace chatmic_test;

// "GetAudioEngine() = Engine#3" -> "Engine#3"
std::vector<std::string> enginesMade(const std::vector<std::string>& lines) {
  // Keeps the journal's order, so index 0 is the engine of the object made first. The numbers are
  // there only if the caller passes lines from journalLines(false).
  std::vector<std::string> engines;
  for (const std::string& line : linesStartingWith(lines, "GetAudioEngine() = ")) {
    engines.push_back(line.substr(std::string("GetAudioEngine() = ").size()));
  }
  return engines;
}

TEST(ChatMicBinding, ConstructionPreparesBothSidesBeforeListeningThenMakesBothProcessors) {
  ASSERT_TRUE(EngineHooks::instance().usable());
  // Drops whatever was journaled earlier, so the exact counts below cover this one construction.
  EngineHooks::instance().clear();
  ChatMicPtr chatMic = makeChatMic();
  ASSERT_NE(chatMic, nullptr);
  EXPECT_TRUE(chatMic->hasEngine());
  EXPECT_TRUE(chatMic->hasProcessorA());
  EXPECT_TRUE(chatMic->hasUtilLibrary());
  const auto lines = journalLines();
  EXPECT_TRUE(inOrder(
      lines,
      {"GetAudioEngine() = Engine", "InputSide.prepare()", "InputSide.setListener(listener)",
       "OutputSide.prepare()", "OutputSide.setListener(listener)",
       "Engine.createProcessorA(27) = ProcessorA", "Engine.createProcessorB(27) = ProcessorB"}))
      << ::testing::PrintToString(lines);
  // Being listed in the right order does not rule out a repeat, so the counts check that each side
  // is prepared exactly once.
  EXPECT_EQ(countOf(lines, "InputSide.prepare()"), 1u);
  EXPECT_EQ(countOf(lines, "OutputSide.prepare()"), 1u);
  // Nothing is captured or played until asked.
  EXPECT_TRUE(linesStartingWith(lines, "Engine.createCapture").empty());
  EXPECT_TRUE(linesStartingWith(lines, "OutputSide.createOutput").empty());
}

TEST(ChatMicBinding, TwoObjectsHaveTheirOwnEnginesAndEachReleasesItsOwnOnce) {
  ASSERT_TRUE(EngineHooks::instance().usable());
  // Taken before either object exists. The last check compares against it rather than zero, so
  // engine objects already alive do not matter, while one left over by this test does.
  const int liveBefore = EngineHooks::instance().liveObjects();
  EngineHooks::instance().clear();
  ChatMicPtr first = makeChatMic();
  ChatMicPtr second = makeChatMic();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());
  // The numbered form is needed here: without numbers both engines would read "Engine" and their
  // releases could not be told apart.
  const auto engines = enginesMade(journalLines(false));
  ASSERT_EQ(engines.size(), 2u);
  EXPECT_NE(engines[0], engines[1]);

  // Gives the first object a running capture stream, so that its release has one to stop and let
  // go.
  first->startMicOutput(false);
  first.reset();  // release()
  auto lines = journalLines(false);
  // The second engine's zero matters as much as the first one's one: releasing an object must not
  // touch an engine it does not own.
  EXPECT_EQ(countOf(lines, engines[0] + ".release()"), 1u);
  EXPECT_EQ(countOf(lines, engines[1] + ".release()"), 0u);
  const auto released = linesStartingWith(journalLines(), "CaptureStream.");
  // Must stop the test on failure, because size() is unsigned: with one line, size() - 2 would
  // wrap round to a huge index.
  ASSERT_GE(released.size(), 2u);
  // Only the first object started capturing, so the last two stream lines belong to its release:
  // stop first, then release.
  EXPECT_EQ(released[released.size() - 2], "CaptureStream.stop()");
  EXPECT_EQ(released.back(), "CaptureStream.release()");

  // The second still works on its own engine.
  AudioDeviceList devices;
  EXPECT_TRUE(second->getInputDevices(&devices));
  EXPECT_EQ(devices.size(), 3u);
  second.reset();
  lines = journalLines(false);
  EXPECT_EQ(countOf(lines, engines[1] + ".release()"), 1u);
  const auto unnumbered = journalLines();
  // The journal has not been cleared since before construction, so these are totals for both
  // objects: one release of each processor per object makes 2.
  EXPECT_EQ(countOf(unnumbered, "ProcessorA.release()"), 2u);
  EXPECT_EQ(countOf(unnumbered, "ProcessorB.release()"), 2u);
  EXPECT_EQ(countOf(unnumbered, "GetAudioEngine() = Engine"), 2u);
  EXPECT_EQ(EngineHooks::instance().liveObjects(), liveBefore);
}

// The chat output is the object's own: release ends it while the engine is
// still there, so its stream neither outlives the object nor is left
// unfinished. Output handles are their holders' and are left alone.
TEST(ChatMicBinding, ReleaseEndsAnOpenChatOutputBeforeTheEngine) {
  ASSERT_TRUE(EngineHooks::instance().usable());
  const int liveBefore = EngineHooks::instance().liveObjects();
  ChatMicPtr chatMic = makeChatMic();
  ASSERT_NE(chatMic, nullptr);
  chatMic->openAudioOutput();
  const std::string pcm(4096, '\0');
  ASSERT_TRUE(chatMic->writeAudioOutput(reinterpret_cast<std::uintptr_t>(pcm.data()), pcm.size()));
  audiochatmic::AudioOutputHandle* handle = chatMic->createAudioOutput();
  ASSERT_NE(handle, nullptr);
  EngineHooks::instance().clear();
  audiochatmic::AudioOutputHandle* kept = handle;
  chatMic->destroyAudioOutput(&kept);  // the holder closes its handle first
  // Removes the handle's own destruction from the journal, so the single destroyOutput line
  // expected below can only come from the chat output.
  EngineHooks::instance().clear();
  chatMic.reset();  // release()
  const auto lines = journalLines();
  // The prefix stops at the bracket, so destroying any other output during release would also
  // count and break the 1.
  EXPECT_EQ(linesStartingWith(lines, "OutputSide.destroyOutput(").size(), 1u)
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(inOrder(lines, {"OutputSide.destroyOutput(OutputStream)", "Engine.release()"}))
      << ::testing::PrintToString(lines);
  EXPECT_EQ(EngineHooks::instance().liveObjects(), liveBefore);
}

TEST(ChatMicBinding, EngineIsTakenFromTheAudioSdkFolderBesideTheProgram) {
  ChatMicPtr chatMic = makeChatMic();
  ASSERT_NE(chatMic, nullptr);
  // The folder and "audiosdk" are joined with nothing between them, so programFolder() has to end
  // in a separator.
  EXPECT_EQ(chatMic->enginePath(), programFolder() + L"audiosdk" + platform::kPathSeparator +
                                       platform::sharedLibraryFileName(L"AudioEngine"));
  // The path alone is just text; the handle shows that the engine library was loaded.
  EXPECT_NE(chatMic->engineLibraryHandle(), nullptr);
}

TEST(ChatMicBinding, ModuleExportHandsOutAnEngineBoundObject) {
  const auto get = module_test::moduleEntry<GetAudioChatMicFunction>("getAudioChatMic");
  ASSERT_NE(get, nullptr);
  audiochatmic::IAudioChatMic* first = get();
  audiochatmic::IAudioChatMic* second = get();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  AudioDeviceList devices;
  // Listing devices shows that the exported object reaches an engine, with the same three devices
  // as one made through makeChatMic().
  EXPECT_TRUE(first->getInputDevices(&devices));
  EXPECT_EQ(devices.size(), 3u);
  // These are raw pointers rather than ChatMicPtr, so each object has to be released by hand.
  first->release();
  second->release();
}

TEST(ChatMicListeners, DeviceEventsWriteTheirFixedLinesAndChangeNothing) {
  ASSERT_TRUE(EngineHooks::instance().usable());
  ChatMicPtr chatMic = makeChatMic();
  ASSERT_NE(chatMic, nullptr);
  // An open output and a volume of 40 are set up before the journal is cleared, so a listener that
  // reopened the output or reset the volume would show.
  chatMic->openAudioOutput();
  chatMic->setAudioOutputVolume(40);
  EngineHooks::instance().clear();
  std::vector<std::wstring> lines;
  {
    DebugOutputCapture capture;
    // Index 99 gives an empty second list; the line is written all the same.
    EXPECT_EQ(EngineHooks::instance().trigger(audioengine::kDeviceAdded, 99), 1);
    EXPECT_EQ(EngineHooks::instance().trigger(audioengine::kDeviceRemoved, 0), 1);
    EXPECT_EQ(EngineHooks::instance().trigger(audioengine::kOutputChange, 1), 1);
    lines = capture.lines();
  }
  // Compares the whole list, so an extra line, a missing one or a different order fails, not just
  // a wrong text.
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"pkr:======OnAudioDeviceAdded=========",
                                              L"pkr:======OnAudioDeviceRemoved=========",
                                              L"pkr:======OnAudioOutputDeviceChange========="}));
  // Nothing is re-read, reselected or reopened.
  EXPECT_TRUE(journalLines().empty()) << ::testing::PrintToString(journalLines());
  EXPECT_EQ(chatMic->getAudioOutputVolume(), 40);
  // Closed only after the journal check, which would otherwise see the calls made by closing.
  chatMic->closeAudioOutput();
}

}  // namespace
