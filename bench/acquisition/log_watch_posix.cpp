/*
 * Follows log files through inotify on a background thread and notes when matching lines are read.
 * The constructor starts the thread only once every file is open and watched; the thread then
 * sleeps in poll until a file changes or the destructor writes to the stop pipe. After a change it
 * reads all files on, and readNew adds matches to seen_ under the mutex.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "bench_peer.h"
#include "log_watch.h"

namespace acquisition_bench {

LogWatch::LogWatch(const std::vector<std::filesystem::path>& files, std::vector<std::string> texts)
    : texts_(std::move(texts)) {
  // Non-blocking, so that the draining loop in run ends when no events are left.
  inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_ < 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) return;
  for (const auto& path : files) {
    Followed file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Watching before seeking means that an append after the seek raises an event.
    file.watch = ::inotify_add_watch(inotify_, path.c_str(), IN_MODIFY);
    if (file.fd < 0 || file.watch < 0 || ::lseek(file.fd, 0, SEEK_END) < 0) {
      // Not yet in files_, so closed here; the destructor closes the earlier ones.
      if (file.fd >= 0) ::close(file.fd);
      return;
    }
    files_.push_back(std::move(file));
  }
  ok_ = true;
  thread_ = std::thread([this] { run(); });
}

LogWatch::~LogWatch() {
  if (thread_.joinable()) {
    const char stop = 1;
    static_cast<void>(::write(stopPipe_[1], &stop, 1));
    thread_.join();
  }
  for (const Followed& file : files_) ::close(file.fd);
  for (const int fd : {inotify_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

std::vector<LogWatch::Seen> LogWatch::seen() {
  std::lock_guard lock(mutex_);
  return seen_;
}

void LogWatch::run() {
  pollfd descriptors[] = {{inotify_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  alignas(inotify_event) char events[4096];
  for (;;) {
    if (::poll(descriptors, 2, -1) < 0 && errno != EINTR) return;
    if (descriptors[1].revents != 0) return;
    // Which file changed matters little: each read takes what is new.
    while (::read(inotify_, events, sizeof events) > 0) {
    }
    for (Followed& file : files_) readNew(file);
  }
}

void LogWatch::readNew(Followed& file) {
  char buffer[8192];
  ssize_t got = 0;
  while ((got = ::read(file.fd, buffer, sizeof buffer)) > 0) {
    const std::int64_t now = nowNs();
    file.partial.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = file.partial.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::string_view line(file.partial.data() + start, end - start);
      for (std::size_t text = 0; text < texts_.size(); ++text) {
        if (line.find(texts_[text]) == std::string_view::npos) continue;
        std::lock_guard lock(mutex_);
        seen_.push_back({text, now});
        // A line counts once, for the first text in order that it holds.
        break;
      }
    }
    // Keeps the unfinished tail for the next read: "ab\ncd" leaves "cd".
    file.partial.erase(0, start);
  }
}

}  // namespace acquisition_bench
