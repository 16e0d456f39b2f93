// Child processes on Linux.
//
// The child is started with clone(CLONE_VFORK), which returns once the child
// has called execve (or failed), and asks the kernel for a pidfd in the same
// call (CLONE_PIDFD), so the handle can never be fooled by process-id reuse.
// The child gets a copy of the address space, not a share of it
// (CLONE_VM), as the thread sanitizer cannot follow a child that shares it. The pidfd serves as
// both the process and the main thread handle: it polls readable once the
// process has ended. Where pidfds are refused (some container profiles answer
// EPERM), the child instead inherits the write end of a "life pipe" whose
// read end hangs up when the child has ended.
//
// Children are always reaped, whatever the host does with SIGCHLD: a reaper
// thread of ours, running only while a child of ours is unreaped, collects
// each one as it ends, and a wait that sees a child end reaps it at once. No
// signal handler is installed.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/objects/handle_table_posix.h"
#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"
#include "platform/process/process.h"
#include "platform/text/wide_text.h"

extern char** environ;

namespace platform {
namespace {

using posix::Object;
using posix::ObjectKind;

// How a child is watched: by a pidfd, or where the kernel or a seccomp
// profile refuses pidfds, by a life pipe.
enum class Watch { Pidfd, LifePipe };

bool refusedByKernel(int error) { return error == EINVAL || error == EPERM || error == ENOSYS; }

// ---- one child ----------------------------------------------------------------

class Child {
 public:
  Child(pid_t pid, int watchFd, Watch method) : pid_(pid), fd_(watchFd), method_(method) {}
  ~Child() { ::close(fd_); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Readable (pidfd) or hung up (life pipe) once the process has ended.
  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] Watch method() const { return method_; }

  // Collects the child if it has ended; true once it is reaped (by us, or by
  // the host if it reaps children itself).
  bool reap() {
    const MutexGuard lock(mutex_);
    if (reaped_) return true;
    if (method_ == Watch::Pidfd) {
      siginfo_t info{};
      const int result = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd_), &info,
                                  WEXITED | WNOHANG);
      reaped_ = (result == 0 && info.si_pid != 0) || (result != 0 && errno == ECHILD);
    } else {
      int status = 0;
      const pid_t result = ::waitpid(pid_, &status, WNOHANG);
      reaped_ = result == pid_ || (result < 0 && errno == ECHILD);
    }
    return reaped_;
  }

  bool terminate() {
    if (method_ == Watch::Pidfd) {
      return ::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0) == 0;
    }
    // Without a pidfd the id is ours until we reap it, which happens under
    // this lock; only a host that reaps our children itself reopens the gap.
    const MutexGuard lock(mutex_);
    return !reaped_ && ::kill(pid_, SIGKILL) == 0;
  }

 private:
  const pid_t pid_;
  const int fd_;
  const Watch method_;
  Mutex mutex_;
  bool reaped_ GUARDED_BY(mutex_) = false;
};

// ---- the reaper ------------------------------------------------------------------

