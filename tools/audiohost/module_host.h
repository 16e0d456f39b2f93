// The module as the tool holds it: loaded from beside the executable, as the
// client loads it, with one acquisition service and any number of chat
// microphone engines. Owned by the subcommand that runs; used from the main
// thread only (the receivers connected to the signals run on the module's
// threads and touch only their own objects).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "audiochatmic/audiochatmic.h"
#include "command_line.h"
#include "platform/process/dynamic_library.h"

namespace audiohost {

class ModuleHost {
 public:
  // Loads the module (RunError if it cannot) and, before any sampler starts,
  // points AUDIOSAMPLE_LOG at a log file of the tool's own unless the user
  // named one.
  explicit ModuleHost(const CommonOptions& common);
  // Ends the acquisition service with unInit if it was used. The library
  // stays loaded: its threads may still be winding down.
  ~ModuleHost();
  ModuleHost(const ModuleHost&) = delete;
  ModuleHost& operator=(const ModuleHost&) = delete;

  // The service of the instance type, initialised with the uid on first use.
  audiochatmic::IAudioAcquisition& acquisition(std::int32_t instanceType);
  // A new chat microphone engine; the caller ends it with release().
  audiochatmic::IAudioChatMic& newChatMic();

  [[nodiscard]] const std::filesystem::path& samplerLog() const { return samplerLog_; }
  // How long the sampler's log was before this run: its own lines follow.
  [[nodiscard]] std::uintmax_t samplerLogStart() const { return samplerLogStart_; }
  [[nodiscard]] static std::filesystem::path moduleLog();
  // The sampler's source or sink as the user named it (--device), before the
  // sampler starts: a value the sampler reads (tone, wav:..., pulse[:...],
  // none) or a sound-server device name; "default" or nullopt leaves the
  // environment's choice. A device named here or in the environment must
  // not fall back (see samplerFallback) unless `allowFallback`.
  void nameSamplerSource(const std::optional<std::string>& device, bool allowFallback);
  void nameSamplerSink(const std::optional<std::string>& device, bool allowFallback);
  // Prints a warning (unless quiet) when the sampler's log says it could not
  // use the source or sink it was given (no sound server, a bad WAV file).
  // Returns the line when it concerns a device the user named, or a source
  // lost while it recorded (unless fallbacks are allowed).
  std::optional<std::string> samplerFallback();
  // With no source (sink) named, the sampler takes the sound server's
  // default: when no server answered, the reason, else nullopt.
  [[nodiscard]] std::optional<std::string> noServerForDefaultSource() const;
  [[nodiscard]] std::optional<std::string> noServerForDefaultSink() const;
  void warnAboutSamplerFallback() { static_cast<void>(samplerFallback()); }
  // -v: the source and sink the current sampler really uses.
  void noteSamplerDevices() const;
  // Where to look when the service could not start a context: the module log,
  // and the sampler's last exit line if one ended.
  [[nodiscard]] std::string whereToLook() const;
  // Why the service could not start `what` ("capture context 5"): the
  // sampler's own reason when it could not create a channel (the input
  // data block: too little shared memory, a file-size limit), else the
  // context and where to look.
  [[nodiscard]] std::string startFailure(const std::string& what,
                                         const std::string& hint = {}) const;

  // stderr lines for -v.
  void note(const std::string& text) const;

 private:
  CommonOptions common_;
  platform::LibraryHandle library_ = nullptr;
  std::filesystem::path modulePath_;
  std::filesystem::path samplerLog_;
  std::uintmax_t samplerLogStart_ = 0;
  audiochatmic::IAudioAcquisition* acquisition_ = nullptr;
  std::size_t warned_ = 0;     // fallback lines of the sampler log already shown
  bool strictSource_ = false;  // a named source may not fall back
  bool strictSink_ = false;
  bool sourceNamed_ = false;  // by --device or AUDIOSAMPLE_SOURCE
  bool sinkNamed_ = false;
  bool sourceMayFallBack_ = false;  // --allow-fallback
};

}  // namespace audiohost
