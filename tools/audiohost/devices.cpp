// audiohost devices: both device lists of the acquisition service, one line
// per device, in the manner of `pactl list short sources`.
#include <cctype>
#include <cstdio>

#include "commands.h"
#include "device_list.h"
#include "module_host.h"
#include "platform/wide_text.h"

namespace audiohost {
namespace {

constexpr const char* kHelp =
    "usage: audiohost devices [--input | --output] [-t TYPE] [options]\n"
    "\n"
    "Lists the capture (input) and playback (output) devices through the\n"
    "acquisition service, one per line, tab-separated:\n"
    "  input|output  index  identifier (32 hex digits)  name  detail\n"
    "The index or the identifier selects a device in 'audiohost chat'.\n"
    "\n"
    "      --input        capture devices only\n"
    "      --output       playback devices only\n"
    "  -t, --type N       instance type of the service (default 1)\n";

}  // namespace

std::string hexOf(const audiochatmic::AudioDeviceId& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : id) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xFu]);
  }
  return text;
}

std::string deviceLine(const char* side, std::size_t index,
                       const audiochatmic::AudioDeviceInfo& device) {
  return std::string(side) + '\t' + std::to_string(index) + '\t' + hexOf(device.id) + '\t' +
         platform::toUtf8(device.name) + '\t' + platform::toUtf8(device.detail);
}

audiochatmic::AudioDeviceId findDevice(const audiochatmic::AudioDeviceList& devices,
                                       const std::string& name, const char* side) {
  std::string lower;
  for (const char c : name)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (std::size_t index = 0; index < devices.size(); ++index) {
    if (lower == std::to_string(index) || lower == hexOf(devices[index].id))
      return devices[index].id;
  }
  throw UsageError(std::string("no ") + side + " device '" + name + "' (" +
                   std::to_string(devices.size()) + " listed; see audiohost devices)");
}

int runDevices(ArgumentCursor& cursor) {
  CommonOptions common;
  bool inputs = true;
  bool outputs = true;
  std::int32_t type = 1;
  for (std::string word; cursor.next(word);) {
    if (takeCommonOption(word, cursor, common)) continue;
    if (word == "--input") {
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
  if (common.help) return printHelp(kHelp);
  if (!inputs && !outputs) throw UsageError("--input and --output exclude each other");
  ModuleHost host(common);
  audiochatmic::IAudioAcquisition& service = host.acquisition(type);
  const audiochatmic::AudioDeviceList inputList =
      inputs ? service.enumInputDevices() : audiochatmic::AudioDeviceList{};
  const audiochatmic::AudioDeviceList outputList =
      outputs ? service.enumOutputDevices() : audiochatmic::AudioDeviceList{};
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
