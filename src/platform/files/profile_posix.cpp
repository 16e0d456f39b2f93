// Linux has no profile API: this is our own INI writer. It reads the file the
// way Windows' profile functions do (as Wine implements them) and writes it
// back in their form, so both platforms leave the same bytes after the same
// calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files/file_lock.h"
#include "platform/files/profile.h"
#include "platform/text/wide_text.h"

namespace platform {
namespace {

// Larger files are not settings files of ours; refuse rather than hold them.
constexpr std::size_t kMaximumFileSize = 16u << 20;
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// ---------------------------------------------------------------------------
// The INI model: a nameless leading section (lines before the first header),
// then the sections in file order; each holds its lines in order. A line
// without '=' (a comment, a stray word) is an entry without a value.

struct Entry {
  std::string name;
  std::optional<std::string> value;
};

struct Section {
  std::string name;  // empty for the leading part (and for "[]"): no header
  std::vector<Entry> entries;
};

struct Profile {
  bool utf8Mark = false;
  std::vector<Section> sections;
};

bool isSpace(char c) { return (c >= '\t' && c <= '\r') || c == '\x1a' || c == ' '; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The profile functions keep names as C strings: whatever follows a NUL in a
// line is lost when the file is written back.
std::string cString(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

Profile parse(std::string_view text) {
  Profile profile;
  if (text.substr(0, kUtf8Mark.size()) == kUtf8Mark) {
    profile.utf8Mark = true;
    text.remove_prefix(kUtf8Mark.size());
  }
  profile.sections.emplace_back();
  while (!text.empty()) {
    // A line ends at the first CR or LF; a run of them ends it once.
    std::size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(0, end));
    const std::size_t next = text.find_first_not_of("\r\n", end);
    text.remove_prefix(next == std::string_view::npos ? text.size() : next);
    if (line.empty()) continue;  // blank lines are not kept

    if (line.front() == '[') {
      const std::size_t close = line.rfind(']');
      if (close != 0 && close != std::string_view::npos) {
        // Text after the last ']' is dropped; the name is trimmed.
        profile.sections.push_back({cString(trim(line.substr(1, close - 1))), {}});
        continue;
      }
      // No ']': an ordinary line.
    }

    std::string_view name = line;
    std::optional<std::string_view> value;
    if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
      name = trim(line.substr(0, equals));
      value = trim(line.substr(equals + 1));
    }
    // Of consecutive lines without a name only the first is kept.
    std::vector<Entry>& entries = profile.sections.back().entries;
    if (name.empty() && !entries.empty() && entries.back().name.empty()) continue;
    Entry entry{cString(name), std::nullopt};
    if (value) entry.value = cString(*value);
    entries.push_back(std::move(entry));
  }
  return profile;
}

// Returns false if the key already held exactly this value.
bool set(Profile& profile, std::string_view sectionName, std::string_view key,
         std::string_view value) {
  for (Section& section : profile.sections) {
    if (!equalsIgnoringCase(section.name, sectionName)) continue;
    for (Entry& entry : section.entries) {
      if (!equalsIgnoringCase(entry.name, key)) continue;
      if (entry.value && *entry.value == value) return false;
      entry.value = std::string(value);
      return true;
    }
    section.entries.push_back({std::string(key), std::string(value)});
    return true;
  }
  profile.sections.push_back({std::string(sectionName), {{std::string(key), std::string(value)}}});
  return true;
}

std::string serialise(const Profile& profile) {
  std::string text;
  if (profile.utf8Mark) text += kUtf8Mark;
  for (const Section& section : profile.sections) {
    if (!section.name.empty()) text += "[" + section.name + "]\r\n";
    for (const Entry& entry : section.entries) {
      text += entry.name;
      if (entry.value) text += "=" + *entry.value;
      text += "\r\n";
    }
  }
  return text;
}

// ---------------------------------------------------------------------------
// Files.

std::wstring systemError(const char* what, const std::string& path, int error) {
  return fromUtf8(std::string(what) + " " + path + ": " + std::generic_category().message(error));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  // Closes now and reports the result (a delayed write error shows here).
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

struct CurrentFile {
  bool exists = false;
  mode_t mode = 0;
  std::string text;
};

// Reads the whole file; a missing file is an empty one. Opened without
// blocking (a FIFO in its place must not hang us while we hold the lock) and
// without following a link (one slipped in after the target was resolved).
bool readCurrent(const std::string& path, CurrentFile& out, std::wstring& error) {
  FileDescriptor fd(openRetrying(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return true;
    error = systemError("cannot open", path, errno);
    return false;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    error = systemError("cannot inspect", path, errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = fromUtf8(path) + L" is not a regular file";
    return false;
  }
  if (static_cast<std::uint64_t>(status.st_size) > kMaximumFileSize) {
    error = fromUtf8(path) + L" is larger than a settings file can be";
    return false;
  }
  out.exists = true;
  out.mode = status.st_mode & 07777;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      error = systemError("cannot read", path, errno);
      return false;
    }
    if (count == 0) break;
    out.text.append(buffer, static_cast<std::size_t>(count));
    if (out.text.size() > kMaximumFileSize) {
      error = fromUtf8(path) + L" is larger than a settings file can be";
      return false;
    }
  }
  return true;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

// Writes the new text beside the file, flushes it to disk and renames it over
// the file. On failure the file is untouched and the temporary is gone.
bool replaceFile(const std::string& path, const std::string& text, const CurrentFile& current,
                 std::wstring& error) {
  const std::string temporary = path + ".tmp";
  // Under the lock any temporary is a leftover of a writer that was killed.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    error = systemError("cannot remove", temporary, errno);
    return false;
  }
  FileDescriptor fd(openRetrying(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (fd.get() < 0) {
    error = systemError("cannot create", temporary, errno);
    return false;
  }
  const auto fail = [&](const char* what) {
    error = systemError(what, temporary, errno);
    ::unlink(temporary.c_str());
    return false;
  };
  // A file that exists keeps its permissions; a new one stays 0600.
  if (current.exists && ::fchmod(fd.get(), current.mode) != 0) return fail("cannot set mode of");
  if (!writeAll(fd.get(), text)) return fail("cannot write");
  if (::fsync(fd.get()) != 0) return fail("cannot flush");
  if (fd.close() != 0) return fail("cannot close");
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    error = systemError("cannot rename over", path, errno);
    ::unlink(temporary.c_str());
    return false;
  }
  // Make the rename itself durable; the new file is in place either way.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  FileDescriptor directory(openRetrying(folder, O_RDONLY | O_DIRECTORY));
  if (directory.get() >= 0) ::fsync(directory.get());
  return true;
}

// The file the writes go to: the path itself, or the file a symbolic link at
// the path leads to (users keep the settings in folders of their own, under
// version control, and link them here), so that the link stays and its target
// gets the new contents. A dangling link, or one into a folder we do not own,
// is refused: the copy and rename beside the target would otherwise create
// files where we have no business.
bool resolveTarget(const std::string& path, std::string& target, std::wstring& error) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) {
      error = systemError("cannot inspect", path, errno);
      return false;
    }
    target = path;  // a new file
    return true;
  }
  if (!S_ISLNK(status.st_mode)) {
    target = path;
    return true;
  }
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    error = errno == ENOENT ? fromUtf8(path) + L" is a symbolic link to a missing file"
                            : systemError("cannot follow the link", path, errno);
    return false;
  }
  target = resolved;
  std::free(resolved);
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
  struct stat folderStatus {};
  if (::stat(folder.c_str(), &folderStatus) != 0) {
    error = systemError("cannot inspect", folder, errno);
    return false;
  }
  if (folderStatus.st_uid != ::geteuid()) {
    error = fromUtf8(path) + L" links into " + fromUtf8(folder) + L", a folder of another user";
    return false;
  }
  return true;
}

}  // namespace

