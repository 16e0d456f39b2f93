// Linux only: where the objects live and who may touch them. Windows keeps
// its named objects in the kernel's session namespace, with no files, modes
// or owners of ours to check.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "ipc/named_objects.h"
#include "peer_protocol.h"
#include "platform/objects/kernel_objects.h"
#include "platform/objects/object_directory_linux.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using ipc::NamedEvent;
using ipc::NamedMutex;
using ipc::SharedMemory;
using ipc_test::uniqueName;
using platform::kWaitObject0;
using platform::kWaitTimeout;

// Only root (or CAP_CHOWN) may give a file to another uid, so the tests that chown to this one
// depend on such rights. The fallback test also takes the four uids above it, 4322 to 4325.
constexpr uid_t kStranger = 4321;  // a uid that owns nothing here

// Asks the library for the path instead of building it here. The answer follows XDG_RUNTIME_DIR at
// the time of the call, which the tests that change the variable midway rely on. Only the path is
// wanted, so the descriptor is closed at once.
std::string objectDirectory() {
  std::string path;
  const int fd = platform::posix::openObjectDirectory(&path);
  if (fd >= 0) ::close(fd);
  return path;
}

// The prefix gives the kind: "mem.", "evt." or "mtx.". The directory is looked up again on each
// call, so a path is good only while the environment stays as it was.
std::string fileOf(const char* prefix, const std::wstring& name) {
  return objectDirectory() + "/" + prefix + platform::toUtf8(name);
}

// Runs the test body with XDG_RUNTIME_DIR pointing at a fresh folder of
// ours, then restores the environment.
class PrivateRuntimeDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, hence a writable array and not a literal. It
    // makes the folder with mode 0700, which a runtime directory must have to be accepted.
    char pattern[] = "/tmp/acm-xdg-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    // Copied into saved_ before setenv, which may invalidate the pointer. hadOld_ keeps an unset
    // variable apart from one set to an empty value, so that TearDown can restore either.
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old != nullptr) saved_ = old;
    hadOld_ = old != nullptr;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) {
      ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    // The error_code overload does not throw. remove_all deletes a symbolic link itself and not
    // what it points to, so links planted by a test lead nowhere outside this folder.
    std::error_code ignored;
    fs::remove_all(runtime_, ignored);
  }
  std::string runtime_;
  std::string saved_;
  bool hadOld_ = false;
};

