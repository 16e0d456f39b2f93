// audiohost top against real hosts: audiohost monitor processes, each with
// its own service and sampler, one of them killed; and top's own ending.
// Every process of a test shares an object directory of its own, so that
// the services other programs of the user run stay out of the listing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "tool_run.h"
#include "tool_spawn_posix.h"

namespace audiohost_test {
namespace {

using ::testing::HasSubstr;

// XDG_RUNTIME_DIR for the test's processes: a folder only the user may enter.
std::string privateRuntime(const std::filesystem::path& folder) {
  const auto runtime = folder / "runtime";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  return "XDG_RUNTIME_DIR=" + runtime.string();
}

// Until the monitor printed a line with its context running (the 60 s are a
// hang guard).
bool waitUntilRunning(const std::filesystem::path& out) {
  for (int i = 0; i < 6'000; ++i) {
    if (readFile(out).find("running=yes") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct Host {
  pid_t pid = -1;
  std::string type;
};

TEST(AudiohostTopTest, ListsTheLiveHostsAndNotTheOneThatDied) {
  const auto folder = freshFolder("top-hosts");
  const std::string runtime = privateRuntime(folder);
  std::vector<Host> hosts;
  for (const std::string type : {"1", "2", "3"}) {
    const auto out = folder / ("monitor-" + type);
    const pid_t pid = spawnTool({"monitor", "-t", type, "-c", "5", "-d", "120"}, {runtime}, out,
                                folder / ("err-" + type));
    ASSERT_GT(pid, 0);
    hosts.push_back({pid, type});
    ASSERT_TRUE(waitUntilRunning(out)) << readFile(folder / ("err-" + type));
  }
  ASSERT_EQ(::kill(hosts[2].pid, SIGKILL), 0);
  EXPECT_EQ(waitForTool(hosts[2].pid, std::chrono::seconds(20)), -1);

  const ToolResult top = runTool({"top", "--once"}, {runtime});
  ASSERT_EQ(top.status, 0) << top.err;
  EXPECT_EQ(top.err, "");
  EXPECT_THAT(top.out, ::testing::StartsWith("services=2\n")) << top.out;
  for (const Host& host : {hosts[0], hosts[1]}) {
    SCOPED_TRACE(host.type);
    const std::regex service("(^|\n)host=" + std::to_string(host.pid) + " type=" + host.type +
                             " sampler=[0-9]+ running=yes relaunches=0\n"
                             "  capture context=5 wanted=yes running=yes blocks=[1-9][0-9]* "
                             "lost=0 possibly-lost=0 last-block-ms=[0-9]+\n");
    EXPECT_TRUE(std::regex_search(top.out, service)) << top.out;
  }
  EXPECT_THAT(top.out, ::testing::Not(HasSubstr("host=" + std::to_string(hosts[2].pid) + " ")));

  for (const Host& host : {hosts[0], hosts[1]}) {
    ASSERT_EQ(::kill(host.pid, SIGINT), 0);
    EXPECT_EQ(waitForTool(host.pid, std::chrono::seconds(30)), 0);
  }
  // Once their hosts have ended, nothing is listed.
  EXPECT_EQ(runTool({"top", "--once"}, {runtime}).out, "services=0\n");
}

TEST(AudiohostTopTest, RefreshesUntilCountOrCtrlC) {
  const auto folder = freshFolder("top-refresh");
  const std::string runtime = privateRuntime(folder);
  const ToolResult counted = runTool({"top", "-n", "2"}, {runtime});
  EXPECT_EQ(counted.status, 0) << counted.err;
  EXPECT_EQ(counted.out, "services=0\nservices=0\n");

  const auto out = folder / "stdout";
  const pid_t pid = spawnTool({"top"}, {runtime}, out, folder / "stderr");
  ASSERT_GT(pid, 0);
  // Until its second refresh: it goes on by itself (60 s are a hang guard).
  for (int i = 0; i < 6'000 && readFile(out) != "services=0\nservices=0\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(readFile(out), "services=0\nservices=0\n");
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(waitForTool(pid, std::chrono::seconds(20)), 0) << readFile(folder / "stderr");
  EXPECT_EQ(readFile(folder / "stderr"), "");
}

}  // namespace
}  // namespace audiohost_test
