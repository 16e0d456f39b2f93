/*
 * Turns INI text into two volumes and two mutes, and scales 16-bit samples by one volume and mute.
 * IniFile::load reads the bytes and hands them to parse, which fills sections_ for lookup and
 * order_ for file order; value and sectionForUidLow only read these. The name sectionForUidLow
 * returns can be given to settingsFrom. Both storing and looking up pass names through lower,
 * which is what makes them match whatever their case.
 */
#include "settings.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "platform/files/file_system.h"

namespace audiosample {
namespace {

// Plain comparisons need no locale and accept negative char values, which std::isspace does not.
// '\x1a' is Ctrl-Z, the old DOS end-of-file mark.
bool isSpace(char c) { return (c >= '\t' && c <= '\r') || c == ' ' || c == '\x1a'; }

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Like GetPrivateProfileInt: the leading decimal number, nullopt if none.
std::optional<long long> leadingNumber(std::string_view text) {
  long long number = 0;
  // from_chars takes a minus but no plus: "80%" gives 80, "+5" gives nothing. A number too big for
  // long long also ends as nullopt.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return number;
}

}  // namespace

std::optional<IniFile> IniFile::parse(std::string_view text) {
  if (text.size() > kMaximumSize) return std::nullopt;
  // The module's writer keeps a UTF-8 mark at the start, as Windows does.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  IniFile file;
  // Null until the first header, so keys before it are dropped. The pointer survives later
  // insertions because std::map does not move its elements.
  Section* current = nullptr;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    std::string_view line = trim(text.substr(0, end));
    // Only one character of a CRLF goes here; the other yields an empty line, which is skipped.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // The name ends at the last ']', as the module's writer reads it.
      const std::size_t close = line.rfind(']');
      if (close == std::string_view::npos) continue;  // broken header: ignored
      const std::string_view name = trim(line.substr(1, close - 1));
      const std::string key = lower(name);
      // A repeated header finds the existing section, so its keys join the earlier ones and order_
      // holds no name twice.
      auto [it, added] = file.sections_.try_emplace(key, Section{std::string(name), {}});
      if (added) file.order_.push_back(key);
      current = &it->second;
      continue;
    }
    // The first '=' splits the line, so a value may itself contain '='.
    const std::size_t equals = line.find('=');
    if (current == nullptr || equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    if (key.empty()) continue;
    current->values.try_emplace(lower(key), std::string(trim(line.substr(equals + 1))));
  }
  return file;
}

std::optional<IniFile> IniFile::load(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  if (!in) return std::nullopt;
  // The extra byte lets parse see that a file is over the limit and refuse it, instead of
  // accepting a truncated one.
  std::string text(kMaximumSize + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return parse(text);
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
  const auto found = sections_.find(lower(section));
  if (found == sections_.end()) return std::nullopt;
  const auto entry = found->second.values.find(lower(key));
  if (entry == found->second.values.end()) return std::nullopt;
  return entry->second;
}

std::string IniFile::sectionForUidLow(std::uint32_t uidLow) const {
  const std::string exact = std::to_string(uidLow);
  if (sections_.count(exact) != 0) return sections_.at(exact).name;
  for (const std::string& key : order_) {
    long long id = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), id);
    // The whole name must be a number, so "12a" is passed over.
    if (error != std::errc() || end != key.data() + key.size()) continue;
    // Id -5 matches uidLow 4294967291, and id 4294967301 matches 5.
    if (static_cast<std::uint32_t>(static_cast<unsigned long long>(id) & 0xFFFF'FFFFu) == uidLow) {
      return sections_.at(key).name;
    }
  }
  return {};
}

AudioSettings settingsFrom(const IniFile& file, std::string_view section) {
  AudioSettings settings;
  const auto number = [&](std::string_view key) -> std::optional<long long> {
    const auto text = file.value(section, key);
    return text ? leadingNumber(*text) : std::nullopt;
  };
  const auto volume = [&](std::string_view key, int& out) {
    // Clamped before narrowing: 4294967296 becomes 100, where a cast to int first would give 0.
    if (const auto value = number(key)) out = static_cast<int>(std::clamp(*value, 0LL, 100LL));
  };
  const auto flag = [&](std::string_view key, bool& out) {
    if (const auto value = number(key)) out = *value != 0;
  };
  volume("InputVoiceValue", settings.inputVolume);
  flag("InPutMute", settings.inputMute);
  volume("OutPutVoiceValue", settings.outputVolume);
  flag("OutPutMute", settings.outputMute);
  return settings;
}

std::wstring pathInAppData(std::initializer_list<const wchar_t*> parts) {
  std::wstring path = platform::appDataFolder();
  if (path.empty()) return {};
  for (const wchar_t* part : parts) {
    path += platform::kPathSeparator;
    path += part;
  }
  return path;
}

std::wstring defaultSettingsPath() {
  return pathInAppData({L"orvane", L"vq", L"business", L"vqcast", L"audio.config"});
}

void applyGain(std::span<std::byte> samples, int volume, bool mute) {
  if (mute || volume <= 0) {
    std::fill(samples.begin(), samples.end(), std::byte{0});
    return;
  }
  if (volume >= 100) return;
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
    const auto raw = static_cast<std::uint16_t>(static_cast<unsigned>(samples[i]) |
                                                (static_cast<unsigned>(samples[i + 1]) << 8));
    // The signed cast restores the sign: bytes 18 FC give 0xFC18, which is -1000; at volume 50
    // that becomes -500, stored as 0C FE.
    const int sample = static_cast<std::int16_t>(raw);
    // Volume is 1 to 99 here, so the product fits an int and the result 16 bits; division rounds
    // toward zero.
    const int scaled = sample * volume / 100;
    const auto out = static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
    samples[i] = static_cast<std::byte>(out & 0xFFu);
    samples[i + 1] = static_cast<std::byte>(out >> 8);
  }
}

}  // namespace audiosample
