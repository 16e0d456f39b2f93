// Windows hosts may resolve the entry points by ordinal as well as by name.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/module_library.h"

namespace {

TEST(ModuleExports, OrdinalsOneAndTwoAreTheTwoFactories) {
  auto* module = static_cast<HMODULE>(module_test::loadedModule());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(1))),
            reinterpret_cast<void*>(GetProcAddress(module, "getAudioAcquisition")));
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(2))),
            reinterpret_cast<void*>(GetProcAddress(module, "getAudioChatMic")));
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(3)), nullptr);
}

}  // namespace
