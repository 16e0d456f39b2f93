/*
 * Gives tests access to the engine library's test functions, which are looked up by name at run
 * time. The first call of instance() loads the library and fills one pointer per function; later
 * calls share that object. Each method checks its own pointer, so a missing export gives an empty
 * journal, -1 or no action instead of a crash.
 */
#include "support/engine_hooks.h"

#include "platform/files/file_system.h"
#include "platform/process/dynamic_library.h"
#include "support/program_folder.h"

namespace test_support {

EngineHooks& EngineHooks::instance() {
  static EngineHooks hooks;
  return hooks;
}

EngineHooks::EngineHooks() {
  library_ = platform::loadLibrary(programFolder() + L"audiosdk" + platform::kPathSeparator +
                                   platform::sharedLibraryFileName(L"AudioEngine"));
  const auto find = [this](const char* name) { return platform::findSymbol(library_, name); };
  // usable() asks about this pointer alone, so it does not promise that the other exports were
  // found.
  read_ = reinterpret_cast<audioengine::JournalReadFunction>(find(audioengine::kJournalReadExport));
  clear_ =
      reinterpret_cast<audioengine::JournalClearFunction>(find(audioengine::kJournalClearExport));
  trigger_ = reinterpret_cast<audioengine::TriggerDeviceEventFunction>(
      find(audioengine::kTriggerDeviceEventExport));
  setDevices_ =
      reinterpret_cast<audioengine::SetDevicesFunction>(find(audioengine::kSetDevicesExport));
  restore_ = reinterpret_cast<audioengine::RestoreDefaultDevicesFunction>(
      find(audioengine::kRestoreDefaultDevicesExport));
  live_ = reinterpret_cast<audioengine::LiveObjectsFunction>(find(audioengine::kLiveObjectsExport));
}

std::string EngineHooks::journal() const {
  if (read_ == nullptr) return {};
  std::string text(65536, '\0');
  for (;;) {
    // A length above the buffer's size means the text did not fit: 70000 against 65536 grows the
    // buffer to 70000 and reads again. The loop repeats because the journal may have grown between
    // two reads.
    const std::size_t length = read_(text.data(), text.size());
    if (length <= text.size()) {
      text.resize(length);
      return text;
    }
    text.assign(length, '\0');
  }
}

void EngineHooks::clear() const {
  if (clear_ != nullptr) clear_();
}

int EngineHooks::trigger(audioengine::DeviceEventKind kind, int index) const {
  // -1 stands for a missing export here; any other result is the hook's own.
  return trigger_ != nullptr ? trigger_(kind, index) : -1;
}

void EngineHooks::setDevices(audioengine::DeviceSide side,
                             const std::vector<audioengine::TestDevice>& devices) const {
  if (setDevices_ != nullptr) setDevices_(side, devices.data(), devices.size());
}

void EngineHooks::restoreDefaults() const {
  if (restore_ != nullptr) restore_();
}

int EngineHooks::liveObjects() const { return live_ != nullptr ? live_() : -1; }

}  // namespace test_support
