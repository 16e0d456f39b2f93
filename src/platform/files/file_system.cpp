/*
 * Splits a path at its last separator, as listed in kPathSeparators: "a/b/c" gives "a/b", "/a"
 * gives empty.
 */
#include "platform/files/file_system.h"

namespace platform {

std::size_t lastPathSeparator(std::wstring_view path) { return path.find_last_of(kPathSeparators); }

std::wstring folderOfPath(std::wstring_view path) {
  const std::size_t cut = lastPathSeparator(path);
  if (cut == std::wstring_view::npos) return {};
  return std::wstring(path.substr(0, cut));
}

}  // namespace platform
