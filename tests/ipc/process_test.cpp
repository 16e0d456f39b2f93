// The process facility: what the child receives, its handles, termination.
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/named_objects.h"
#include "peer_protocol.h"
#include "platform/process/environment.h"
#include "platform/process/thread.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"
#include "test_support.h"

namespace {

using ipc_test::kGuardMs;
using ipc_test::launchPeer;
using ipc_test::uniqueName;
using platform::kWaitObject0;
using platform::kWaitTimeout;

// Splits the report memory into its lines. The text ends at the first NUL, or at the end of the
// block when there is none, since substr then takes everything. A newline after the last line adds
// no empty entry, so "a\nb\n" gives two.
std::vector<std::string> lines(const std::span<std::byte> bytes) {
  const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<std::string> out;
  std::istringstream stream(text.substr(0, text.find('\0')));
  for (std::string line; std::getline(stream, line);) out.push_back(line);
  return out;
}

TEST(Process, ChildGetsCommandLineFolderAndHostEnvironment) {
  const std::wstring name = uniqueName(L"report");
  // Both events exist under their names before the peer starts, so it cannot signal or wait on
  // something this side has yet to make.
  ipc::NamedEvent ready(name + ipc_test::kReadySuffix);
  ipc::NamedEvent done(name + ipc_test::kDoneSuffix);
  // A folder of its own with a marker file, to recognise it by its contents.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "marker") << "here";
  auto peer = launchPeer(L"report " + name, folder.wstring());
  ASSERT_TRUE(peer);
  EXPECT_NE(peer->processId, 0u);
  // The process handle stands beside the event so that a peer which dies early ends the wait with
  // index 0 and fails the test at once. Only index 1 means the report is ready.
  const platform::Handle handles[] = {peer->process.get(), ready.handle()};
  ASSERT_EQ(platform::waitForMultipleObjects(handles, 2, kGuardMs), kWaitObject0 + 1);
  ipc::SharedMemory memory(name, ipc_test::kReportSize);
  // The lines are copied out before done is set, because the peer stays only until that event.
  const auto report = lines(memory.bytes());
  done.set();
  ASSERT_EQ(report.size(), 4u);
  EXPECT_EQ(report[0], "ipc_peer report " + platform::toUtf8(name));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(report[2]) / "marker")) << report[2];
  const char* home = std::getenv("XDG_DATA_HOME");  // set for every test by the suite
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(report[3], home);
  // The peer must have ended before its folder is removed: it is that process's current folder,
  // which Windows does not let go while the process runs.
  EXPECT_EQ(platform::waitForSingleObject(peer->process.get(), kGuardMs), kWaitObject0);
  std::filesystem::remove_all(folder);
}

// Entries of the child's environment, as the "environment" peer wrote them.
std::vector<std::string> childEnvironment(std::span<const platform::EnvironmentVariable> extra) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / uniqueName(L"environment");
  std::filesystem::create_directories(folder);
  platform::ProcessInformation info;
  std::uint32_t error = 0;
  std::vector<std::string> entries;
  if (platform::createProcess(ipc_test::peerPath(), L"ipc_peer environment", folder.wstring(),
                              extra, info, error)) {
    ipc::KernelHandle process(info.process), thread(info.thread);
    // The file is read only once its writer has ended, so the list cannot be cut short.
    EXPECT_EQ(platform::waitForSingleObject(process.get(), kGuardMs), kWaitObject0);
    std::ifstream file(folder / "environment.txt", std::ios::binary);
    for (std::string line; std::getline(file, line);) entries.push_back(line);
  } else {
    // A failed launch is recorded here and gives an empty list. An ASSERT macro would not compile
    // in a function that returns a value.
    ADD_FAILURE() << "createProcess failed: " << error;
  }
  std::filesystem::remove_all(folder);
  return entries;
}

std::vector<std::string> entriesNamed(const std::vector<std::string>& entries,
                                      const std::string& name) {
  std::vector<std::string> found;
  for (const std::string& entry : entries) {
    // With position 0, rfind matches only at the start of the entry, and the "=" keeps a longer
    // name with the same beginning out. All matches are returned, so a variable that was passed on
    // twice shows up as two entries.
    if (entry.rfind(name + "=", 0) == 0) found.push_back(entry);
  }
  return found;
}

