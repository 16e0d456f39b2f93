#include "platform/files/file_system.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace platform {

std::size_t lastPathSeparator(std::wstring_view path) { return path.find_last_of(kPathSeparators); }

std::wstring folderOfPath(std::wstring_view path) {
  const std::size_t cut = lastPathSeparator(path);
  if (cut == std::wstring_view::npos) return {};
  return std::wstring(path.substr(0, cut));
}

bool filesHaveSameContents(const std::wstring& first, const std::wstring& second) {
  std::ifstream a(std::filesystem::path(first), std::ios::binary);
  std::ifstream b(std::filesystem::path(second), std::ios::binary);
  if (!a || !b) return false;
  char left[65536];
  char right[65536];
  while (true) {
    a.read(left, sizeof left);
    b.read(right, sizeof right);
    const std::streamsize got = a.gcount();
    if (got != b.gcount() || !std::equal(left, left + got, right)) return false;
    if (got == 0 || a.eof() || b.eof()) return a.eof() && b.eof();
  }
}

}  // namespace platform
