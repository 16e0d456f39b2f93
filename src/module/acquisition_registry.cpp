#include "module/acquisition_registry.h"

#include <new>
#include <vector>

namespace module {
namespace {

// Services outlive the registry: a host may still hold an interface pointer
// after unload begins. They stay reachable from here for the whole process.
std::vector<acquisition::kelvAudioAcquisition*>& retainedServices() {
  static auto* retained = new std::vector<acquisition::kelvAudioAcquisition*>();
  return *retained;
}

}  // namespace

AcquisitionRegistry& AcquisitionRegistry::instance() {
  static AcquisitionRegistry registry;
  return registry;
}

acquisition::kelvAudioAcquisition* AcquisitionRegistry::findOrCreate(std::int32_t instanceType) {
  platform::MutexGuard guard(mutex_);
  auto& service = services_[instanceType];
  if (service == nullptr) {
    service = new (std::nothrow) acquisition::kelvAudioAcquisition(instanceType);
    if (service != nullptr) retainedServices().push_back(service);
  }
  return service;
}

AcquisitionRegistry::~AcquisitionRegistry() {
  platform::MutexGuard guard(mutex_);
  for (auto& [type, service] : services_) {
    if (service != nullptr) service->releaseForUnload();
  }
  services_.clear();
}

}  // namespace module
