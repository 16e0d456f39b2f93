#include "module/acquisition_registry.h"

#include <new>

namespace module {

AcquisitionRegistry& AcquisitionRegistry::instance() {
  static AcquisitionRegistry registry;
  return registry;
}

acquisition::kelvAudioAcquisition* AcquisitionRegistry::findOrCreate(std::int32_t instanceType) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto& service = services_[instanceType];
  if (service == nullptr)
    service = new (std::nothrow) acquisition::kelvAudioAcquisition(instanceType);
  return service;
}

AcquisitionRegistry::~AcquisitionRegistry() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto& [type, service] : services_) {
    if (service != nullptr) service->endCaptureThreadForUnload();
  }
  services_.clear();
}

}  // namespace module
