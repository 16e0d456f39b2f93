// Runs from a folder of its own whose "audiosdk/" holds an engine library
// without a run path and, beside it, the library it needs: the engine's
// folder is searched first for its dependencies, as the Windows loader does
// for an engine loaded with its altered search path.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace chatmic_test;

TEST(ChatMicEngineDependencies, AnEnginesDependencyBesideItIsFoundThere) {
  ChatMicPtr chatMic = makeChatMic();
  ASSERT_NE(chatMic, nullptr);
  EXPECT_EQ(chatMic->enginePath(), programFolder() + L"audiosdk" + platform::kPathSeparator +
                                       platform::sharedLibraryFileName(L"AudioEngine"));
  EXPECT_TRUE(chatMic->hasEngine());
  EXPECT_FALSE(chatMic->hasProcessorA());  // the bare engine of the dependency
}

}  // namespace