TEST(ObjectFiles, EachObjectIsAPrivateFileNamedAfterIt) {
  const std::wstring name = uniqueName(L"Files.x-y");
  // 13 is no multiple of a page or word, so the size check below would notice any rounding of the
  // file.
  SharedMemory memory(name, 13);
  NamedEvent event(name);  // one namespace: another kind may not take it...
  EXPECT_EQ(event.handle(), nullptr);
  NamedEvent ownEvent(name + L"Signal");
  NamedMutex mutex(name + L"Lock");
  struct stat status {};
  // lstat, here and below, describes the entry itself: a symbolic link in place of the directory
  // or a file would show up as a link instead of passing as its target.
  const std::string directory = objectDirectory();
  ASSERT_EQ(::lstat(directory.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(status.st_uid, ::geteuid());
  // The type tells how each kind is stored: memory and mutex are regular files, an event is a
  // FIFO, whose size reads 0. A mutex file is 64 bytes long, a size that
  // LiveObjectWithWrongContentsIsRefused uses again.
  const struct {
    std::string path;
    mode_t type;
    off_t size;
  } expected[] = {{fileOf("mem.", name), S_IFREG, 13},
                  {fileOf("evt.", name + L"Signal"), S_IFIFO, 0},
                  {fileOf("mtx.", name + L"Lock"), S_IFREG, 64}};
  for (const auto& file : expected) {
    ASSERT_EQ(::lstat(file.path.c_str(), &status), 0) << file.path;
    EXPECT_EQ(status.st_mode & S_IFMT, file.type) << file.path;
    EXPECT_EQ(status.st_mode & 0777, 0600u) << file.path;
    EXPECT_EQ(status.st_uid, ::geteuid()) << file.path;
    EXPECT_EQ(status.st_size, file.size) << file.path;
  }
}

TEST(ObjectFiles, LastCloseRemovesTheFile) {
  const std::wstring name = uniqueName(L"last");
  const std::string path = fileOf("evt.", name);
  // Two handles on one name within one process count as two users: closing the first must leave
  // the file, and only closing the second takes it away.
  auto first = std::make_unique<NamedEvent>(name);
  auto second = std::make_unique<NamedEvent>(name);
  first.reset();
  EXPECT_TRUE(fs::exists(path));
  second.reset();
  EXPECT_FALSE(fs::exists(path));
}

TEST(ObjectFiles, ExistingSmallerMappingIsRefusedToTheByte) {
  const std::wstring name = uniqueName(L"exact");
  // Stays open for the whole test. The objects below are temporaries that end with their
  // statement, so this one alone fixes the size at 13 bytes.
  SharedMemory response(name, 13);
  ASSERT_NE(response.view(), nullptr);
  // 14 bytes would fit in the same memory page as 13, so a check that counted whole pages would
  // let this through. Asking for the same size or less, as with 13 and 1 below, succeeds.
  EXPECT_EQ(SharedMemory(name, 14).view(), nullptr);
  EXPECT_EQ(SharedMemory(name, 32).view(), nullptr);
  EXPECT_NE(SharedMemory(name, 13).view(), nullptr);
  EXPECT_NE(SharedMemory(name, 1).view(), nullptr);
}

TEST(ObjectFiles, MutexInAWaitOnSeveralObjectsFails) {
  // Linux has no descriptor to poll a mutex by; it is waited on alone.
  NamedMutex mutex(uniqueName(L"multi"));
  NamedEvent event(uniqueName(L"multi"));
  // The mutex comes second so that &handles[1] with a count of 1 is a wait on it alone. That wait
  // takes the mutex, which is why the release afterwards must succeed on this thread.
  const platform::Handle handles[] = {event.handle(), mutex.handle()};
  EXPECT_EQ(platform::waitForMultipleObjects(handles, 2, 0), platform::kWaitFailed);
  EXPECT_EQ(platform::waitForMultipleObjects(&handles[1], 1, 0), kWaitObject0);
  EXPECT_TRUE(platform::releaseMutex(mutex.handle()));
}

TEST(ObjectFiles, LiveObjectWithWrongContentsIsRefused) {
  // A mutex file that some live process holds but that is not a mutex of
  // this layout (wrong size, wrong magic) is refused, not reinitialised.
  const std::wstring name = uniqueName(L"badmutex");
  const std::string path = fileOf("mtx.", name);
  // 10 bytes fails on the size. 64 bytes is the length of a real mutex file, so there only the
  // zeroed contents can give it away.
  for (const off_t size : {off_t{10}, off_t{64}}) {
    // Made as a peer makes objects: under the namespace lock, then held.
    const int guard = ::open((objectDirectory() + "/.lock").c_str(), O_RDWR);
    // There is no O_CREAT, so the lock file must already exist. The lock is kept until fd has its
    // own shared lock; otherwise a peer could find the new file held by nobody and take it for a
    // leftover.
    ASSERT_GE(guard, 0);
    ASSERT_EQ(::flock(guard, LOCK_EX), 0);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);  // all zero: no magic
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);   // as a live peer holds it
    ::close(guard);
    // Tried while fd still holds its shared lock, so the file counts as in use. Closing fd and
    // unlinking afterwards lets the second size start with O_EXCL on a free name.
    EXPECT_EQ(NamedMutex(name).handle(), nullptr) << size;
    ::close(fd);
    ::unlink(path.c_str());
  }
}

