// A strict reader for the settings files our writer produces: every line ends
// in CR LF and is either "[section]" or "key=value". Anything else (a torn
// last line, a stray byte) makes the whole file unreadable, which is what the
// crash tests look for.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace settings_test {

using IniSection = std::map<std::string, std::string>;
using IniFile = std::map<std::string, IniSection>;

inline std::optional<std::string> readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::optional<IniFile> parseIni(std::string_view text) {
  IniFile file;
  IniSection* current = nullptr;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 2);
    if (line.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = &file[std::string(line.substr(1, line.size() - 2))];
      continue;
    }
    const std::size_t equals = line.find('=');
    if (current == nullptr || equals == 0 || equals == std::string_view::npos) return std::nullopt;
    (*current)[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
  }
  return file;
}

inline std::optional<IniFile> readIni(const std::filesystem::path& path) {
  const std::optional<std::string> bytes = readBytes(path);
  if (!bytes) return std::nullopt;
  return parseIni(*bytes);
}

}  // namespace settings_test
