// The engine stand-in's test exports (its journal and device hooks), looked
// up in the library file that the module loads: "audiosdk/" beside the test
// program. Owned by the process; the library stays loaded.
#pragma once

#include <string>
#include <vector>

#include "audioengine/engine_test_hooks.h"
#include "platform/process/dynamic_library.h"

namespace test_support {

// The journal is the one the module's calls went into.
class EngineHooks {
 public:
  [[nodiscard]] static EngineHooks& instance();
  [[nodiscard]] bool usable() const { return read_ != nullptr; }

  [[nodiscard]] std::string journal() const;
  void clear() const;
  int trigger(audioengine::DeviceEventKind kind, int index) const;
  void setDevices(audioengine::DeviceSide side,
                  const std::vector<audioengine::TestDevice>& devices) const;
  void restoreDefaults() const;
  [[nodiscard]] int liveObjects() const;

 private:
  EngineHooks();
  platform::LibraryHandle library_ = nullptr;
  audioengine::JournalReadFunction read_ = nullptr;
  audioengine::JournalClearFunction clear_ = nullptr;
  audioengine::TriggerDeviceEventFunction trigger_ = nullptr;
  audioengine::SetDevicesFunction setDevices_ = nullptr;
  audioengine::RestoreDefaultDevicesFunction restore_ = nullptr;
  audioengine::LiveObjectsFunction live_ = nullptr;
};

}  // namespace test_support