TEST(ObjectFiles, TimedWaitKeepsItsDeadlineThroughSignals) {
  struct sigaction action {};
  // An empty handler is enough, but there must be one: the default action of SIGUSR1 would end the
  // test process.
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: every signal interrupts the wait
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  NamedEvent event(uniqueName(L"eintr"));
  std::uint32_t result = 0;
  std::uint32_t elapsed = 0;
  std::atomic<bool> finished{false};
  // result and elapsed are plain variables: the waiter writes them before it sets finished, and
  // they are read only after the join.
  std::thread waiter([&] {
    const std::uint32_t start = platform::tickCount();
    result = platform::waitForSingleObject(event.handle(), 300);
    elapsed = ipc_test::elapsedSince(start);
    finished = true;
  });
  // A signal about every 5 ms interrupts the 300 ms wait dozens of times. A wait that began its
  // full time again after each one would never end, as this loop stops only when the waiter has
  // finished. The thread is not joined yet, so its handle stays valid for pthread_kill even if it
  // has just returned.
  while (!finished.load()) {
    ::pthread_kill(waiter.native_handle(), SIGUSR1);
    platform::sleepMs(5);
  }
  waiter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(result, kWaitTimeout);  // not success, not failure
  // Allows 10 ms below the 300 asked for, for the coarseness of the clock.
  EXPECT_GE(elapsed, 290u);
  EXPECT_LT(elapsed, 1000u);  // the time already waited counts
}

TEST_F(PrivateRuntimeDirectory, ObjectsLiveBelowXdgRuntimeDir) {
  const std::wstring name = uniqueName(L"xdg");
  NamedEvent event(name);
  ASSERT_NE(event.handle(), nullptr);
  EXPECT_EQ(objectDirectory(), runtime_ + "/audiochatmic");
  EXPECT_TRUE(fs::exists(runtime_ + "/audiochatmic/evt." + platform::toUtf8(name)));
}

TEST_F(PrivateRuntimeDirectory, UntrustworthyXdgRuntimeDirIsPassedOver) {
  ASSERT_EQ(::chmod(runtime_.c_str(), 0755), 0);  // readable by others: not a runtime dir
  EXPECT_EQ(objectDirectory(), "/dev/shm/audiochatmic-" + std::to_string(::geteuid()));
  // Back to 0700 first, so that the foreign owner set next is the only thing wrong with the
  // folder.
  ASSERT_EQ(::chmod(runtime_.c_str(), 0700), 0);
  ASSERT_EQ(::chown(runtime_.c_str(), kStranger, kStranger), 0);
  EXPECT_EQ(objectDirectory(), "/dev/shm/audiochatmic-" + std::to_string(::geteuid()));
}

TEST_F(PrivateRuntimeDirectory, SquattedOrLooseDirectoryIsRefused) {
  const std::string ours = runtime_ + "/audiochatmic";
  const std::string elsewhere = runtime_ + "/elsewhere";
  // Each entry spoils one thing: the owner, access for everyone, a mere search bit for the group,
  // and a link in place of the directory. The link leads to a proper 0700 folder of ours, so it is
  // refused for being a link. The modes are set with chmod because mkdir's are cut by the umask.
  const std::function<void()> squats[] = {
      [&] { ::mkdir(ours.c_str(), 0700), ::chown(ours.c_str(), kStranger, kStranger); },
      [&] { ::mkdir(ours.c_str(), 0700), ::chmod(ours.c_str(), 0777); },
      [&] { ::mkdir(ours.c_str(), 0700), ::chmod(ours.c_str(), 0710); },
      [&] { ::mkdir(elsewhere.c_str(), 0700), ::symlink(elsewhere.c_str(), ours.c_str()); },
  };
  for (std::size_t i = 0; i < std::size(squats); ++i) {
    squats[i]();
    EXPECT_EQ(NamedEvent(uniqueName(L"squat")).handle(), nullptr) << i;
    EXPECT_EQ(SharedMemory(uniqueName(L"squat"), 8).mapping(), nullptr) << i;
    EXPECT_TRUE(fs::exists(fs::symlink_status(ours))) << i;  // left as found
    std::error_code ignored;
    // Cleared for the next round, where mkdir or symlink would otherwise fail on the existing
    // entry. The link and its target are removed separately.
    fs::remove_all(ours, ignored);
    fs::remove_all(elsewhere, ignored);
  }
  // With the squats gone the same process can make objects again, so an earlier refusal does not
  // stick.
  EXPECT_NE(NamedEvent(uniqueName(L"clean")).handle(), nullptr);
}