// Collects ended children. Its thread runs only while it has children to
// watch, so nothing of ours runs when none are left. Entered by the threads
// that start children (watch) and by its own (run); mutex_ guards the
// children and the state of that thread.
class Reaper {
 public:
  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // A forked child of the host has none of our children and no thread.
    pthread_atfork(&Reaper::lockForFork, &Reaper::unlockAfterFork, &Reaper::forgetAfterFork);
  }
  ~Reaper() {
    bool join = false;
    {
      const MutexGuard lock(mutex_);
      stopping_ = true;
      join = threadStarted_;
      threadStarted_ = false;
    }
    wake();
    if (join) pthread_join(thread_, nullptr);
    if (wake_ >= 0) ::close(wake_);
  }
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  static Reaper& reaper() {
    static Reaper instance;  // destroyed at unload: joins a running reaper thread
    return instance;
  }

  void watch(std::shared_ptr<Child> child) {
    const MutexGuard lock(mutex_);
    children_.push_back(std::move(child));
    if (!running_) {
      // A finished thread left running_ false; collect it before the next.
      if (threadStarted_) pthread_join(thread_, nullptr);
      threadStarted_ = pthread_create(&thread_, nullptr, &Reaper::threadMain, this) == 0;
      running_ = threadStarted_;
    }
    wake();
  }

 private:
  static void* threadMain(void* self) {
    static_cast<Reaper*>(self)->run();
    return nullptr;
  }

  // The fork handlers: the lock is held across fork(), so that the child's
  // copy of the table is whole, and let go on both sides after it. The
  // analysis cannot follow a lock taken in one function and released in
  // another.
  static void lockForFork() NO_THREAD_SAFETY_ANALYSIS { reaper().mutex_.lock(); }
  static void unlockAfterFork() NO_THREAD_SAFETY_ANALYSIS { reaper().mutex_.unlock(); }
  static void forgetAfterFork() NO_THREAD_SAFETY_ANALYSIS {
    Reaper& self = reaper();
    self.children_.clear();
    self.running_ = false;
    self.threadStarted_ = false;
    self.mutex_.unlock();
  }

  void wake() {
    const std::uint64_t one = 1;
    if (wake_ >= 0) static_cast<void>(::write(wake_, &one, sizeof one));
  }

  void run() {
    std::vector<pollfd> descriptors;
    std::vector<std::shared_ptr<Child>> watched;
    for (;;) {
      {
        const MutexGuard lock(mutex_);
        std::erase_if(children_, [](const std::shared_ptr<Child>& child) { return child->reap(); });
        if (stopping_ || children_.empty()) {
          running_ = false;
          return;
        }
        watched = children_;
      }
      descriptors.assign(1, pollfd{wake_, POLLIN, 0});
      for (const auto& child : watched) descriptors.push_back({child->fd(), POLLIN, 0});
      const int ready = ::poll(descriptors.data(), descriptors.size(), -1);
      if (ready > 0 && (descriptors[0].revents & POLLIN)) {
        std::uint64_t count = 0;
        static_cast<void>(::read(wake_, &count, sizeof count));
      }
      for (std::size_t i = 1; ready > 0 && i < descriptors.size(); ++i) {
        if (descriptors[i].revents == 0) continue;
        // A life pipe hangs up a moment before the child becomes a zombie:
        // look again shortly instead of spinning on the hang-up.
        if (!watched[i - 1]->reap() && watched[i - 1]->method() == Watch::LifePipe) {
          ::poll(nullptr, 0, 10);
        }
      }
      watched.clear();
    }
  }

  Mutex mutex_;
  std::vector<std::shared_ptr<Child>> children_ GUARDED_BY(mutex_);
  bool running_ GUARDED_BY(mutex_) = false;  // the thread loops
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool threadStarted_ GUARDED_BY(mutex_) = false;  // thread_ to be joined
  pthread_t thread_ GUARDED_BY(mutex_){};
  const int wake_;
};

// ---- the handles ----------------------------------------------------------------

// The process handle and the main thread handle: both watch the same child.
class ProcessObject final : public Object {
 public:
  ProcessObject(std::shared_ptr<Child> child, ObjectKind kind)
      : child_(std::move(child)), kind_(kind) {}
  ObjectKind kind() const override { return kind_; }
  int pollDescriptor() const override { return child_->fd(); }
  bool consumeSignal() override {
    child_->reap();  // the waiter learns of the end: no zombie left behind it
    return true;     // an ended process stays signalled
  }
  Child& child() { return *child_; }

 private:
  std::shared_ptr<Child> child_;
  ObjectKind kind_;
};

// ---- starting the child ------------------------------------------------------------

struct ChildStart {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* directory;  // null: stay in the host's
  int lifeFd;             // -1 unless the life pipe is used
  int errorFd;            // the child writes its errno here when it cannot exec
};

