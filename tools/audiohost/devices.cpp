// audiohost devices: both device lists of the acquisition service, one line
// per device, in the manner of `pactl list short sources`.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "device_list.h"
#include "module_host.h"
#include "platform/process/environment.h"
#include "platform/text/wide_text.h"

namespace audiohost {
namespace {

// Holds only this subcommand's own options. printHelp prints the shared ones straight after it, so
// the text ends with a line end and no blank line.
constexpr const char* kHelp =
    "usage: audiohost devices [--input | --output] [--sampler] [-t TYPE] [options]\n"
    "\n"
    "Lists the capture (input) and playback (output) devices of the audio engine\n"
    "through the acquisition service, one per line, tab-separated:\n"
    "  input|output  index  identifier (32 hex digits)  name  detail\n"
    "The index, the identifier or either text selects a device in 'audiohost chat'.\n"
    "The engine lists a sound server's devices when AUDIOENGINE_SOURCE and\n"
    "AUDIOENGINE_SINK leave them to it (the default, when a server answers).\n"
    "\n"
    "With --sampler it lists instead what 'record --device' and 'play --device'\n"
    "take, the sampler's sources and sinks, tab-separated:\n"
    "  source|sink  value  what it is\n"
    "the sampler's own choices first, then the sound server's devices by name.\n"
    "\n"
    "      --input        capture devices (sources) only\n"
    "      --output       playback devices (sinks) only\n"
    "      --sampler      the sampler's sources and sinks\n"
    "  -t, --type N       instance type of the service (default 1)\n";

// Engine devices that are a sound server's: their detail is the server's
// name for them (a PulseAudio name; on Windows an endpoint id,
// "{0.0.1.00000000}.{<guid>}"). The engine's own devices carry ids of that
// shape too, with "stand-in-<n>" for the guid.
bool isServerDevice(const audiochatmic::AudioDeviceInfo& device) {
  return !device.detail.empty() && device.detail.find(L"}.{stand-in-") == std::wstring::npos;
}

// One side: the sampler's own choices (value, what it is), then the server's.
void printSamplerSide(const char* side, std::initializer_list<const char*> ownChoices,
                      const audiochatmic::AudioDeviceList& devices) {
  // The list is flat: value, description, value, description. The step of two meets end() only
  // when the count is even, so a choice must be added as a pair; the six strings passed for each
  // side give three lines.
  for (auto choice = ownChoices.begin(); choice != ownChoices.end(); choice += 2) {
    std::printf("%s\t%s\t%s\n", side, choice[0], choice[1]);
  }
  for (const auto& device : devices) {
    if (isServerDevice(device)) {
      // Detail comes before name here, the reverse of deviceLine: the second column has to be the
      // value that --device takes, and that is the server's name for the device.
      std::printf("%s\t%s\t%s\n", side, platform::toUtf8(device.detail).c_str(),
                  platform::toUtf8(device.name).c_str());
    }
  }
}

void printSamplerDevices(bool inputs, bool outputs, const audiochatmic::AudioDeviceList& sources,
                         const audiochatmic::AudioDeviceList& sinks) {
  // The flags are needed although an unwanted side has an empty list: the sampler's own choices
  // would still be printed for it.
  if (inputs) {
    printSamplerSide(
        "source",
        {"tone", "the sampler's tone (300 Hz, 100 Hz more per context up to 20)", "wav:FILE",
         "a WAV file, looped", "pulse", "the sound server's default source"},
        sources);
  }
  if (outputs) {
    printSamplerSide(
        "sink",
        {"none", "nothing: the audio is taken and dropped", "wav:FOLDER",
         "a WAV file per context, sound_<context>.wav", "pulse", "the sound server's default sink"},
        sinks);
  }
}

}  // namespace

// Two digits per byte, the high half first: 0x3A gives "3a". The digits must stay lower case,
// because findDevice lowers only the name it is given before comparing it with this text.
std::string hexOf(const audiochatmic::AudioDeviceId& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : id) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xFu]);
  }
  return text;
}

// Returns the line without a line end. The two texts go through the same UTF-8 conversion that
// findDevice compares with, so a name or detail copied from the list finds its device again.
std::string deviceLine(const char* side, std::size_t index,
                       const audiochatmic::AudioDeviceInfo& device) {
  return std::string(side) + '\t' + std::to_string(index) + '\t' + hexOf(device.id) + '\t' +
         platform::toUtf8(device.name) + '\t' + platform::toUtf8(device.detail);
}

namespace {

std::string lowerCase(const std::string& text) {
  std::string lower;
  // The cast keeps bytes of 0x80 and above from reaching tolower as negative numbers, which is
  // undefined behaviour. The text is folded byte by byte, so letters that take several bytes in
  // UTF-8 are not matched across case.
  for (const char c : text)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower;
}

}  // namespace

