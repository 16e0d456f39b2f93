// make demo's two parts, the demo host and the tour of audiohost, run as a
// user runs them: each keeps to a folder of its own under the temporary
// folder and leaves the user's data folder (the module's log and settings)
// alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tool_run.h"

namespace audiohost_test {
namespace {

namespace fs = std::filesystem;

// The names directly in `folder`.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(DemoTest, TheDemoAndTheTourLeaveTheUsersFilesAlone) {
  const fs::path folder = freshFolder("demo");
  const fs::path userData = folder / "user-data";
  const fs::path temporary = folder / "tmp";
  fs::create_directories(userData);
  fs::create_directories(temporary);
  const std::vector<std::string> environment = {"XDG_DATA_HOME=" + userData.string(),
                                                "TMPDIR=" + temporary.string()};
  const ToolResult demo = runProgramBeside("audiochatmic-demo", {}, environment);
  ASSERT_EQ(demo.status, 0) << demo.err;
  const std::string tour = "XDG_DATA_HOME='" + userData.string() + "' TMPDIR='" +
                           temporary.string() + "' '" AUDIOHOST_TOUR_SCRIPT "' '" +
                           toolPath().parent_path().string() + "' >'" +
                           (folder / "tour.out").string() + "' 2>&1";
  ASSERT_EQ(std::system(tour.c_str()), 0) << readFile(folder / "tour.out");
  EXPECT_EQ(namesIn(userData), std::vector<std::string>{});
  // One folder each, named for the run.
  const std::vector<std::string> made = namesIn(temporary);
  ASSERT_EQ(made.size(), 2u);
  std::size_t demos = 0;
  std::size_t tours = 0;
  for (const std::string& name : made) {
    demos += name.rfind("audiochatmic-demo-", 0) == 0 ? 1u : 0u;
    tours += name.rfind("audiohost-tour.", 0) == 0 ? 1u : 0u;
  }
  EXPECT_EQ(demos, 1u) << made[0] << " " << made[1];
  EXPECT_EQ(tours, 1u) << made[0] << " " << made[1];
}

}  // namespace
}  // namespace audiohost_test
