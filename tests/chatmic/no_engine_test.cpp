// Runs from a folder of its own that holds the audio utility library but no
// engine library: construction still succeeds and every operation takes its
// no-engine path.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace chatmic_test;

// The factory hands out an object even when no engine can be loaded, so a null pointer is not the
// sign of a missing engine; hasEngine() is. The utility library is checked on its own because its
// loading must not depend on the engine's.
TEST(ChatMicWithoutEngine, ConstructionLoadsTheUtilityLibraryAnyway) {
  ChatMicPtr chatMic = makeChatMic();
  ASSERT_NE(chatMic, nullptr);
  EXPECT_FALSE(chatMic->hasEngine());
  EXPECT_EQ(chatMic->engineLibraryHandle(), nullptr);
  EXPECT_FALSE(chatMic->hasProcessorA());
  EXPECT_TRUE(chatMic->hasUtilLibrary());
  // The path asked for last is the one beside the program.
  EXPECT_EQ(chatMic->enginePath(),
            programFolder() + platform::sharedLibraryFileName(L"AudioEngine"));
}

TEST(ChatMicWithoutEngine, EveryOperationReturnsItsDefaultAndNothingBreaks) {
  ChatMicPtr chatMic = makeChatMic();
  ASSERT_NE(chatMic, nullptr);
  // Declared after chatMic so that it is destroyed first: its destructor disconnects from a signal
  // that belongs to the chat microphone.
  CapturedAudioReceiver receiver(*chatMic);
  // Both logs are read whole and may already hold lines of earlier tests. The lengths taken here
  // let the checks at the end look only at what this test added.
  const std::size_t moduleLogBefore = moduleLogText().size();
  const std::size_t clientLogBefore = clientLogText().size();

  std::string output;
  const std::string pcm(8192 * 3, '\x05');
  chatMic->feedAudio(48000, 2, 0, reinterpret_cast<const std::uint8_t*>(pcm.data()),
                     static_cast<int>(pcm.size()), output);
  EXPECT_TRUE(output.empty());
  // Nothing is held back either: the 24,576 bytes fed were dropped, not kept for a later call.
  EXPECT_EQ(chatMic->feedHeldBytes(), 0);
  chatMic->passToProcessorB(1, 2);
  chatMic->resetFeed();
  // One named entry shows that a failing call leaves the caller's list as it was, where a
  // successful one would replace its contents.
  AudioDeviceList devices(1);
  devices[0].name = L"kept";
  EXPECT_FALSE(chatMic->getInputDevices(&devices));
  EXPECT_FALSE(chatMic->getAudioOutputDevices(&devices));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, L"kept");
  chatMic->setInputDevice(AudioDeviceId{});
  chatMic->setAudioOutputDevice(AudioDeviceId{});
  chatMic->startMicOutput(true);
  chatMic->stopMicOutput(true);
  chatMic->setCaptureOptionM(1);
  chatMic->setCaptureOptionJ(1);
  chatMic->setCaptureOptionsI(1, 2);
  chatMic->setMicrophoneBoostScale(2.0f);
  chatMic->setMicrophoneBoostKind(1);
  chatMic->setMicVolume(50);
  // The 50 set just before is not remembered anywhere, so the getter falls back to 0.
  EXPECT_EQ(chatMic->getMicVolume(), 0);
  chatMic->setAudioOutputVolume(50);
  EXPECT_EQ(chatMic->getAudioOutputVolume(), 0);
  chatMic->setCaptureOptionH(1);
  chatMic->setInputMute(true);
  chatMic->setInputMute(false);
  EXPECT_FALSE(chatMic->isMicOutputStarted());
  chatMic->setCaptureOptionB(1);
  chatMic->captureActionC();
  chatMic->captureActionD();
  EXPECT_FALSE(chatMic->captureQueryE());
  chatMic->captureActionF();
  chatMic->captureActionG();
  chatMic->openAudioOutput();
  EXPECT_FALSE(chatMic->writeAudioOutput(reinterpret_cast<std::uintptr_t>(pcm.data()), pcm.size()));
  chatMic->closeAudioOutput();
  EXPECT_EQ(chatMic->createAudioOutput(), nullptr);
  audiochatmic::AudioOutputHandle* none = nullptr;
  chatMic->destroyAudioOutput(&none);
  chatMic->StartKalaok();
  chatMic->StopKalaok();
  EXPECT_FALSE(chatMic->queryAudioOutput(nullptr));
  chatMic->setVoiceEffectEnabled(true);
  EXPECT_TRUE(chatMic->setVoiceEffect(2));  // mode 0: the (missing) stream's effect
  EXPECT_TRUE(chatMic->setCustomVoiceEffect(15));
  // Mode 1 sends the effect setters to the plug-in, whose absence is reported as false, while mode
  // 0 returned true for the same values.
  chatMic->setPluginEffectMode(1);
  EXPECT_FALSE(chatMic->setVoiceEffect(2));  // no plug-in beside this program
  EXPECT_FALSE(chatMic->setCustomVoiceEffect(15));

  // Captured blocks still reach the receivers, unprocessed.
  chatMic->onCapturedData(reinterpret_cast<const std::uint8_t*>(pcm.data()), 1764);
  // Read without waitFor, so delivery has to be complete by the time onCapturedData returns.
  const auto blocks = receiver.blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(blocks[0].processed.empty());
  EXPECT_EQ(blocks[0].delivered, pcm.substr(0, 1764));

  const std::string moduleLog = moduleLogText().substr(moduleLogBefore);
  // The searched text stops at "0x", which leaves what follows it unchecked. setVoiceEffect ran
  // twice, but only the call in mode 1 may reach the plug-in adapter; a count of 2 for SetEffect
  // would mean that mode 0 went there too.
  EXPECT_EQ(occurrences(moduleLog, ":error AudioChatMic::startMicOutput pAudioEngine=0x"), 1u);
  EXPECT_EQ(occurrences(moduleLog, ":error zpVoiceEffectInterFace::SetEffect hModule = 0x"), 1u);
  EXPECT_EQ(occurrences(moduleLog, ":error zpVoiceEffectInterFace::SetCustomEffect hModule = 0x"),
            1u);
  const std::string clientLog = clientLogText().substr(clientLogBefore);
  EXPECT_EQ(occurrences(clientLog, "AudioChatMic::getMicVolume m_pAudioEngine=0xp\r\n"), 1u);
  EXPECT_EQ(occurrences(clientLog, "AudioChatMic::getAudioOutputVolume m_pAudioOutput=0xp\r\n"),
            1u);
  EXPECT_EQ(occurrences(clientLog, "AudioChatMic::setInputMute bEnableMute=1\r\n"), 1u);
  // No stream: no boost or karaoke lines.
  EXPECT_EQ(clientLog.find("setMicrophoneBoost"), std::string::npos);
  EXPECT_EQ(clientLog.find("Kalaok"), std::string::npos);
}

}  // namespace
