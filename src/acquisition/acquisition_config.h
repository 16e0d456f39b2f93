// The user's audio settings in the INI file "audio.config", one section per
// user id, one key per call. The module only writes the file; the sampler
// process reads it when the service tells it the settings changed.
#pragma once

#include <cstdint>
#include <string>

// No state but the module-wide user id and no instances: every operation is
// static. Called on the thread of the interface caller; the user id is atomic
// and the file's own lock (platform/files/profile.h) serialises the writers.
class kelvAudioAcquisitionConfig {
 public:
  kelvAudioAcquisitionConfig() = delete;

  // The module-wide user id that names the section: 0 at load, then the last
  // value any service's init stored.
  static void setUid(std::int64_t uid);
  [[nodiscard]] static std::int64_t uid();

  static void setMicEnhance(bool enable);
  static void setAECEnabled(bool enable);
  // Written as min(value, 100), compared unsigned: -1 from a caller is 100.
  static void setInputVoiceValue(std::uint32_t value);
  static void setOutPutVoiceValue(std::uint32_t value);
  static void setOutPutMute(bool bMute);
  static void setInPutMute(bool bMute);
  // The karaoke flag of one microphone context, under "Kalaok-<context>".
  static void setKalaok(bool enable, std::int64_t context);

  // Full path of the settings file; creates its folder and logs it. Empty if
  // the client's data folder is unknown.
  [[nodiscard]] static std::wstring _getConfigFilepath();

 private:
  static void _writeIntValue(const std::string& key, int value);
  static void _writeValue(const std::string& key, const std::string& value);
};
