// "audio.config" from both sides: the module's writer over any existing
// file, and our sampler's reader of whatever it finds. A differential: after
// one accepted write the sampler reads the value written, and every other
// key of every section it could read before reads the same, byte for byte. Neither side may crash
// or read out of bounds on any file, nor accept a write that it then cannot read back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "platform/files/profile.h"
#include "platform/text/wide_text.h"
#include "scratch_file.h"
#include "settings.h"

namespace {

// The keys the sampler looks at, and one it does not.
constexpr const char* kKeys[] = {
    "InPutVoiceValue", "InPutMute", "OutPutVoiceValue", "OutPutMute", "AECEnabled",
    "Kalaok-5",        "other"};

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every section and key name the text shows (headers "[name]", lines
// "key=value"), as the sampler's reader trims them: the pairs a reader of
// the file before the write could ask for.
std::vector<std::pair<std::string, std::string>> namesIn(std::string_view text) {
  const auto trim = [](std::string_view s) {
    const auto space = [](char c) { return (c >= '\t' && c <= '\r') || c == ' '; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string section;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    const std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.front() == '[') {
      const std::size_t close = line.rfind(']');
      if (close != std::string_view::npos && close != 0) {
        section = std::string(trim(line.substr(1, close - 1)));
        continue;
      }
    }
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      pairs.emplace_back(section, std::string(trim(line.substr(0, equals))));
    }
  }
  return pairs;
}

bool plainName(std::string_view name) {
  return !name.empty() && name.front() != ';' &&
         name.find_first_of(std::string_view("[]=;\0", 5)) == std::string_view::npos;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::string section =
      input.takeBool() ? std::to_string(input.take<std::int32_t>()) : input.takeText(12);
  const std::string key = input.takeBool()
                              ? std::string(kKeys[input.take<std::uint8_t>() % std::size(kKeys)])
                              : input.takeText(12);
  const std::string value = input.takeText(12);
  const auto existing = input.rest();
  const std::string before(reinterpret_cast<const char*>(existing.data()), existing.size());

  // The reader over the file as it is.
  const auto readBefore = audiosample::IniFile::parse(before);
  if (readBefore) {
    static_cast<void>(readBefore->sectionForUidLow(static_cast<std::uint32_t>(size)));
    static_cast<void>(audiosample::settingsFrom(*readBefore, section));
  }

  const auto path = fuzz::writeScratch("audio.config", existing);
  const auto written =
      platform::writePrivateProfileString(section, key, value, platform::fromUtf8(path.string()));
  const bool acceptable = platform::profileEntryProblem(section, key, value) == nullptr;
  FUZZ_CHECK(written.status != platform::ProfileWriteResult::Status::refused || !acceptable);
  if (!written.ok()) return 0;
  FUZZ_CHECK(acceptable);

  const std::string after = readAll(path);
  const auto readAfter = audiosample::IniFile::parse(after);
  if (!readAfter || !readBefore) return 0;  // too large for the reader, before or after
  const auto show = [&] {
    const auto hex = [](const char* name, const std::string& text) {
      std::fprintf(stderr, "%s:", name);
      for (const char c : text) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
      std::fprintf(stderr, "\n");
    };
    hex("section", section);
    hex("key", key);
    hex("value", value);
    hex("before", before);
    hex("after", after);
  };
  if (readAfter->value(section, key) != value) show();
  FUZZ_CHECK(readAfter->value(section, key) == value);
  // A file with a NUL in it loses what follows the NUL in its line, as
  // Windows' profile functions lose it: only the written key is promised.
  if (before.find('\0') != std::string::npos) return 0;
  for (const char* other : kKeys) {
    // Keys match ignoring case, in the writer as in the reader: "inputmute"
    // is the key "InPutMute".
    if (sameIgnoringCase(other, key)) continue;
    FUZZ_CHECK(readAfter->value(section, other) == readBefore->value(section, other));
  }
  for (const auto& [otherSection, otherKey] : namesIn(before)) {
    if (sameIgnoringCase(otherSection, section) && sameIgnoringCase(otherKey, key)) continue;
    // Names the writer and the reader see alike. The writer keeps Windows'
    // own ways with the rest: "[]" writes no header, for one.
    if (!plainName(otherSection) || !plainName(otherKey)) continue;
    if (readAfter->value(otherSection, otherKey) != readBefore->value(otherSection, otherKey)) {
      std::fprintf(stderr, "[%s] %s changed\n", otherSection.c_str(), otherKey.c_str());
      show();
      FUZZ_CHECK(false);
    }
  }
  return 0;
}
