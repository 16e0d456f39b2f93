// One acquisition service per instance type for the life of the loaded
// library. The registry hands out plain pointers and never deletes a service:
// a client may still hold one after its last call.
#pragma once

#include <cstdint>
#include <map>

#include "acquisition/audio_acquisition.h"
#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"

namespace module {

class AcquisitionRegistry {
 public:
  static AcquisitionRegistry& instance();

  // The service of this type, made on first use; null only if it cannot be
  // allocated.
  acquisition::kelvAudioAcquisition* findOrCreate(std::int32_t instanceType);

  // At unload: every service ends its capture thread, so no thread keeps
  // running in code that is about to be unmapped, and ends its sampler and
  // channels, which nothing could reach afterwards.
  ~AcquisitionRegistry();

 private:
  AcquisitionRegistry() = default;

  // Calls may overlap even though a well-behaved host never lets them.
  platform::Mutex mutex_;
  std::map<std::int32_t, acquisition::kelvAudioAcquisition*> services_ GUARDED_BY(mutex_);
};

}  // namespace module