TEST_F(PrivateRuntimeDirectory, SquattedObjectFilesAreRefusedAndLeftAlone) {
  ASSERT_NE(NamedEvent(uniqueName(L"dir")).handle(), nullptr);  // makes the directory
  const std::string dir = runtime_ + "/audiochatmic/";
  const std::wstring name = uniqueName(L"squatted");
  const std::string file = platform::toUtf8(name);
  struct Squat {
    const char* what;
    std::function<void(const std::string&)> make;
    std::function<bool()> open;
  };
  // make plants an entry at the given path, and open reports whether an object of the matching
  // kind could still be had. The symbolic link dangles on purpose: an open with O_CREAT that
  // followed it would create runtime_/target, which the loop looks for.
  const Squat squats[] = {
      {"FIFO of another owner",
       [](const std::string& p) { ::mkfifo(p.c_str(), 0600), ::chown(p.c_str(), kStranger, 0); },
       [&] { return NamedEvent(name).handle() != nullptr; }},
      {"event readable by the group",
       [](const std::string& p) { ::mkfifo(p.c_str(), 0600), ::chmod(p.c_str(), 0640); },
       [&] { return NamedEvent(name).handle() != nullptr; }},
      {"memory of another owner",
       [](const std::string& p) {
         ::close(::open(p.c_str(), O_CREAT | O_RDWR, 0600)), ::chown(p.c_str(), kStranger, 0);
       },
       [&] { return SharedMemory(name, 8).mapping() != nullptr; }},
      {"memory writable by others",
       [](const std::string& p) {
         ::close(::open(p.c_str(), O_CREAT | O_RDWR, 0600)), ::chmod(p.c_str(), 0606);
       },
       [&] { return SharedMemory(name, 8).mapping() != nullptr; }},
      {"memory as a symbolic link",
       [&](const std::string& p) { ::symlink((runtime_ + "/target").c_str(), p.c_str()); },
       [&] { return SharedMemory(name, 8).mapping() != nullptr; }},
      {"mutex of another owner",
       [](const std::string& p) {
         ::close(::open(p.c_str(), O_CREAT | O_RDWR, 0600)), ::chown(p.c_str(), kStranger, 0);
       },
       [&] { return NamedMutex(name).handle() != nullptr; }},
      {"event where a FIFO should be a file",
       [](const std::string& p) { ::mkfifo(p.c_str(), 0600); },
       [&] { return NamedMutex(name).handle() != nullptr; }},
  };
  // Goes with squats by index: the prefix at i must be that of the kind squats[i].open asks for. A
  // new squat needs its prefix at the same place, or the loop reads past this array.
  const char* prefixes[] = {"evt.", "evt.", "mem.", "mem.", "mem.", "mtx.", "mtx."};
  for (std::size_t i = 0; i < std::size(squats); ++i) {
    const std::string path = dir + prefixes[i] + file;
    squats[i].make(path);
    // Proves that the squat was really planted, as the results of the calls in make are not looked
    // at. symlink_status is needed for the dangling link, which a plain exists would call missing.
    ASSERT_TRUE(fs::exists(fs::symlink_status(path))) << squats[i].what;
    EXPECT_FALSE(squats[i].open()) << squats[i].what;
    EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << squats[i].what;
    EXPECT_FALSE(fs::exists(runtime_ + "/target")) << squats[i].what;
    ::unlink(path.c_str());
  }
  // The last squat is unlinked by now, so the same name must be usable again.
  EXPECT_TRUE(NamedMutex(name).handle() != nullptr);
}