ProfileWriteResult writePrivateProfileString(std::string_view section, std::string_view key,
                                             std::string_view value, const std::wstring& path) {
  if (const wchar_t* problem = profileEntryProblem(section, key, value)) {
    return {ProfileWriteResult::Status::refused, problem};
  }
  const std::string file = toUtf8(path);
  if (file.empty()) return {ProfileWriteResult::Status::failed, L"empty path"};

  // An exclusive lock on "<file>.lock": threads and processes never lose each
  // other's keys. The lock file is checked like the file (no link, regular,
  // ours) so that a planted link cannot make us create a file elsewhere.
  FileLock lockFile;
  std::wstring error;
  if (!lockFile.open(path + L".lock", &error)) return {ProfileWriteResult::Status::failed, error};
  const FileLockGuard lock(lockFile, &error);
  if (!lock.held()) return {ProfileWriteResult::Status::failed, error};

  std::string target;
  if (!resolveTarget(file, target, error)) return {ProfileWriteResult::Status::failed, error};
  CurrentFile current;
  if (!readCurrent(target, current, error)) return {ProfileWriteResult::Status::failed, error};
  if (std::string_view(current.text).substr(0, 2) == "\xFF\xFE" ||
      std::string_view(current.text).substr(0, 2) == "\xFE\xFF") {
    return {ProfileWriteResult::Status::failed,
            path + L" is UTF-16 text, which is not written here"};
  }
  Profile profile = parse(current.text);
  if (!set(profile, section, key, value)) return {};  // already so: the file stays as it is
  if (!replaceFile(target, serialise(profile), current, error)) {
    return {ProfileWriteResult::Status::failed, error};
  }
  return {};
}

}  // namespace platform
