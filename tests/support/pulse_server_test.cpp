// The tests' own sound server: private, with null sinks that come and go.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/pulse_server.h"

namespace pulse_test {
namespace {

bool holds(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(PulseServer, RunsPrivatelyWithNullSinksThatComeAndGo) {
  PulseServer server({"acm_first"});
  if (!server.available()) GTEST_SKIP() << server.why();
  EXPECT_TRUE(holds(server.sinkNames(), "acm_first"));
  EXPECT_TRUE(holds(server.sourceNames(), "acm_first.monitor"));
  const auto module = server.loadNullSink("acm_second");
  ASSERT_TRUE(module.has_value());
  EXPECT_TRUE(holds(server.sinkNames(), "acm_second"));
  EXPECT_TRUE(server.unloadModule(*module));
  EXPECT_FALSE(holds(server.sinkNames(), "acm_second"));
}

// The reference tells a window in which the server could not run: a tone
// with a gap, and less than the device's rate.
TEST(ReferenceLoop, AWindowWithTheServerStoppedIsNotHeld) {
  PulseServer server({"acm_first"});
  if (!server.available()) GTEST_SKIP() << server.why();
  ReferenceLoop reference(server);
  ASSERT_TRUE(reference.running()) << reference.why();
  reference.beginWindow();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.stopFor(std::chrono::milliseconds(400));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  reference.endWindow();
  const ReferenceLoop::Verdict verdict = reference.verdict();
  EXPECT_FALSE(verdict.held) << verdict.figures;
  EXPECT_NE(verdict.figures.find("longest gap"), std::string::npos) << verdict.figures;
}

}  // namespace
}  // namespace pulse_test
