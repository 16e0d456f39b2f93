// Linux only: how a child starts (argv[0], no shell, no PATH), that it is
// always reaped whatever the host does with SIGCHLD, and the watch that is
// used where pidfds are refused. None of this exists on Windows.
#include <dirent.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ipc/named_objects.h"
#include "peer_protocol.h"
#include "platform/process/process.h"
#include "platform/text/wide_text.h"
#include "platform/time/clock.h"
#include "test_support.h"

namespace {

using ipc_test::kGuardMs;
using ipc_test::launchPeer;
using ipc_test::uniqueName;
using platform::kWaitObject0;

// Children of this process that are zombies now.
int zombieChildren() {
  int zombies = 0;
  DIR* proc = ::opendir("/proc");
  while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold spaces, so read after the last ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && state == 'Z') ++zombies;
  }
  if (proc) ::closedir(proc);
  return zombies;
}

// Zombies are collected by the reaper thread a moment after a child ends.
bool noZombieWithin(std::uint32_t ms) {
  const std::uint32_t start = platform::tickCount();
  while (zombieChildren() != 0) {
    if (ipc_test::elapsedSince(start) > ms) return false;
    platform::sleepMs(5);
  }
  return true;
}

TEST(ProcessPosix, CommandLineIsArgvZeroAsIsWithoutShellOrPath) {
  const std::wstring name = uniqueName(L"argv");
  ipc::NamedEvent ready(name + ipc_test::kReadySuffix);
  ipc::NamedEvent done(name + ipc_test::kDoneSuffix);
  const std::wstring line = L"ipc_peer report " + name + L" $HOME;*  'x' \"y\"";
  platform::ProcessInformation info;
  std::uint32_t error = 0;
  ASSERT_TRUE(platform::createProcess(ipc_test::peerPath(), line, L"", info, error));
  ipc::KernelHandle process(info.process), thread(info.thread);
  const platform::Handle handles[] = {process.get(), ready.handle()};
  ASSERT_EQ(platform::waitForMultipleObjects(handles, 2, kGuardMs), kWaitObject0 + 1);
  ipc::SharedMemory memory(name, ipc_test::kReportSize);
  const std::string text(reinterpret_cast<const char*>(memory.bytes().data()));
  done.set();
  EXPECT_EQ(text.substr(0, text.find('\n')), platform::toUtf8(line));
  EXPECT_EQ(text.substr(text.find('\n') + 1, 2), "1\n");  // argc

  // A bare program name is looked for in the host's folder, never on PATH.
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", platform::toUtf8(ipc_test::binaryFolder()).c_str(), 1);
  EXPECT_FALSE(platform::createProcess(L"ipc_peer", L"ipc_peer exit", L"", info, error));
  ::setenv("PATH", savedPath.c_str(), 1);
}

TEST(ProcessPosix, ChildrenAreReapedWhetherSigchldIsIgnoredOrNot) {
  for (const auto disposition : {SIG_DFL, SIG_IGN}) {
    const auto previous = ::signal(SIGCHLD, disposition);
    {
      auto exits = launchPeer(L"exit");
      auto sleeps = launchPeer(L"sleep");
      ASSERT_TRUE(exits && sleeps);
      EXPECT_EQ(platform::waitForSingleObject(exits->process.get(), kGuardMs), kWaitObject0);
      EXPECT_TRUE(platform::terminateProcess(sleeps->process.get(), 0));
      EXPECT_EQ(platform::waitForSingleObject(sleeps->thread.get(), kGuardMs), kWaitObject0);
      EXPECT_EQ(zombieChildren(), 0);  // the wait that saw the end reaped it
    }
    // Handles closed while the child still runs: it is reaped when it ends.
    auto orphan = launchPeer(L"sleep");
    ASSERT_TRUE(orphan);
    const pid_t pid = static_cast<pid_t>(orphan->processId);
    orphan.reset();
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(noZombieWithin(kGuardMs));
    ::signal(SIGCHLD, previous);
  }
}

// Runs `body` in a forked child whose seccomp filter refuses pidfds the way
// some container profiles do; the child's exit status is the verdict.
int underPidfdRefusal(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child != 0) {
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_PIDFD, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    ::_exit(90);
  }
  if (::syscall(SYS_pidfd_open, ::getpid(), 0) != -1 || errno != EPERM) ::_exit(91);
  std::exit(body());  // with static destructors: they join our reaper thread
}

TEST(ProcessPosix, WithoutPidfdsChildrenAreStillWatchedAndReaped) {
  const int verdict = underPidfdRefusal([] {
    auto exits = launchPeer(L"exit");
    auto sleeps = launchPeer(L"sleep");
    if (!exits || !sleeps) return 10;
    ipc::NamedEvent event(uniqueName(L"nopidfd"));
    const platform::Handle handles[] = {event.handle(), sleeps->process.get()};
    if (platform::waitForMultipleObjects(handles, 2, 100) != platform::kWaitTimeout) return 11;
    if (platform::waitForSingleObject(exits->process.get(), kGuardMs) != kWaitObject0) return 12;
    if (!platform::terminateProcess(sleeps->process.get(), 0)) return 13;
    if (platform::waitForMultipleObjects(handles, 2, kGuardMs) != kWaitObject0 + 1) return 14;
    if (platform::waitForSingleObject(sleeps->thread.get(), 0) != kWaitObject0) return 15;
    if (!noZombieWithin(kGuardMs)) return 16;
    return 0;
  });
  EXPECT_EQ(verdict, 0);
}

}  // namespace
