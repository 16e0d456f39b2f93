#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/files/file_system.h"
#include "platform/text/wide_text.h"
#include "support/module_library.h"

namespace {

using module_test::loadedModule;
using module_test::moduleEntry;

TEST(ModuleExports, BothFactoriesResolveByPlainName) {
  ASSERT_NE(loadedModule(), nullptr);
  EXPECT_NE(moduleEntry<GetAudioAcquisitionFunction>("getAudioAcquisition"), nullptr);
  EXPECT_NE(moduleEntry<GetAudioChatMicFunction>("getAudioChatMic"), nullptr);
  // An internal constructor's mangled C++ name must stay hidden; the module exposes its plain
  // entry points, not its classes.
  EXPECT_EQ(platform::findSymbol(loadedModule(), "_ZN11acquisition20kelvAudioAcquisitionC1Ei"),
            nullptr);
}

TEST(AcquisitionRegistry, OneServicePerInstanceTypeForTheLifeOfTheProcess) {
  const auto get = moduleEntry<GetAudioAcquisitionFunction>("getAudioAcquisition");
  ASSERT_NE(get, nullptr);
  auto* zero = get(0);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(get(0), zero);
  EXPECT_NE(get(1), zero);
  // Negative types are ordinary keys: -1 gets a stable service of its own, shared neither with 1
  // nor with INT32_MIN.
  auto* negative = get(-1);
  ASSERT_NE(negative, nullptr);
  EXPECT_EQ(get(-1), negative);
  EXPECT_NE(negative, get(1));
  EXPECT_NE(get(INT32_MIN), negative);
}

// A log that does not exist yet gives an empty string, hence a starting size of 0. Binary mode
// keeps sizes equal to file bytes.
std::string moduleLogText() {
  const wchar_t sep = platform::kPathSeparator;
  const std::wstring path = platform::appDataFolder() + sep + L"orvane" + sep + L"vq" + sep +
                            L"log" + sep + L"vqcast" + sep + L"AudioChatMic.dll.log";
  std::ifstream file(platform::toAnsiCodePage(path), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::size_t countLines(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

TEST(AcquisitionRegistry, FirstCallStartsTheLogOnceAndServicesWriteToIt) {
  const auto get = moduleEntry<GetAudioAcquisitionFunction>("getAudioAcquisition");
  ASSERT_NE(get, nullptr);
  // Process ids are reused between runs (quickly so under Wine): look only at
  // what this process appended.
  const std::size_t before = moduleLogText().size();
  auto* service = get(5);
  get(5);
  get(6);
  service->init(42);
  service->unInit();

  const std::string log = moduleLogText().substr(before);
  // The brackets make the id match whole: 12 does not match a line of process 123.
  const std::string mine = " [" + std::to_string(platform::currentProcessId()) + "] ";
  std::size_t banners = 0, finishes = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(mine) == std::string::npos) continue;
    banners += countLines(line, ":info start...");
    finishes += countLines(line, ":info kelvAudioAcquisition::unInit uninit finish.");
  }
  EXPECT_EQ(banners, 1u);
  EXPECT_EQ(finishes, 1u);
}

}  // namespace
