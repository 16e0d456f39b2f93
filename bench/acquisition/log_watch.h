// Notes when lines holding given texts are appended to log files, on this
// process's steady clock, so that moments another thread or process logs
// can be timed to the tens of microseconds (a log stamp holds milliseconds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace acquisition_bench {

// Owns a thread that follows the files from their size at construction;
// the readers are any threads (mutex_).
class LogWatch {
 public:
  struct Seen {
    std::size_t text = 0;  // index into the texts
    std::int64_t ns = 0;   // steady clock, when the line was read
  };

  // Every file must exist. ok() is false when they cannot be watched.
  LogWatch(const std::vector<std::filesystem::path>& files, std::vector<std::string> texts);
  ~LogWatch();
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  // Every line seen so far that held a text, in the order read.
  [[nodiscard]] std::vector<Seen> seen();

 private:
  struct Followed {
    int fd = -1;
    int watch = -1;
    std::string partial;  // a line not yet ended
  };
  void run();
  void readNew(Followed& file);

  std::vector<std::string> texts_;
  std::vector<Followed> files_;  // the thread's, after construction
  int inotify_ = -1;
  int stopPipe_[2] = {-1, -1};
  bool ok_ = false;
  std::mutex mutex_;
  std::vector<Seen> seen_;  // mutex_
  std::thread thread_;
};

}  // namespace acquisition_bench
