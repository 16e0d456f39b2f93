// The user's audio settings as the module writes them into "audio.config":
// a tolerant reader of that INI file (bounded in size; unreadable lines are
// skipped) and the four values the sampler applies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace audiosample {

struct AudioSettings {
  int inputVolume = 100;  // 0..100: linear gain volume/100 on captured audio
  bool inputMute = false;
  int outputVolume = 100;  // 0..100: on played audio
  bool outputMute = false;
  friend bool operator==(const AudioSettings&, const AudioSettings&) = default;
};

// Sections and keys as GetPrivateProfileString sees them: names compared
// without regard to ASCII case, white space around names and values
// trimmed, ';' lines are comments, the first of duplicate keys wins.
class IniFile {
 public:
  static constexpr std::size_t kMaximumSize = 1 << 20;

  // Nullopt when the text is larger than kMaximumSize.
  [[nodiscard]] static std::optional<IniFile> parse(std::string_view text);
  // Nullopt when the file is missing, unreadable or too large.
  [[nodiscard]] static std::optional<IniFile> load(const std::wstring& path);

  [[nodiscard]] std::optional<std::string> value(std::string_view section,
                                                 std::string_view key) const;
  // The section whose name, read as a signed 64-bit decimal user id, has
  // these low 32 bits: the unsigned decimal text of uidLow if present, else
  // the first other match (a negative or wider id). Empty if none.
  [[nodiscard]] std::string sectionForUidLow(std::uint32_t uidLow) const;

 private:
  // Keyed by lower-case names; the section keeps its first spelling.
  struct Section {
    std::string name;
    std::map<std::string, std::string> values;
  };
  std::map<std::string, Section> sections_;
  std::vector<std::string> order_;  // lower-case section names in file order
};

// The settings of one section; keys that are missing or not numbers keep
// their defaults, volumes are clamped to 0..100, a mute is any nonzero value.
[[nodiscard]] AudioSettings settingsFrom(const IniFile& file, std::string_view section);

// The application data folder followed by the parts, joined by the
// platform's separator; empty without an application data folder.
[[nodiscard]] std::wstring pathInAppData(std::initializer_list<const wchar_t*> parts);

// <application data>/orvane/vq/business/vqcast/audio.config, the file the
// module writes.
[[nodiscard]] std::wstring defaultSettingsPath();

// Applies a volume (0..100, linear gain volume/100) and a mute to 16-bit
// little-endian samples in place; an odd last byte is left as it is.
void applyGain(std::span<std::byte> samples, int volume, bool mute);

}  // namespace audiosample