// The child of clone(): a copy of the host running on its own small stack
// until execve. Other threads' locks may be held in the copy, so it makes raw
// system calls only, without sanitizer instrumentation.
__attribute__((no_sanitize("address", "thread", "undefined"))) int childMain(void* argument) {
  auto* start = static_cast<ChildStart*>(argument);
  // A new program starts with default signal dispositions and no signal
  // blocked, whatever the host had set.
  struct {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
  } defaultAction{};  // SIG_DFL; the kernel's own struct sigaction
  for (long sig = 1; sig < 65; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::syscall(SYS_rt_sigaction, sig, &defaultAction, nullptr, sizeof(unsigned long));
  }
  // No inherited descriptors: everything above stderr closes on exec.
  if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
    for (long fd = 3; fd < 65536; ++fd) ::syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
  }
  if (start->lifeFd >= 0) ::syscall(SYS_fcntl, start->lifeFd, F_SETFD, 0);
  const unsigned long noSignals = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &noSignals, nullptr, sizeof noSignals);
  if (start->directory == nullptr || ::syscall(SYS_chdir, start->directory) == 0) {
    ::syscall(SYS_execve, start->path, start->argv, start->envp);
  }
  const int error = errno;
  ::syscall(SYS_write, start->errorFd, &error, sizeof error);
  ::syscall(SYS_exit_group, 127);
  return 127;
}

bool hasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The child's environment: the host's, each extra variable replacing the
// entries of its name (all of them: environ may hold a name twice). `entries` keeps the text that
// `pointers` (null-ended) points into. False when an extra variable cannot be written as
// NAME=value.
bool childEnvironment(std::span<const EnvironmentVariable> extra, std::vector<std::string>& entries,
                      std::vector<char*>& pointers) {
  std::vector<std::string> added;
  added.reserve(extra.size());
  for (const EnvironmentVariable& variable : extra) {
    const std::string name = toUtf8(variable.name);
    const std::string value = toUtf8(variable.value);
    if (name.empty() || name.find('=') != std::string::npos || hasNul(name) || hasNul(value)) {
      return false;
    }
    added.push_back(name + "=" + value);
  }
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  for (std::string& item : added) {
    // Every entry of the name goes, a host's own and an earlier extra one:
    // the later wins, as a later setenv would.
    const std::size_t nameEnd = item.find('=') + 1;
    std::erase_if(entries, [&](const std::string& entry) {
      return entry.compare(0, nameEnd, item, 0, nameEnd) == 0;
    });
    entries.push_back(std::move(item));
  }
  pointers.clear();
  for (std::string& entry : entries) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  return true;
}

// Starts the child and waits until it has called execve or given up; the
// result is its pid (or -1 with errno), and `execError` the child's errno
// when it could not exec. CLONE_PIDFD (when asked) stores its pidfd in
// *pidfd.
pid_t startChild(ChildStart& start, bool withPidfd, int* pidfd, int& execError) {
  execError = 0;
  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) return -1;
  start.errorFd = errorPipe[1];
  constexpr std::size_t kStackSize = 64 * 1024;
  void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    const int error = errno;
    ::close(errorPipe[0]), ::close(errorPipe[1]);
    errno = error;
    return -1;
  }
  // Block every signal so that no handler of the host runs in the child
  // before it has reset them; the child unblocks them itself.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const int flags = CLONE_VFORK | SIGCHLD | (withPidfd ? CLONE_PIDFD : 0);
  const pid_t pid = ::clone(childMain, static_cast<char*>(stack) + kStackSize, flags, &start,
                            withPidfd ? pidfd : nullptr);
  const int cloneError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::munmap(stack, kStackSize);
  ::close(errorPipe[1]);
  if (pid > 0) {
    int error = 0;
    ssize_t got;
    do {
      got = ::read(errorPipe[0], &error, sizeof error);  // end of file: it did exec
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof error)) execError = error;
  }
  ::close(errorPipe[0]);
  errno = cloneError;
  return pid;
}

}  // namespace