// The value of XDG_RUNTIME_DIR is taken without its trailing slashes and
// then opened without following a link: "x/" with x a link is refused like
// "x" (a trailing slash would make the system follow it), so every peer that
// checks the value for a link makes the same choice.
TEST_F(PrivateRuntimeDirectory, TrailingSlashesDoNotHideALink) {
  const std::string real = runtime_ + "/real";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(real.c_str(), (runtime_ + "/x").c_str()), 0);
  const std::string fallback = "/dev/shm/audiochatmic-" + std::to_string(::geteuid());
  // The first three all come down to "x", a link, and give the fallback. The last two come down to
  // the real folder and are accepted, with exactly one slash before the subfolder: "real///" gives
  // "real/audiochatmic".
  const std::pair<std::string, std::string> cases[] = {
      {runtime_ + "/x/", fallback},
      {runtime_ + "/x//", fallback},
      {runtime_ + "/x", fallback},
      {real + "/", real + "/audiochatmic"},
      {real + "///", real + "/audiochatmic"},
  };
  for (const auto& [value, expected] : cases) {
    ::setenv("XDG_RUNTIME_DIR", value.c_str(), 1);
    EXPECT_EQ(objectDirectory(), expected) << value;
  }
  EXPECT_FALSE(fs::exists(real + "/audiochatmic/evt.x")) << "nothing made through the link";
}

// One namespace for the three kinds: a file of the wrong type (or of
// another owner) under any kind's prefix is refused and left alone, also by
// the sweep and by a create-or-open of another kind, and it keeps the name
// taken for every kind.
TEST_F(PrivateRuntimeDirectory, FilesOfTheWrongTypeAreLeftAloneAndKeepTheirName) {
  ASSERT_NE(NamedEvent(uniqueName(L"dir")).handle(), nullptr);  // makes the directory
  const std::string dir = runtime_ + "/audiochatmic/";
  struct Planted {
    const char* file;  // prefix and name
    std::function<void(const std::string&)> make;
  };
  const std::wstring regularEvent = uniqueName(L"regularEvent");
  const std::wstring folderMemory = uniqueName(L"folderMemory");
  const std::wstring fifoMutex = uniqueName(L"fifoMutex");
  const auto regular = [](const std::string& p) {
    ::close(::open(p.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
  };
  // Each entry has the right prefix but the wrong type: a regular file as event, a folder as
  // memory, a FIFO as mutex.
  const std::pair<std::string, std::function<void(const std::string&)>> planted[] = {
      {"evt." + platform::toUtf8(regularEvent), regular},
      {"mem." + platform::toUtf8(folderMemory),
       [](const std::string& p) { ::mkdir(p.c_str(), 0700); }},
      {"mtx." + platform::toUtf8(fifoMutex),
       [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }},
  };
  for (const auto& [file, make] : planted) make(dir + file);
  // Nobody holds a lock on the planted entries, so to the sweep they could look like leftovers.
  // The check at the end covers both this call and the refused opens.
  platform::posix::sweepStaleObjects();
  // Three names times three kinds make nine attempts, and all must fail: the entry planted for one
  // kind blocks the name for the other two as well.
  for (const std::wstring& name : {regularEvent, folderMemory, fifoMutex}) {
    SCOPED_TRACE(platform::toUtf8(name));
    EXPECT_EQ(SharedMemory(name, 8).mapping(), nullptr);
    EXPECT_EQ(NamedEvent(name).handle(), nullptr);
    EXPECT_EQ(NamedMutex(name).handle(), nullptr);
  }
  for (const auto& [file, make] : planted) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir + file))) << file << " was removed";
  }
}

// The reporter lambda captures nothing, so it reaches its list through this function.
std::vector<std::wstring>& reportedProblems() {
  static std::vector<std::wstring> problems;
  return problems;
}

