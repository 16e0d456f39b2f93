// The acquisition service's chat microphone: made by the first init, asked
// for the device lists, released by unInit.
#include <gtest/gtest.h>

#include "acquisition/audio_acquisition.h"
#include "test_support.h"

namespace {

using namespace chatmic_test;

TEST(AcquisitionChatMicLink, ListsTheEnginesThreeDevicesOnlyBetweenInitAndUnInit) {
  ASSERT_TRUE(EngineHooks::instance().usable());
  EngineHooks::instance().restoreDefaults();
  // The journal is emptied here and not again, so the counts below are running totals for the
  // whole test.
  EngineHooks::instance().clear();
  acquisition::kelvAudioAcquisition service(5);
  EXPECT_TRUE(service.enumInputDevices().empty());
  EXPECT_TRUE(service.enumOutputDevices().empty());

  service.init(77);
  service.init(77);  // keeps the first engine
  EXPECT_EQ(countOf(journalLines(), "GetAudioEngine() = Engine"), 1u);

  AudioDeviceList direct;
  {
    // A chat microphone made directly supplies the lists to compare with. It goes at the end of
    // this scope, which adds one engine made and one release to the journal totals below.
    ChatMicPtr chatMic = makeChatMic();
    ASSERT_TRUE(chatMic->getInputDevices(&direct));
  }
  const AudioDeviceList inputs = service.enumInputDevices();
  ASSERT_EQ(inputs.size(), 3u);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(inputs[i].id, direct[i].id);
    EXPECT_EQ(inputs[i].name, direct[i].name);
    EXPECT_EQ(inputs[i].detail, direct[i].detail);
  }
  // Differing entries rule out one device listed three times.
  EXPECT_NE(inputs[0].id, inputs[1].id);
  EXPECT_NE(inputs[1].name, inputs[2].name);
  EXPECT_EQ(service.enumOutputDevices().size(), 3u);

  service.unInit();
  EXPECT_TRUE(service.enumOutputDevices().empty());
  EXPECT_TRUE(service.enumInputDevices().empty());
  EXPECT_EQ(countOf(journalLines(), "Engine.release()"), 2u);  // the service's and ours

  service.init(78);  // a new engine
  EXPECT_EQ(service.enumOutputDevices().size(), 3u);
  // Three engines in all: the service's first, the direct chat microphone's, and the one made by
  // the init after unInit. The repeated init(77) added none.
  EXPECT_EQ(countOf(journalLines(), "GetAudioEngine() = Engine"), 3u);
  service.unInit();
}

}  // namespace
