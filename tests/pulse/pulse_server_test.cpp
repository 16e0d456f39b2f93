// The tests' own sound server: private, with null sinks that come and go.
#include <gtest/gtest.h>

#include <algorithm>

#include "pulse_server.h"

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

}  // namespace
}  // namespace pulse_test