audiochatmic::AudioDeviceId findDevice(const audiochatmic::AudioDeviceList& devices,
                                       const std::string& name, const char* side) {
  const std::string lower = lowerCase(name);
  // Index and identifier are tried over the whole list before any text, so a device named "0"
  // cannot take the place of the one at index 0. The index is compared as text: "1" matches, "01"
  // does not.
  for (std::size_t index = 0; index < devices.size(); ++index) {
    if (lower == std::to_string(index) || lower == hexOf(devices[index].id))
      return devices[index].id;
  }
  // Else by either of its texts, as listed (any case).
  for (const audiochatmic::AudioDeviceInfo& device : devices) {
    if (lower == lowerCase(platform::toUtf8(device.name)) ||
        lower == lowerCase(platform::toUtf8(device.detail))) {
      // When several devices share a text, the first one listed wins; the index or the identifier
      // tells them apart.
      return device.id;
    }
  }
  throw RunError(std::string("no ") + side + " device '" + name + "' (" +
                 std::to_string(devices.size()) + " listed; see audiohost devices)");
}

int runDevices(ArgumentCursor& cursor) {
  CommonOptions common;
  bool inputs = true;
  bool outputs = true;
  std::int32_t type = 1;
  bool sampler = false;
  for (std::string word; cursor.next(word);) {
    // Shared options are tried first. Each branch that takes a value must fetch it from the cursor
    // before the next turn of the loop, or a value given with "=" is left pending and becomes an
    // error.
    if (takeCommonOption(word, cursor, common)) continue;
    if (word == "--sampler") {
      sampler = true;
    } else if (word == "--input") {
      // Each option switches off the opposite side, so giving both leaves neither; that case is
      // caught after the loop.
      outputs = false;
    } else if (word == "--output") {
      inputs = false;
    } else if (word == "-t" || word == "--type") {
      type =
          static_cast<std::int32_t>(parseInteger(cursor.value(word), INT32_MIN, INT32_MAX, word));
    } else {
      rejectWord(word, "devices");
    }
  }
  // Help is answered before the exclusion check and before the module is loaded, so it works even
  // where the module cannot be.
  if (common.help) return printHelp(kHelp);
  if (!inputs && !outputs) throw UsageError("--input and --output exclude each other");
  if (sampler) {
    // The server's devices through the engine, whatever the environment
    // chose for the engine itself (quietly none without a server).
    platform::setEnvironmentVariable(L"AUDIOENGINE_SOURCE", L"");
    // Both variables are emptied before ModuleHost loads the module, so the engine cannot see the
    // user's choice when it lists its devices.
    platform::setEnvironmentVariable(L"AUDIOENGINE_SINK", L"");
  }
  // The host owns the service used below and ends it when this function is left, by return or by
  // exception.
  ModuleHost host(common);
  audiochatmic::IAudioAcquisition& service = host.acquisition(type);
  // A side that was not asked for is never enumerated; its empty list lets the checks and loops
  // below run without further tests.
  const audiochatmic::AudioDeviceList inputList =
      inputs ? service.enumInputDevices() : audiochatmic::AudioDeviceList{};
  const audiochatmic::AudioDeviceList outputList =
      outputs ? service.enumOutputDevices() : audiochatmic::AudioDeviceList{};
  // The engine lists its own devices only when no server answered, unless
  // its devices were named (the variables are left empty with --sampler).
  const auto listsAServerDevice = [](const audiochatmic::AudioDeviceList& list) {
    return std::any_of(list.begin(), list.end(), isServerDevice);
  };
  const auto named = [](const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
  };
  const bool engineDevicesNamed =
      !sampler && (named("AUDIOENGINE_SOURCE") || named("AUDIOENGINE_SINK"));
  const bool noServer =
      !engineDevicesNamed && !listsAServerDevice(inputList) && !listsAServerDevice(outputList);
  // Goes to stderr so that the tab-separated lines on stdout stay readable by scripts, and leaves
  // the exit status as it is.
  if (noServer && !common.quiet) {
    std::fprintf(stderr, "audiohost devices: no sound server answers; %s\n",
                 sampler ? "only the sampler's own sources and sinks are listed"
                         : "the audio engine lists its own devices (its tone)");
  }
  // Returns before the check for empty lists below, since the sampler's own choices are printed
  // even when the engine lists nothing.
  if (sampler) {
    printSamplerDevices(inputs, outputs, inputList, outputList);
    return kExitOk;
  }
  // Each side counts from 0, so an index means something only together with its side, as in
  // findDevice.
  for (std::size_t i = 0; i < inputList.size(); ++i) {
    std::printf("%s\n", deviceLine("input", i, inputList[i]).c_str());
  }
  for (std::size_t i = 0; i < outputList.size(); ++i) {
    std::printf("%s\n", deviceLine("output", i, outputList[i]).c_str());
  }
  if (inputList.empty() && outputList.empty()) {
    throw RunError("no devices listed (is the audio engine in audiosdk/ beside audiohost?)");
  }
  return kExitOk;
}

}  // namespace audiohost
