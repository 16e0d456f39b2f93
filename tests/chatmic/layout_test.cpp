// Runs from a folder of its own, laid out as CHATMIC_LAYOUT says, to show
// where construction looks for the engine library.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace chatmic_test;

[[maybe_unused]] std::wstring inAudioSdk() {
  return programFolder() + L"audiosdk" + platform::kPathSeparator +
         platform::sharedLibraryFileName(L"AudioEngine");
}
[[maybe_unused]] std::wstring besideProgram() {
  return programFolder() + platform::sharedLibraryFileName(L"AudioEngine");
}

#if CHATMIC_LAYOUT == 1
// "audiosdk/" holds the engine; beside the program lies a file that is no
// library: it is never looked at.
TEST(ChatMicEngineSearch, TheAudioSdkFolderComesFirst) {
  ChatMicPtr chatMic = makeChatMic();
  ASSERT_NE(chatMic, nullptr);
  EXPECT_EQ(chatMic->enginePath(), inAudioSdk());
  EXPECT_TRUE(chatMic->hasEngine());
  AudioDeviceList devices;
  EXPECT_TRUE(chatMic->getInputDevices(&devices));
  EXPECT_EQ(devices.size(), 3u);
}
#elif CHATMIC_LAYOUT == 2
// No "audiosdk/": the engine beside the program is taken.
TEST(ChatMicEngineSearch, TheProgramsFolderIsTheFallback) {
  ChatMicPtr chatMic = makeChatMic();
  ASSERT_NE(chatMic, nullptr);
  EXPECT_EQ(chatMic->enginePath(), besideProgram());
  EXPECT_TRUE(chatMic->hasEngine());
  EXPECT_TRUE(chatMic->hasProcessorA());
}
#elif CHATMIC_LAYOUT == 3
// "audiosdk/" holds a file that is no library, a good engine lies beside the
// program: the existing file is chosen, fails to load, and the engine
// beside the program is not tried.
TEST(ChatMicEngineSearch, AnExistingAudioSdkFileIsTheOnlyOneTried) {
  ChatMicPtr chatMic = makeChatMic();
  ASSERT_NE(chatMic, nullptr);
  EXPECT_EQ(chatMic->enginePath(), inAudioSdk());
  EXPECT_FALSE(chatMic->hasEngine());
  EXPECT_FALSE(chatMic->getInputDevices(nullptr));
}
#else
#error "CHATMIC_LAYOUT names no layout"
#endif

}  // namespace