// An object directory that cannot be used makes every object null; what is
// wrong with it is told once per problem, naming the directory.
TEST_F(PrivateRuntimeDirectory, AnUnusableDirectoryIsReportedOncePerProblem) {
  reportedProblems().clear();
  platform::setObjectProblemReporter(
      [](const std::wstring& text) { reportedProblems().push_back(text); });
  const std::string ours = runtime_ + "/audiochatmic";
  const std::string elsewhere = runtime_ + "/elsewhere";
  const std::string owner = "owned by uid " + std::to_string(kStranger);
  const std::pair<std::function<void()>, std::string> squats[] = {
      {[&] { ::mkdir(ours.c_str(), 0700), ::chown(ours.c_str(), kStranger, kStranger); }, owner},
      {[&] { ::mkdir(ours.c_str(), 0700), ::chmod(ours.c_str(), 0750); }, "has mode 0750"},
      {[&] { ::mkdir(elsewhere.c_str(), 0700), ::symlink(elsewhere.c_str(), ours.c_str()); },
       "is a symbolic link"},
      {[&] { ::close(::open(ours.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)); },
       "cannot be opened"},
  };
  for (const auto& [squat, problem] : squats) {
    squat();
    // Emptied after each squat, so the count below covers one problem only. The path is the same
    // in every round, yet each new problem must be told again.
    reportedProblems().clear();
    // Three failures, but the list must end up with a single report.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(NamedEvent(uniqueName(L"squat")).handle(), nullptr);
    ASSERT_EQ(reportedProblems().size(), 1u) << problem;
    const std::string text = platform::toUtf8(reportedProblems()[0]);
    // rfind with position 0 can match only at the start, so this checks that the text begins with
    // the directory's path.
    EXPECT_EQ(text.rfind("object directory " + ours + " ", 0), 0u) << text;
    EXPECT_NE(text.find(problem), std::string::npos) << text;
    std::error_code ignored;
    fs::remove_all(ours, ignored);
    fs::remove_all(elsewhere, ignored);
  }
  // Takes the reporter out again, so that later tests do not add to this list.
  platform::setObjectProblemReporter(nullptr);
}

