// audiohost settings: the user's section of the settings file, printed, and
// changed through the service's setters (each of which also tells a running
// sampler to reload them).
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "commands.h"
#include "console.h"
#include "module_host.h"
#include "settings_file.h"

namespace audiohost {
namespace {

constexpr const char* kHelp =
    "usage: audiohost settings [--uid N] [changes] [options]\n"
    "\n"
    "Prints the audio settings of user N from the module's settings file, one\n"
    "key=value per line (keys not written yet show as 'key unset'), after making\n"
    "the changes asked for through the acquisition service:\n"
    "\n"
    "      --input-volume N   0 to 100 (InputVoiceValue)\n"
    "      --output-volume N  0 to 100 (OutPutVoiceValue)\n"
    "      --input-mute on|off    (InPutMute)\n"
    "      --output-mute on|off   (OutPutMute)\n"
    "      --aec on|off           echo cancellation (AECEnabled)\n"
    "      --enhance on|off       microphone enhancement (MicEnhance)\n"
    "  -t, --type N       instance type of the service (default 1)\n"
    "\n"
    "The keys, in section [N] of audio.config (the data folder's\n"
    "orvane/vq/business/vqcast). The module only writes them; a sampler reads\n"
    "them at its start and whenever the service says they changed (ours follows\n"
    "the volumes and mutes):\n"
    "  InputVoiceValue    capture volume, 0 to 100\n"
    "  OutPutVoiceValue   playback volume, 0 to 100\n"
    "  InPutMute          1: capture delivers silence\n"
    "  OutPutMute         1: playback plays silence\n"
    "  AECEnabled         1: echo cancellation wanted\n"
    "  MicEnhance         1: microphone enhancement wanted\n"
    "  Kalaok-<context>   written by every start of capture context <context>:\n"
    "                     1 when it was started with karaoke on, else 0\n";

// Printed in this order, set or not. The names are compared exactly, case included, with those
// read from the file.
constexpr const char* kKeys[] = {"InputVoiceValue", "OutPutVoiceValue", "InPutMute",
                                 "OutPutMute",      "AECEnabled",       "MicEnhance"};

using Change = std::function<void(audiochatmic::IAudioAcquisition&)>;

}  // namespace

// Works in three steps: parse the whole command line, run the changes through the service, then
// read the file back and print it. Nothing is changed while words are still being parsed.
int runSettings(ArgumentCursor& cursor) {
  CommonOptions common;
  std::int32_t type = 1;
  // Setter calls kept with the option that asked for them, in command-line order. An option given
  // twice runs twice, so the later value is set last.
  std::vector<std::pair<std::string, Change>> changes;
  for (std::string word; cursor.next(word);) {
    if (takeCommonOption(word, cursor, common)) continue;
    if (word == "-t" || word == "--type") {
      type =
          static_cast<std::int32_t>(parseInteger(cursor.value(word), INT32_MIN, INT32_MAX, word));
    } else if (word == "--input-volume" || word == "--output-volume") {
      const auto value = static_cast<std::uint32_t>(parseInteger(cursor.value(word), 0, 100, word));
      if (word == "--input-volume") {
        // The value is captured by copy because the call runs after this loop, when the local is
        // gone.
        changes.emplace_back(word, [value](auto& s) { s.setInputVoiceValue(value); });
      } else {
        changes.emplace_back(word, [value](auto& s) { s.setOutPutVoiceValue(value); });
      }
    } else if (word == "--input-mute" || word == "--output-mute" || word == "--aec" ||
               word == "--enhance") {
      const bool on = parseOnOff(cursor.value(word), word);
      if (word == "--input-mute") {
        changes.emplace_back(word, [on](auto& s) { s.setInPutMute(on); });
      } else if (word == "--output-mute") {
        changes.emplace_back(word, [on](auto& s) { s.setOutPutMute(on); });
      } else if (word == "--aec") {
        changes.emplace_back(word, [on](auto& s) { s.setAECEnabled(on); });
      } else {
        changes.emplace_back(word, [on](auto& s) { s.setMicEnhance(on); });
      }
    } else {
      rejectWord(word, "settings");
    }
  }
  // Checked before anything is applied, so asking for help drops the changes given beside it.
  if (common.help) return printHelp(kHelp);
  const std::filesystem::path path = settingsFilePath();
  // Comes before the changes, so without a data folder no setter is called.
  if (path.empty()) throw RunError("no application data folder (is HOME set?)");
  if (!changes.empty()) {
    // The host is made only when there is something to change; plain printing just reads the file.
    // It lives in this block, so it is gone before the file is read below.
    ModuleHost host(common);
    audiochatmic::IAudioAcquisition& service = host.acquisition(type);
    for (const auto& [option, change] : changes) {
      host.note("changing " + option);
      change(service);
    }
  }
  // Read after the setters ran, so the output shows what the file holds, not what was asked for.
  const auto keys = readSettingsSection(path, common.uid);
  if (common.verbose) {
    // Goes to stderr, which keeps stdout to the key lines alone.
    std::fprintf(stderr, "audiohost: settings of uid %lld in %s\n",
                 static_cast<long long>(common.uid), textOf(path).c_str());
  }
  for (const char* key : kKeys) {
    // If the section holds a key twice, the first one is shown.
    const auto found = std::find_if(keys.begin(), keys.end(),
                                    [&](const auto& entry) { return entry.first == key; });
    if (found == keys.end()) {
      std::printf("%s unset\n", key);
    } else {
      std::printf("%s=%s\n", key, found->second.c_str());
    }
  }
  for (const auto& [key, value] : keys) {  // the karaoke keys of started contexts
    // These names end in a context, so they cannot be listed in kKeys; they are found by prefix
    // and printed in file order.
    if (key.rfind("Kalaok-", 0) == 0) std::printf("%s=%s\n", key.c_str(), value.c_str());
  }
  // An empty result is an error only after a change. Without one, a user with no section yet gets
  // six "unset" lines and a normal exit. The lines are printed before this throws.
  if (!changes.empty() && keys.empty())
    throw RunError("the settings file was not written: " + textOf(path));
  return kExitOk;
}

}  // namespace audiohost
