#include "options.h"

#include <charconv>
#include <string_view>
#include <type_traits>

#include "ipc/channel_names.h"
#include "ipc/protocol.h"
#include "platform/text/wide_text.h"

namespace audiosample {
namespace {

// Takes the whole text or nothing: "12x" stops at the x and is refused, as are empty text, a
// leading space or plus sign, and a number too large for Number. A minus sign passes only when
// Number is signed.
template <class Number>
std::optional<Number> parseNumber(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "pulse" (the server's default device) or "pulse:<device name>".
bool validSoundServerDevice(const std::wstring& value) {
  // The prefix has 6 characters, so "pulse:" with no name after it is refused.
  return value == L"pulse" || (value.starts_with(L"pulse:") && value.size() > 6);
}

bool validSource(const std::wstring& value) {
  return value.empty() || value == L"tone" || (value.starts_with(L"wav:") && value.size() > 4) ||
         validSoundServerDevice(value);
}

bool validSink(const std::wstring& value) {
  return value.empty() || value == L"none" || (value.starts_with(L"wav:") && value.size() > 4) ||
         validSoundServerDevice(value);
}

}  // namespace

// Traced: "C:\bin\audiosample_1.EXE" loses everything up to the last separator, then its last four
// characters, and gives "audiosample_1".
std::wstring commandName(const std::wstring& word) {
  std::wstring name = word;
  if (const std::size_t cut = name.find_last_of(L"/\\"); cut != std::wstring::npos) {
    name.erase(0, cut + 1);
  }
  // A word that is only ".exe" stays as it is, so the name is not emptied.
  if (name.size() > 4) {
    std::wstring tail = name.substr(name.size() - 4);
    // Lowers ASCII letters by hand, so the result does not depend on the locale.
    for (wchar_t& c : tail) c = static_cast<wchar_t>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
    if (tail == L".exe") name.resize(name.size() - 4);
  }
  return name;
}

std::optional<std::int64_t> instanceTypeFromCommandWord(const std::wstring& word) {
  const std::wstring name = commandName(word);
  if (!name.starts_with(ipc::kSamplerCommandStem)) return std::nullopt;
  // A word that ends right after the stem leaves empty text, which parseNumber refuses.
  return parseNumber<std::int64_t>(platform::toUtf8(name.substr(ipc::kSamplerCommandStem.size())));
}

std::optional<Faults> parseFaults(const std::string& text, std::string& error) {
  Faults faults;
  faults.text = text;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    if (item.empty()) continue;
    const std::size_t equals = item.find('=');
    const std::string_view name = item.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
    // Reads the value into an optional number of the field's own type.
    const auto number = [&](auto& out) {
      out = parseNumber<typename std::remove_reference_t<decltype(out)>::value_type>(value);
      return out.has_value();
    };
    bool understood = false;
    if (name == "exit-after-actions") {
      understood = number(faults.exitAfterActions);
    } else if (name == "crash-after-actions") {
      understood = number(faults.crashAfterActions);
    } else if (name == "hang-after-actions") {
      understood = number(faults.hangAfterActions);
    } else if (name == "exit-on-action") {
      understood = number(faults.exitOnAction);
    } else if (name == "answer-late-ms") {
      std::optional<std::uint32_t> late;
      understood = number(late);
      faults.answerLateMs = late.value_or(0);
    } else if (name == "silent-after-ms") {
      understood = number(faults.silentAfterMs);
    } else if (name == "hold-input-mutex-after-ms") {
      understood = number(faults.holdInputMutexAfterMs);
    } else if (name == "die-holding-input-mutex-after-ms") {
      understood = number(faults.dieHoldingInputMutexAfterMs);
    } else if (name == "hold-output-mutex-after-ms") {
      understood = number(faults.holdOutputMutexAfterMs);
    } else if (name == "playing-buffer-ms") {
      understood = number(faults.playingBufferMs);
    } else if (name == "take-late-ms") {
      std::optional<std::uint32_t> late;
      understood = number(late);
      faults.takeLateMs = late.value_or(0);
    } else if (name == "signal-twice") {
      faults.signalTwice = true;
      understood = value.empty();
    } else if (name == "ignore-host-records") {
      faults.ignoreHostRecords = true;
      understood = value.empty();
    } else if (name == "malformed") {
      std::string_view kinds = value;
      understood = !kinds.empty();
      while (understood && !kinds.empty()) {
        const std::size_t plus = kinds.find('+');
        const std::string_view kind = kinds.substr(0, plus);
        kinds.remove_prefix(plus == std::string_view::npos ? kinds.size() : plus + 1);
        if (kind == "slot16") {
          faults.malformed.push_back(MalformedBlock::slot16);
        } else if (kind == "slot-1") {
          faults.malformed.push_back(MalformedBlock::slotMinus1);
        } else if (kind == "len10241") {
          faults.malformed.push_back(MalformedBlock::length10241);
        } else if (kind == "len4294967295") {
          faults.malformed.push_back(MalformedBlock::length4294967295);
        } else if (kind == "kind7") {
          faults.malformed.push_back(MalformedBlock::kind7);
        } else {
          understood = false;
        }
      }
    } else {
      understood = parseCapturePatternFault(name, value, faults.pattern);
    }
    if (!understood) {
      error = "fault not understood: " + std::string(item);
      return std::nullopt;
    }
  }
  return faults;
}

std::optional<Options> parseOptions(const std::vector<std::wstring>& words,
                                    const EnvironmentLookup& environment, std::string& error) {
  Options options;
  if (const auto value = environment(L"AUDIOSAMPLE_SOURCE")) options.source = *value;
  if (const auto value = environment(L"AUDIOSAMPLE_SINK")) options.sink = *value;
  if (const auto value = environment(L"AUDIOSAMPLE_LOG")) options.logPath = *value;
  if (const auto value = environment(L"AUDIOSAMPLE_FAULTS_ONCE")) options.faultsOnceMarker = *value;
  // A token that cannot be read is as none: the sampler keeps the pattern
  // every host understands rather than refusing to start.
  if (const auto value = environment(std::wstring(ipc::kHostRecordsVariable).c_str())) {
    options.launchToken = ipc::parseLaunchToken(*value);
  }
  if (const auto value = environment(L"AUDIOSAMPLE_BLOCK_INTERVAL_US")) {
    const auto interval = parseNumber<std::uint32_t>(platform::toUtf8(*value));
    if (!interval || *interval < 100 || *interval > 1'000'000) {
      error = "AUDIOSAMPLE_BLOCK_INTERVAL_US must be 100 to 1000000";
      return std::nullopt;
    }
    options.blockIntervalUs = *interval;
  }
  if (const auto value = environment(L"AUDIOSAMPLE_FAULTS"); value && !value->empty()) {
    auto faults = parseFaults(platform::toUtf8(*value), error);
    if (!faults) return std::nullopt;
    options.faults = std::move(*faults);
    if (options.faults.ignoreHostRecords) options.launchToken = 0;
  }

  std::optional<std::int64_t> type;
  if (!words.empty()) {
    type = instanceTypeFromCommandWord(words[0]);
    if (type) options.prefixStem = commandName(words[0]);
  }
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::wstring& word = words[i];
    if (word == L"--help" || word == L"-h") {
      options.help = true;
      continue;
    }
    std::wstring name = word;
    std::optional<std::wstring> value;
    if (const std::size_t equals = word.find(L'='); equals != std::wstring::npos) {
      name = word.substr(0, equals);
      value = word.substr(equals + 1);
    } else if (i + 1 < words.size()) {
      value = words[i + 1];
    }
    if (!value ||
        (name != L"--source" && name != L"--sink" && name != L"--log" && name != L"--type")) {
      error = "option not understood: " + platform::toUtf8(word);
      return std::nullopt;
    }
    if (word.find(L'=') == std::wstring::npos) ++i;
    if (name == L"--source") options.source = *value;
    if (name == L"--sink") options.sink = *value;
    if (name == L"--log") options.logPath = *value;
    if (name == L"--type") {
      type = parseNumber<std::int64_t>(platform::toUtf8(*value));
      if (!type) {
        error = "--type needs a decimal number";
        return std::nullopt;
      }
    }
  }
  if (options.help) return options;
  if (!type) {
    error = "the command line must be audiosample_<instance type> (or give --type)";
    return std::nullopt;
  }
  options.instanceType = *type;
  if (options.prefixStem.empty()) options.prefixStem = ipc::samplerCommandLine(*type);
  if (!validSource(options.source)) {
    error = "source must be tone, wav:<path>, pulse or pulse:<source>";
    return std::nullopt;
  }
  if (!validSink(options.sink)) {
    error = "sink must be none, wav:<folder>, pulse or pulse:<sink>";
    return std::nullopt;
  }
  return options;
}

const char* usageText() {
  return "usage: audiosample_<type> [--source tone|wav:<file>|pulse[:<source>]]\n"
         "                          [--sink none|wav:<folder>|pulse[:<sink>]]\n"
         "                          [--log <file>] [--type <n>] [--help]\n"
         "The sampler process of the audio acquisition service. Its host starts it with the\n"
         "command line audiosample_<instance type> and commands it through named shared\n"
         "memory. Without a source or sink named it uses the sound server's default source\n"
         "and sink when a server answers, else the tone and no sink.\n"
         "Environment: AUDIOSAMPLE_SOURCE, AUDIOSAMPLE_SINK, AUDIOSAMPLE_LOG,\n"
         "AUDIOSAMPLE_BLOCK_INTERVAL_US, AUDIOSAMPLE_FAULTS, AUDIOSAMPLE_FAULTS_ONCE\n"
         "(see README.md).\n";
}

}  // namespace audiosample
