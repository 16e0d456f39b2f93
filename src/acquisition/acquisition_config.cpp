/*
 * Turns each setting into a key and a decimal number and passes it through one write path into the
 * settings file. A setter logs its argument, reduces it to 0 or 1 or to a limited volume, and
 * hands it on; the last step picks the section and the path anew for each write, so no setting is
 * cached here. The user id must be stored before the first setter runs, or the value goes to
 * section "0". Setters return nothing, so a failed write shows only in the log.
 */
#include "acquisition/acquisition_config.h"

#include <algorithm>
#include <atomic>

#include "clientcommon/pubfunc.h"
#include "diag/module_log.h"
#include "platform/files/file_system.h"
#include "platform/files/profile.h"

using diag::ModuleLogger;

namespace {

// Upper limit for both volume setters; their values are unsigned, so no lower limit is needed.
constexpr std::uint32_t kMaximumVolume = 100;

// Module-wide, zero at load; read without a lock by every setter.
std::atomic<std::int64_t> g_uid{0};

}  // namespace

// Affects later writes only: values already written stay in the section of the earlier id.
void kelvAudioAcquisitionConfig::setUid(std::int64_t uid) { g_uid.store(uid); }

std::int64_t kelvAudioAcquisitionConfig::uid() { return g_uid.load(); }

void kelvAudioAcquisitionConfig::setMicEnhance(bool enable) {
  ModuleLogger::info(L"kelvAudioAcquisitionConfig::setMicEnhance enable=%d", enable);
  _writeIntValue("MicEnhance", enable ? 1 : 0);
}

void kelvAudioAcquisitionConfig::setAECEnabled(bool enable) {
  ModuleLogger::info(L"kelvAudioAcquisitionConfig::setAECEnabled enable=%d", enable);
  _writeIntValue("AECEnabled", enable ? 1 : 0);
}

void kelvAudioAcquisitionConfig::setInputVoiceValue(std::uint32_t value) {
  // Logged as the caller's signed 32-bit value, before the limit.
  ModuleLogger::info(L"kelvAudioAcquisitionConfig::setInputVoiceValue value=%d",
                     static_cast<std::int32_t>(value));
  // The limit comes before the cast, so the int is within 0 to 100: 250 is written as 100, and
  // 4294967295, logged as -1, is also written as 100.
  _writeIntValue("InputVoiceValue", static_cast<int>(std::min(value, kMaximumVolume)));
}

void kelvAudioAcquisitionConfig::setOutPutVoiceValue(std::uint32_t value) {
  ModuleLogger::info(L"kelvAudioAcquisitionConfig::setOutPutVoiceValue value=%d",
                     static_cast<std::int32_t>(value));
  _writeIntValue("OutPutVoiceValue", static_cast<int>(std::min(value, kMaximumVolume)));
}

void kelvAudioAcquisitionConfig::setOutPutMute(bool bMute) {
  ModuleLogger::info(L"kelvAudioAcquisitionConfig::setOutPutMute bMute=%d", bMute);
  _writeIntValue("OutPutMute", bMute ? 1 : 0);
}

void kelvAudioAcquisitionConfig::setInPutMute(bool bMute) {
  ModuleLogger::info(L"kelvAudioAcquisitionConfig::setInPutMute bMute=%d", bMute);
  _writeIntValue("InPutMute", bMute ? 1 : 0);
}

void kelvAudioAcquisitionConfig::setKalaok(bool enable, std::int64_t context) {
  ModuleLogger::info(L"kelvAudioAcquisitionConfig::setKalaok enable=%d,content=%I64d", enable,
                     context);
  // Each context has its own key in the user's section, so context 7 writes "Kalaok-7" and leaves
  // the flag of context 8 alone.
  _writeIntValue("Kalaok-" + std::to_string(context), enable ? 1 : 0);
}

std::wstring kelvAudioAcquisitionConfig::_getConfigFilepath() {
  const std::wstring base = pubfunc::getOvAppDataPath();
  // Without the client's folder the path would start at the drive's root.
  const std::wstring folder = base.empty() ? std::wstring()
                                           : base + platform::kPathSeparator + L"business" +
                                                 platform::kPathSeparator + L"vqcast";
  // Runs on each write, so a folder removed while the process runs is created again.
  if (!folder.empty()) platform::createDirectories(folder);  // a failure shows in the write
  ModuleLogger::info(L"kelvAudioAcquisitionConfig::_getConfigFilepath %s", folder);
  if (folder.empty()) return {};
  return folder + platform::kPathSeparator + L"audio.config";
}

void kelvAudioAcquisitionConfig::_writeIntValue(const std::string& key, int value) {
  _writeValue(key, std::to_string(value));
}

void kelvAudioAcquisitionConfig::_writeValue(const std::string& key, const std::string& value) {
  // The id is read once per write; if it changes between two setter calls, their values land in
  // different sections.
  const std::string section = std::to_string(g_uid.load());
  const std::wstring path = _getConfigFilepath();
  // An empty path becomes a failed result without a write attempt, so both kinds of failure reach
  // the one log line below.
  const platform::ProfileWriteResult result =
      path.empty() ? platform::ProfileWriteResult{platform::ProfileWriteResult::Status::failed,
                                                  L"no application data folder"}
                   : platform::writePrivateProfileString(section, key, value, path);
  if (!result.ok()) {
    // The setting is lost; at least the log says so.
    ModuleLogger::error(L"kelvAudioAcquisitionConfig::_writeValue key=%s failed: %s", key,
                        result.error);
  }
}