bool createProcess(const std::wstring& executablePath, const std::wstring& commandLine,
                   const std::wstring& currentDirectory,
                   std::span<const EnvironmentVariable> extraEnvironment, ProcessInformation& out,
                   std::uint32_t& errorCode) {
  try {
    std::string path = toUtf8(executablePath);
    std::string arguments = toUtf8(commandLine);
    const std::string directory = toUtf8(currentDirectory);
    if (path.empty() || hasNul(path) || hasNul(arguments) || hasNul(directory)) {
      errorCode = EINVAL;
      return false;
    }
    // As CreateProcessW: a relative executable path is taken from the
    // host's current directory, not the child's.
    if (path.front() != '/') {
      char here[PATH_MAX];
      if (::getcwd(here, sizeof here) == nullptr) {
        errorCode = static_cast<std::uint32_t>(errno);
        return false;
      }
      path = std::string(here) + "/" + path;
    }
    std::vector<std::string> environmentEntries;
    std::vector<char*> environment;
    char* const* envp = environ;
    if (!extraEnvironment.empty()) {
      if (!childEnvironment(extraEnvironment, environmentEntries, environment)) {
        errorCode = EINVAL;
        return false;
      }
      envp = environment.data();
    }
    char* argv[] = {arguments.data(), nullptr};
    ChildStart start{path.c_str(), argv, envp, directory.empty() ? nullptr : directory.c_str(),
                     -1,           -1};

    Watch method = Watch::Pidfd;
    int watchFd = -1;
    int execError = 0;
    pid_t pid = startChild(start, true, &watchFd, execError);
    if (pid < 0 && refusedByKernel(errno)) {
      // No pidfds here: the child keeps the write end of a pipe open
      // across exec, and its end hangs up the read end.
      method = Watch::LifePipe;
      int pipeEnds[2];
      if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        errorCode = static_cast<std::uint32_t>(errno);
        return false;
      }
      watchFd = pipeEnds[0];
      start.lifeFd = pipeEnds[1];
      pid = startChild(start, false, nullptr, execError);
      const int cloneError = errno;
      ::close(pipeEnds[1]);
      errno = cloneError;
    }
    if (pid < 0) {
      errorCode = static_cast<std::uint32_t>(errno);
      if (watchFd >= 0) ::close(watchFd);
      return false;
    }
    auto child = std::make_shared<Child>(pid, watchFd, method);
    if (execError != 0) {
      // The child could not exec and has exited: collect it.
      errorCode = static_cast<std::uint32_t>(execError);
      ::waitpid(pid, nullptr, 0);
      return false;
    }
    Reaper::reaper().watch(child);
    const Handle process =
        posix::insertHandle(std::make_shared<ProcessObject>(child, ObjectKind::Process));
    const Handle thread =
        posix::insertHandle(std::make_shared<ProcessObject>(child, ObjectKind::MainThread));
    if (process == nullptr || thread == nullptr) {
      closeHandle(process);
      closeHandle(thread);
      child->terminate();
      errorCode = ENOMEM;
      return false;
    }
    out.process = process;
    out.thread = thread;
    out.processId = static_cast<std::uint32_t>(pid);
    return true;
  } catch (...) {
    errorCode = ENOMEM;
    return false;
  }
}

bool terminateProcess(Handle process, std::uint32_t /*exitCode*/) {
  // Linux cannot set another process's exit code: the child is killed.
  auto object = posix::lookupAs<ProcessObject>(process, ObjectKind::Process);
  return object && object->child().terminate();
}

Handle openProcess(std::uint32_t processId) {
  if (processId == 0 || processId > static_cast<std::uint32_t>(INT_MAX)) return nullptr;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0u));
  if (fd < 0) return nullptr;
  try {
    // Not our child, so never handed to the reaper: the waitid of reap()
    // answers ECHILD and the handle simply stays signalled once it has ended.
    auto child = std::make_shared<Child>(static_cast<pid_t>(processId), fd, Watch::Pidfd);
    return posix::insertHandle(std::make_shared<ProcessObject>(child, ObjectKind::Process));
  } catch (...) {
    ::close(fd);
    return nullptr;
  }
}

}  // namespace platform