TEST(Process, ExtraEnvironmentIsAddedAndReplacesItsNameOnly) {
  ASSERT_TRUE(platform::setEnvironmentVariable(L"AUDIOCHATMIC_TEST_KEPT", L"kept"));
  ASSERT_TRUE(platform::setEnvironmentVariable(L"AUDIOCHATMIC_TEST_REPLACED", L"host"));
  // One accented letter and two Chinese ones, which take 2 and 3 bytes each in UTF-8: the 7
  // characters must arrive as 12 bytes.
  const std::wstring wide = L"caf\u00e9 \u4e2d\u6587";
  // AUDIOCHATMIC_TEST_REPLACED is listed twice and also set in the host. The child must see one
  // entry, with the last value, "child".
  const platform::EnvironmentVariable extra[] = {{L"AUDIOCHATMIC_TEST_REPLACED", L"first"},
                                                 {L"AUDIOCHATMIC_TEST_ADDED", wide},
                                                 {L"AUDIOCHATMIC_TEST_REPLACED", L"child"}};
  const auto entries = childEnvironment(extra);
  // The baseline is taken while both host variables are still set. The two lists then differ in
  // length by one, AUDIOCHATMIC_TEST_ADDED, as a replaced name adds no entry. The host's variables
  // are reset before the checks, so a failed ASSERT cannot skip that.
  const auto withoutExtra = childEnvironment({});
  static_cast<void>(platform::setEnvironmentVariable(L"AUDIOCHATMIC_TEST_KEPT", L""));
  static_cast<void>(platform::setEnvironmentVariable(L"AUDIOCHATMIC_TEST_REPLACED", L""));

  EXPECT_EQ(entriesNamed(entries, "AUDIOCHATMIC_TEST_KEPT"),
            std::vector<std::string>{"AUDIOCHATMIC_TEST_KEPT=kept"});
  EXPECT_EQ(entriesNamed(entries, "AUDIOCHATMIC_TEST_REPLACED"),
            std::vector<std::string>{"AUDIOCHATMIC_TEST_REPLACED=child"});
  EXPECT_EQ(entriesNamed(entries, "AUDIOCHATMIC_TEST_ADDED"),
            std::vector<std::string>{"AUDIOCHATMIC_TEST_ADDED=" + platform::toUtf8(wide)});
  const char* home = std::getenv(ipc_test::kProbeVariable);
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(entriesNamed(entries, ipc_test::kProbeVariable),
            std::vector<std::string>{std::string(ipc_test::kProbeVariable) + "=" + home});
  // Everything else is the host's, as it is without extra variables.
  EXPECT_EQ(entries.size(), withoutExtra.size() + 1);
  EXPECT_EQ(entriesNamed(withoutExtra, "AUDIOCHATMIC_TEST_REPLACED"),
            std::vector<std::string>{"AUDIOCHATMIC_TEST_REPLACED=host"});
}

TEST(Process, ExtraVariableThatCannotBeWrittenIsRefused) {
  // An empty name, one with "=" and one with a NUL inside. "A=B" with this value would read back
  // as A holding "B=value". The length 3 is needed, as the string would otherwise stop at the NUL
  // and become the valid name "A".
  for (const std::wstring& name :
       {std::wstring(), std::wstring(L"A=B"), std::wstring(L"A\0B", 3)}) {
    const platform::EnvironmentVariable extra[] = {{name, L"value"}};
    platform::ProcessInformation info;
    std::uint32_t error = 0;
    EXPECT_FALSE(
        platform::createProcess(ipc_test::peerPath(), L"ipc_peer exit", L"", extra, info, error));
    EXPECT_NE(error, 0u);
    EXPECT_EQ(info.process, nullptr);
  }
}

TEST(Process, MissingExecutableOrFolderFails) {
  platform::ProcessInformation info;
  std::uint32_t error = 0;
  const std::wstring missing = ipc_test::binaryFolder() + L"/no_such_program.exe";
  EXPECT_FALSE(platform::createProcess(missing, L"no_such_program", L"", info, error));
  EXPECT_EQ(error, 2u);  // ENOENT, ERROR_FILE_NOT_FOUND
  EXPECT_EQ(info.process, nullptr);
  // Reset, so that the code checked below must come from the second call. There the program exists
  // and only the folder is missing.
  error = 0;
  EXPECT_FALSE(platform::createProcess(ipc_test::peerPath(), L"ipc_peer exit",
                                       ipc_test::binaryFolder() + L"/no_such_folder", info, error));
  EXPECT_NE(error, 0u);
  EXPECT_EQ(info.process, nullptr);
}

TEST(Process, EndedChildSignalsProcessAndThreadHandles) {
  auto peer = launchPeer(L"exit");
  ASSERT_TRUE(peer);
  EXPECT_EQ(platform::waitForSingleObject(peer->process.get(), kGuardMs), kWaitObject0);
  EXPECT_EQ(platform::waitForSingleObject(peer->thread.get(), kGuardMs), kWaitObject0);
  // A wait does not use up the signal of an ended process: a second one with no time to wait still
  // succeeds.
  EXPECT_EQ(platform::waitForSingleObject(peer->process.get(), 0), kWaitObject0);  // stays
}

TEST(Process, TerminateEndsALiveChildAndWakesItsWaiterAtOnce) {
  auto peer = launchPeer(L"sleep");
  ASSERT_TRUE(peer);
  ipc::NamedEvent event(uniqueName(L"never"));
  const platform::Handle handles[] = {peer->process.get(), peer->thread.get(), event.handle()};
  // None of the three handles may be signalled while the child lives. The event is never set, so
  // index 2 would be wrong in the later wait too.
  EXPECT_EQ(platform::waitForMultipleObjects(handles, 3, 100), kWaitTimeout);
  // The delay gives the main thread time to be inside its wait when the child is ended. The thread
  // uses peer by reference, so it has to finish before peer goes; its exit code is 0 when the
  // termination succeeded.
  ipc::KernelHandle killer(platform::beginThread([&peer] {
    platform::sleepMs(100);
    return platform::terminateProcess(peer->process.get(), 0) ? 0u : 1u;
  }));
  const std::uint32_t start = platform::tickCount();
  const std::uint32_t woke = platform::waitForMultipleObjects(handles, 3, kGuardMs);
  // The end of the child signals both its process and its thread handle, and either may be noticed
  // first.
  EXPECT_TRUE(woke == kWaitObject0 || woke == kWaitObject0 + 1) << woke;
  EXPECT_LT(ipc_test::elapsedSince(start), 5'000u);
  ASSERT_EQ(platform::waitForSingleObject(killer.get(), kGuardMs), kWaitObject0);
  std::uint32_t code = 1;
  ASSERT_TRUE(platform::threadExitCode(killer.get(), code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(platform::waitForSingleObject(peer->thread.get(), kGuardMs), kWaitObject0);
}

}  // namespace
