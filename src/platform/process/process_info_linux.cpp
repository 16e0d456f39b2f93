#include <dirent.h>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"

namespace platform {

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(getpid()); }

std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

std::wstring hostExecutablePath() { return hostExecutablePath(PATH_MAX); }

std::wstring hostExecutablePath(std::size_t firstBufferLength) {
  // readlink says nothing of a cut: a result that fills the buffer may be
  // one, so the buffer grows until the path fits with room to spare. The
  // kernel refuses paths beyond its own limit (ENAMETOOLONG).
  constexpr std::size_t kLongestPath = 1u << 16;
  for (std::size_t size = firstBufferLength > 0 ? firstBufferLength : 1;;
       size = size * 2 < kLongestPath ? size * 2 : kLongestPath) {
    std::string buffer(size, '\0');
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      if (buffer.front() != '/') return {};
      return fromUtf8(buffer);
    }
    if (size >= kLongestPath) return {};
  }
}

std::wstring ownImagePath() {
  Dl_info info{};
  // The address of this very function lies in the image that linked it.
  if (dladdr(reinterpret_cast<void*>(&ownImagePath), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] != '/') {
    return {};
  }
  return fromUtf8(info.dli_fname);
}

std::vector<std::uint32_t> runningProcessIds() {
  std::vector<std::uint32_t> ids;
  DIR* listing = ::opendir("/proc");
  if (listing == nullptr) return ids;
  while (const dirent* entry = ::readdir(listing)) {
    std::uint32_t id = 0;
    bool digits = entry->d_name[0] != '\0';
    for (const char* c = entry->d_name; *c != '\0' && digits; ++c) {
      digits = *c >= '0' && *c <= '9' && id < UINT32_MAX / 10;
      id = id * 10 + static_cast<std::uint32_t>(*c - '0');
    }
    if (digits && id != 0) ids.push_back(id);
  }
  ::closedir(listing);
  return ids;
}

}  // namespace platform