// A process stopped while it holds the directory's namespace lock (in a
// debugger, or SIGSTOP in the middle of an open) costs another process's
// open the lock's limit, not as long as it stays stopped: the open fails
// with its line, and works again once the holder is gone.
TEST_F(PrivateRuntimeDirectory, AStoppedHolderOfTheNamespaceLockDelaysAnOpenByItsLimitOnly) {
  const std::string lockPath = objectDirectory() + "/.lock";
  reportedProblems().clear();
  platform::setObjectProblemReporter(
      [](const std::wstring& text) { reportedProblems().push_back(text); });
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    if (::write(ready[1], "x", 1) != 1) ::_exit(1);
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  // Hang guard: without a limit the open would wait until the holder ends.
  std::atomic<bool> opened{false};
  std::thread guard([&opened, holder] {
    const std::uint32_t since = platform::tickCount();
    while (!opened.load() &&
           platform::tickCount() - since < platform::posix::kNamespaceLockWaitMs + 6'000) {
      platform::sleepMs(20);
    }
    ::kill(holder, SIGKILL);
  });
  const std::uint32_t started = platform::tickCount();
  const SharedMemory blocked(uniqueName(L"held"), 64);
  const std::uint32_t took = platform::tickCount() - started;
  opened.store(true);
  int status = 0;
  ::waitpid(holder, &status, 0);
  guard.join();
  platform::setObjectProblemReporter(nullptr);

  EXPECT_EQ(blocked.view(), nullptr);
  EXPECT_GE(took, platform::posix::kNamespaceLockWaitMs - 50);
  // A loaded machine may add to the limit, never a stopped holder's time.
  EXPECT_LT(took, platform::posix::kNamespaceLockWaitMs + 3'000);
  ASSERT_FALSE(reportedProblems().empty());
  EXPECT_NE(platform::toUtf8(reportedProblems().back()).find("object directory lock held"),
            std::string::npos);
  const SharedMemory afterwards(uniqueName(L"free"), 64);
  EXPECT_NE(afterwards.view(), nullptr);
}

// The /dev/shm fallback as seen by other users: a child process that takes
// another uid finds its directory squatted by us (root) and must refuse it.
TEST(ObjectFiles, SquattedFallbackDirectoryIsRefused) {
  struct Case {
    uid_t uid;
    std::function<void(const std::string&)> squat;  // empty: nobody squats
    bool usable;
  };
  // A uid for each case means a directory for each case. The second squat belongs to the user
  // running the test, the third has the right owner but mode 0777, and the fourth is a link to a
  // folder the child does own.
  const Case cases[] = {
      {kStranger + 1, nullptr, true},
      {kStranger + 2, [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, false},
      {kStranger + 3,
       [](const std::string& p) {
         ::mkdir(p.c_str(), 0700), ::chown(p.c_str(), kStranger + 3, 0), ::chmod(p.c_str(), 0777);
       },
       false},
      {kStranger + 4,
       [](const std::string& p) {
         const std::string target = p + "-target";
         ::mkdir(target.c_str(), 0700), ::chown(target.c_str(), kStranger + 4, 0);
         ::symlink(target.c_str(), p.c_str());
       },
       false},
  };
  for (const Case& c : cases) {
    const std::string path = "/dev/shm/audiochatmic-" + std::to_string(c.uid);
    std::error_code ignored;
    // Leftovers of an interrupted run would spoil the case, so both paths are cleared before as
    // well as after.
    fs::remove_all(path, ignored);
    fs::remove_all(path + "-target", ignored);
    if (c.squat) c.squat(path);
    // The change of uid cannot be undone, so it happens in a child and the test itself keeps its
    // rights.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::unsetenv("XDG_RUNTIME_DIR");
      // The group goes first: once the uid is given up, the right to change the gid is gone. Exit
      // code 2 matches neither expected result, so a failed switch cannot pass for a refusal.
      if (::setresgid(c.uid, c.uid, c.uid) != 0 || ::setresuid(c.uid, c.uid, c.uid) != 0) {
        ::_exit(2);
      }
      // A fixed name will do, since each uid has a directory of its own.
      const platform::Handle event = platform::createEvent(L"fallback");
      ::_exit(event != nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.usable ? 0 : 1) << c.uid;
    struct stat made {};
    if (c.usable) {
      // Looked at after the child has ended: the directory outlives its objects and belongs to the
      // child's uid.
      ASSERT_EQ(::lstat(path.c_str(), &made), 0);
      EXPECT_EQ(made.st_uid, c.uid);
      EXPECT_EQ(made.st_mode & 0777, 0700u);
    }
    fs::remove_all(path, ignored);
    fs::remove_all(path + "-target", ignored);
  }
}

TEST(ObjectFiles, PeersKilledAHundredTimesLeaveNothingOnceTheirHostEnded) {
  const std::wstring tag = uniqueName(L"pile");
  // Made before the launch and held to the end, so the signal is still there to read after the
  // host has gone.
  NamedEvent ready(tag + ipc_test::kReadySuffix);
  auto host = ipc_test::launchPeer(L"kill-loop " + tag + L" 100");
  ASSERT_TRUE(host);
  ASSERT_EQ(platform::waitForSingleObject(host->process.get(), 100'000), kWaitObject0);
  // No waiting: the host has ended, so the event is either set by now or never will be.
  ASSERT_EQ(platform::waitForSingleObject(ready.handle(), 0), kWaitObject0);  // all 100 went well
  const std::string ourTag = platform::toUtf8(tag);
  // The tag holds our process id and a counter, so other objects in the shared directory do not
  // match. The name skipped below has to agree with kReadySuffix.
  for (const auto& entry : fs::directory_iterator(objectDirectory())) {
    const std::string file = entry.path().filename().string();
    if (file == "evt." + ourTag + "_ready") continue;  // ours, still open
    EXPECT_EQ(file.find(ourTag), std::string::npos) << entry.path();
  }
}

}  // namespace
