/*
 * Finds the settings file and reads one user's section from it, line by line. A flag remembers
 * whether the current line lies under a matching header, and key lines count only while it is set.
 * Missing, oversized or unreadable files give an empty list, not an error.
 */
#include "settings_file.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "clientcommon/pubfunc.h"
#include "platform/files/file_system.h"

namespace audiohost {
namespace {

constexpr std::uintmax_t kMaximumFileBytes = 1u << 20;

std::string trimmed(const std::string& text) {
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
  auto end =
      std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), isSpace).base();
  return std::string(begin, end);
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower needs a value in the unsigned char range; a plain char may be negative.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::filesystem::path settingsFilePath() {
  const std::wstring base = pubfunc::getOvAppDataPath();
  if (base.empty()) return {};
  return std::filesystem::path(base) / "business" / "vqcast" / "audio.config";
}

std::vector<std::pair<std::string, std::string>> readSettingsSection(
    const std::filesystem::path& path, std::int64_t uid) {
  std::vector<std::pair<std::string, std::string>> keys;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kMaximumFileBytes) return keys;
  std::ifstream file(path, std::ios::binary);
  const std::string section = std::to_string(uid);
  bool inSection = false;
  for (std::string line; std::getline(file, line);) {
    line = trimmed(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      // Each header sets the flag anew, so the next section ends this one. "[ 42 ]" matches uid
      // 42.
      inSection = close != std::string::npos &&
                  sameIgnoringCase(trimmed(line.substr(1, close - 1)), section);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inSection || equals == std::string::npos) continue;
    // Split at the first equals sign: "a=b=c" gives "a" and "b=c".
    keys.emplace_back(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
  }
  return keys;
}

}  // namespace audiohost
