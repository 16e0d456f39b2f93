// Linux only: the per-user directory in which every named object lives as a
// file, and the create-or-open and clean-up protocol for those files.
// docs/linux-objects.md is the contract; any peer follows it to open the same
// objects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::posix {

// How long an open, close or sweep waits for the directory's namespace lock
// before it fails (docs/linux-objects.md: a peer holds it for one step).
inline constexpr std::uint32_t kNamespaceLockWaitMs = 2'000;

enum class ObjectFileKind { Memory, Event, Mutex };

// Opens the verified object directory (creating it if needed) and returns its
// descriptor, or -1 if there is none we can trust (what is wrong then goes
// to reportObjectProblem). `path` receives its path.
[[nodiscard]] int openObjectDirectory(std::string* path = nullptr);

// The file name of an object inside the directory ("mem.", "evt." or "mtx."
// and the name in UTF-8), or empty when the name breaks the name rule.
[[nodiscard]] std::string objectFileName(ObjectFileKind kind, std::wstring_view name);

// One open object file. While it is open, this process holds a shared flock
// on it; the last holder (in any process) to close removes the file.
class ObjectFile {
 public:
  // Called with the open descriptor. fresh is true when no other process
  // holds the file (it was just created, or left by processes that all died):
  // the callback then resets the contents. For an existing object it checks
  // the contents instead. Returning false refuses the object.
  using Prepare = std::function<bool(int fd, bool fresh)>;

  // Null when the name is refused, the directory or the file cannot be
  // trusted (other owner, wider permissions, symbolic link), the name belongs
  // to a live object of another kind, or prepare refused.
  [[nodiscard]] static std::unique_ptr<ObjectFile> open(ObjectFileKind kind, std::wstring_view name,
                                                        const Prepare& prepare);
  ~ObjectFile();
  ObjectFile(const ObjectFile&) = delete;
  ObjectFile& operator=(const ObjectFile&) = delete;

  [[nodiscard]] int fd() const noexcept { return fd_; }

 private:
  ObjectFile(int fd, std::string fileName) : fd_(fd), fileName_(std::move(fileName)) {}
  int fd_;
  std::string fileName_;
};

// The reset of a fresh memory or mutex file: `size` zero bytes with their
// storage reserved, so that a full file system fails here and not later as
// a SIGBUS on a write to the view. False on failure.
[[nodiscard]] bool resetObjectFile(int fd, std::uint64_t size);

// Removes every object file of ours that no process holds any more. Run
// automatically at the first object this process opens and when it closes
// its last one; exposed for tests and benchmarks.
void sweepStaleObjects();

}  // namespace platform::posix
