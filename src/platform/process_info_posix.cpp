/*
 * Answers identity queries by asking the kernel for the ids and the host path, and the dynamic
 * linker for the image holding this code. Paths are converted to wide text, and a failed lookup
 * gives an empty string.
 */
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/process_info.h"
#include "platform/wide_text.h"

namespace platform {

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(getpid()); }

std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

std::wstring hostExecutablePath() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0) return {};
  // readlink writes no terminator and returns the byte count, so the zero padding is cut off here.
  buffer.resize(static_cast<std::size_t>(length));
  return fromUtf8(buffer);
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

}  // namespace platform
