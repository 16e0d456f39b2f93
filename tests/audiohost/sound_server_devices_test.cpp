// audiohost against a private PulseAudio server on both platforms (under
// Wine through its WASAPI): what `devices --sampler` lists is what
// `play --device` takes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "support/pulse_server.h"
#include "tool_run.h"
#include "wav_io.h"

namespace audiohost_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The value column of the sampler's sink line for the server's sink `name`:
// the sink's name on Linux, its description under Wine (where the value is
// the endpoint's id).
std::optional<std::string> listedSinkValue(const std::string& listing, const std::string& name) {
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string side;
    std::string value;
    std::string description;
    if (!std::getline(fields, side, '\t') || side != "sink" || !std::getline(fields, value, '\t') ||
        !std::getline(fields, description)) {
      continue;
    }
    if (value == name || description == name) return value;
  }
  return std::nullopt;
}

TEST(AudiohostServerDevicesTest, TheSamplerListsTheServersSinkAndPlaysToIt) {
  pulse_test::PulseServer server({"audiohost_listed"});
  if (!server.available()) GTEST_SKIP() << server.why();
  const ToolResult listed = runTool({"devices", "--sampler", "--output"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const std::optional<std::string> value =
      listedSinkValue(listed.out, pulse_test::PulseServer::sinkDevice("audiohost_listed"));
  ASSERT_TRUE(value) << listed.out;
  EXPECT_THAT(listed.out, Not(HasSubstr("stand-in")));

  const fs::path tone = freshFolder("server-devices") / "silence.wav";
  {
    auto writer = audiohost::createWavWriter(tone, 44'100, 2);
    writer->write(std::vector<std::int16_t>(2 * 4'410));
    writer->finish();
  }
  const ToolResult played = runTool({"play", tone.string(), "-v", "--device", *value});
  ASSERT_EQ(played.status, 0) << played.err;
  EXPECT_THAT(played.err, HasSubstr("sink pulse:" + *value));
}

}  // namespace
}  // namespace audiohost_test
