#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files/file_system.h"
#include "platform/text/wide_text.h"

namespace platform {

const wchar_t kPathSeparator = L'/';
extern const wchar_t kPathSeparators[] = L"/";

namespace {

// Folders the module makes hold its log and settings, both of which name the
// user: nobody else may look inside.
constexpr mode_t kPrivateFolderMode = 0700;

std::string nativePath(const std::wstring& path) { return toUtf8(path); }

bool isDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool makeDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (isDirectory(path)) return true;
  // Walk the path from its start, making every missing component.
  std::size_t position = 0;
  while (position != std::string::npos) {
    position = path.find('/', position + 1);
    const std::string part = path.substr(0, position);
    if (part.empty() || part.back() == '/') continue;  // "//" or the root itself
    if (mkdir(part.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return false;
  }
  return isDirectory(path);
}

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384u);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

// Writes all of size bytes, retrying short writes and interruptions.
bool writeAll(int descriptor, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(descriptor, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

std::wstring appDataFolder() {
  std::string folder;
  // A relative XDG_DATA_HOME is invalid and is ignored, as the XDG rules say.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    folder = data;
  } else {
    const std::string home = homeFolder();
    if (home.empty() || home[0] != '/') return {};
    folder = home + "/.local/share";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!makeDirectories(folder)) return {};
  return fromUtf8(folder);
}

bool createDirectories(const std::wstring& path) { return makeDirectories(nativePath(path)); }

bool directoryExists(const std::wstring& path) { return isDirectory(nativePath(path)); }

bool fileExists(const std::wstring& path) {
  struct stat info {};
  return stat(nativePath(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool copyFile(const std::wstring& from, const std::wstring& to, bool failIfExists) {
  const int source = open(nativePath(from).c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return false;
  struct stat sourceInfo {};
  if (fstat(source, &sourceInfo) != 0 || S_ISDIR(sourceInfo.st_mode)) {
    close(source);
    return false;
  }
  const std::string target = nativePath(to);
  // The copy keeps the source's permission bits: a copied program stays runnable.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
  const int destination = open(target.c_str(), flags, sourceInfo.st_mode & 07777);
  if (destination < 0) {
    close(source);
    return false;
  }
  struct stat targetInfo {};
  if (fstat(destination, &targetInfo) != 0 ||
      (targetInfo.st_dev == sourceInfo.st_dev && targetInfo.st_ino == sourceInfo.st_ino)) {
    // Copying a file onto itself would truncate it before reading it.
    close(source);
    close(destination);
    return false;
  }
  bool ok = ftruncate(destination, 0) == 0;
  char buffer[65536];
  while (ok) {
    const ssize_t got = read(source, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = writeAll(destination, buffer, static_cast<std::size_t>(got));
  }
  close(source);
  if (close(destination) != 0) ok = false;
  if (!ok) unlink(target.c_str());  // no half-written copy is left behind
  return ok;
}

bool moveFileReplace(const std::wstring& from, const std::wstring& to) {
  return rename(nativePath(from).c_str(), nativePath(to).c_str()) == 0;
}

bool deleteFileAtReboot(const std::wstring&) { return false; }

bool deleteFile(const std::wstring& path) {
  const std::string native = nativePath(path);
  if (isDirectory(native)) return false;  // DeleteFileW removes files only
  return unlink(native.c_str()) == 0;
}

}  // namespace platform
