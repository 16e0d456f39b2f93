#include "engine.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "audioengine/engine_test_hooks.h"
#include "audioengine_export.h"
#include "capture_stream.h"
#include "devices.h"
#include "journal.h"
#include "output_stream.h"
#include "processors.h"

namespace audioengine {
namespace {

// Live engines, for device events fired by tests.
struct EngineRegistry {
  std::mutex mutex;
  // Not owned: the constructor adds an engine and its destructor takes it out.
  std::vector<Engine*> engines;  // guarded by mutex
};

EngineRegistry& registry() {
  static EngineRegistry engines;
  return engines;
}

// The server's devices when it serves the side, else the stand-in's list.
bool fillList(chatmic::AudioDeviceList* list, int side, EngineState& engine) {
  // Only a null list gives false. Devices are added after whatever the list already holds, and
  // having none to add still counts as success.
  if (list == nullptr) return false;
  chatmic::AudioDeviceList devices =
      engine.server.servesSide(side)
          ? serverDeviceList(side, engine.server.connection->devices(side))
          : currentDevices(side);
  for (chatmic::AudioDeviceInfo& device : devices) list->push_back(std::move(device));
  return true;
}

}  // namespace

InputSide::InputSide(std::shared_ptr<EngineState> engine)
    : name_(newObjectName("InputSide")), engine_(std::move(engine)) {}
InputSide::~InputSide() { objectEnded(); }

// Returns the id selected before and does not look the new one up in the device list. A running
// capture stream keeps its device, as start() reads the choice when it connects.
chatmic::AudioDeviceId InputSide::selectDevice(chatmic::AudioDeviceId id) {
  return journalResult(engine_->selected[ServerBackend::sideIndex(kInputSide)].exchange(id), name_,
                       "selectDevice", id);
}

void InputSide::setVolume(int volume) {
  journalCall(name_, "setVolume", volume);
  // Values outside the range go to the nearest end, so 130 becomes 100. Capture streams read the
  // volume for each block, so it applies to running ones too.
  engine_->inputVolume.store(std::clamp(volume, 0, 100));
}

int InputSide::getVolume() {
  return journalResult(engine_->inputVolume.load(), name_, "getVolume");
}

void InputSide::setListener(chatmic::InputDeviceListener* listener) {
  journalCall(name_, "setListener", Pointer{listener, "listener"});
  listener_.store(listener);
}

bool InputSide::enumDevices(chatmic::AudioDeviceList* list) {
  return journalResult(fillList(list, kInputSide, *engine_), name_, "enumDevices",
                       Pointer{list, "list"});
}

void InputSide::prepare() { journalCall(name_, "prepare"); }

OutputSide::OutputSide(std::shared_ptr<EngineState> engine)
    : name_(newObjectName("OutputSide")), engine_(std::move(engine)) {}
OutputSide::~OutputSide() { objectEnded(); }

chatmic::AudioOutputStream* OutputSide::createOutput(int first, int second, int byteRate) {
  // Every stream plays 44,100 Hz two-channel 16-bit audio, whatever is asked.
  auto* stream = new OutputStream(engine_);
  // The result is journalled by the new object's name, not as a pointer value.
  journalAppend(callText(name_, "createOutput", first, second, byteRate) + " = " + stream->name());
  return stream;
}

void OutputSide::destroyOutput(chatmic::AudioOutputStream* stream) {
  // The cast is unchecked, so the pointer has to be null or come from createOutput(). The name is
  // read before the delete, and deleting null does nothing.
  auto* own = static_cast<OutputStream*>(stream);
  journalCall(name_, "destroyOutput", own != nullptr ? own->name() : std::string("null"));
  delete own;
}

chatmic::AudioDeviceId OutputSide::selectDevice(chatmic::AudioDeviceId id) {
  return journalResult(engine_->selected[ServerBackend::sideIndex(kOutputSide)].exchange(id), name_,
                       "selectDevice", id);
}

bool OutputSide::enumDevices(chatmic::AudioDeviceList* list) {
  return journalResult(fillList(list, kOutputSide, *engine_), name_, "enumDevices",
                       Pointer{list, "list"});
}

void OutputSide::prepare() { journalCall(name_, "prepare"); }

void OutputSide::setListener(chatmic::OutputDeviceListener* listener) {
  journalCall(name_, "setListener", Pointer{listener, "listener"});
  listener_.store(listener);
}

// Both sides are built from state_, so it has to stay declared before them in the class.
Engine::Engine()
    : state_(std::make_shared<EngineState>(newObjectName("Engine"))),
      input_(state_),
      output_(state_) {
  const bool serverSides[2] = {serverDeviceSetting("AUDIOENGINE_SOURCE").has_value(),
                               serverDeviceSetting("AUDIOENGINE_SINK").has_value()};
  if (serverSides[0] || serverSides[1]) {
    // Only the sides the server serves report its changes.
    events_ = std::make_unique<DeviceEventThread>(
        [this, inputs = serverSides[0], outputs = serverSides[1]](const ServerDeviceEvent& event) {
          if (event.side == kInputSide ? inputs : outputs) deliverDeviceEvent(event);
        });
    // The event thread comes before the connection because the callback keeps a bare pointer to
    // it. That pointer is good until the destructor, which shuts the connection down before the
    // thread ends.
    state_->server = backendFromEnvironment(
        [events = events_.get()](ServerDeviceEvent event) { events->post(std::move(event)); });
    // Without a connection no event can come, so the thread is ended again.
    if (state_->server.connection == nullptr) events_.reset();
  }
  EngineRegistry& engines = registry();
  const std::lock_guard lock(engines.mutex);
  // Registered last, so fireDeviceEvent() on another thread does not find a half-built engine.
  engines.engines.push_back(this);
}

Engine::~Engine() {
  {
    EngineRegistry& engines = registry();
    const std::lock_guard lock(engines.mutex);
    // Leaves the registry first: a test event fired from now on no longer finds this engine.
    std::erase(engines.engines, this);
  }
  // A capture stream may outlive the engine, since it shares state_. Once halted it delivers
  // nothing more, and its start() has no effect.
  state_->haltAll();
  // No stream uses the server now; then no event comes after the thread ends.
  if (state_->server.connection != nullptr) state_->server.connection->shutdown();
  // Joined before the members go, since the thread calls deliverDeviceEvent() on this object.
  if (events_ != nullptr) events_->stop();
  objectEnded();
}

void Engine::deliverDeviceEvent(const ServerDeviceEvent& event) {
  const bool added = event.change == DeviceChange::kAdded;
  if (event.side == kInputSide) {
    // The input listener is told of added and removed devices only, so a new default input is
    // dropped.
    if (event.change == DeviceChange::kDefaultChanged) return;
    chatmic::InputDeviceListener* listener = input_.listener();
    if (listener == nullptr) return;
    // Both lists are locals that last only for the call, so a listener has to copy what it wants
    // to keep.
    const chatmic::AudioDeviceList all = serverDeviceList(kInputSide, event.all);
    const chatmic::AudioDeviceList one{serverDeviceInfo(kInputSide, event.device)};
    if (added) {
      listener->OnAudioDeviceAdded(&all, &one);
    } else {
      listener->OnAudioDeviceRemoved(&all, &one);
    }
  } else if (chatmic::OutputDeviceListener* listener = output_.listener()) {
    // (0 added, 1 removed or 2 a new default output, the number of output
    // devices now, 0, 0)
    const std::uintptr_t change = event.change == DeviceChange::kDefaultChanged ? 2 : added ? 0 : 1;
    // Removing one of three outputs sends (1, 2, 0, 0).
    listener->OnAudioOutputDeviceChange(change, event.all.size(), 0, 0);
  }
}

void Engine::release() {
  journalCall(name(), "release");
  delete this;
}

// The side is a member of the engine: the caller does not end it, and the pointer is good only as
// long as the engine lives.
chatmic::AudioOutputSide* Engine::outputSide() {
  journalAppend(callText(name(), "outputSide") + " = " + output_.name());
  return &output_;
}

chatmic::AudioInputSide* Engine::inputSide() {
  journalAppend(callText(name(), "inputSide") + " = " + input_.name());
  return &input_;
}

// The environment is read on each call, so a changed setting applies to the next stream and not to
// earlier ones. The caller owns the stream and ends it with release().
chatmic::AudioCaptureStream* Engine::createCapture() {
  auto* stream = new CaptureStream(state_, sourceFromEnvironment());
  journalAppend(callText(name(), "createCapture") + " = " + stream->name());
  return stream;
}

// A processor gets only its kind and no share of state_, unlike the streams.
chatmic::AudioProcessorA* Engine::createProcessorA(int kind) {
  auto* processor = new ProcessorA(kind);
  journalAppend(callText(name(), "createProcessorA", kind) + " = " + processor->name());
  return processor;
}

chatmic::AudioProcessorB* Engine::createProcessorB(int kind) {
  auto* processor = new ProcessorB(kind);
  journalAppend(callText(name(), "createProcessorB", kind) + " = " + processor->name());
  return processor;
}

// The test hooks' device events: listeners are collected under the registry
// lock and called outside it, so a listener may call into the engine.
int fireDeviceEvent(int kind, int index) {
  std::vector<chatmic::InputDeviceListener*> inputListeners;
  std::vector<chatmic::OutputDeviceListener*> outputListeners;
  {
    EngineRegistry& engines = registry();
    const std::lock_guard lock(engines.mutex);
    // A side without a listener adds nothing, so the number returned is that of the listeners
    // called.
    for (Engine* engine : engines.engines) {
      if (auto* listener = engine->input().listener()) inputListeners.push_back(listener);
      if (auto* listener = engine->output().listener()) outputListeners.push_back(listener);
    }
  }
  // Taken from the replaceable table even for an engine that uses a sound server.
  const chatmic::AudioDeviceList all = currentDevices(kInputSide);
  chatmic::AudioDeviceList one;
  if (index >= 0 && static_cast<std::size_t>(index) < all.size()) {
    one.push_back(all[static_cast<std::size_t>(index)]);
  }
  switch (kind) {
    case kDeviceAdded:
      for (auto* listener : inputListeners) listener->OnAudioDeviceAdded(&all, &one);
      return static_cast<int>(inputListeners.size());
    case kDeviceRemoved:
      for (auto* listener : inputListeners) listener->OnAudioDeviceRemoved(&all, &one);
      return static_cast<int>(inputListeners.size());
    case kOutputChange: {
      // Goes through unsigned first, so -1 arrives as 4294967295 where pointers have 64 bits too,
      // rather than with all 64 bits set.
      const auto argument = static_cast<std::uintptr_t>(static_cast<unsigned>(index));
      for (auto* listener : outputListeners) listener->OnAudioOutputDeviceChange(argument, 0, 0, 0);
      return static_cast<int>(outputListeners.size());
    }
    // An unknown kind calls no listener.
    default:
      return 0;
  }
}

}  // namespace audioengine

extern "C" {

// Each call makes a new engine rather than returning a shared one; the caller ends it with
// release().
AUDIOENGINE_EXPORT chatmic::AudioEngine* GetAudioEngine() {
  auto* engine = new audioengine::Engine();
  audioengine::journalAppend("GetAudioEngine() = " + engine->name());
  return engine;
}

AUDIOENGINE_EXPORT std::size_t AudioEngineJournalRead(char* buffer, std::size_t capacity) {
  return audioengine::journalRead(buffer, capacity);
}

AUDIOENGINE_EXPORT void AudioEngineJournalClear() { audioengine::journalClear(); }

AUDIOENGINE_EXPORT int AudioEngineTriggerDeviceEvent(int kind, int index) {
  return audioengine::fireDeviceEvent(kind, index);
}

AUDIOENGINE_EXPORT void AudioEngineSetDevices(int side, const audioengine::TestDevice* devices,
                                              std::size_t count) {
  chatmic::AudioDeviceList list;
  // A null pointer ends the loop at once and gives an empty list, whatever the count.
  for (std::size_t i = 0; devices != nullptr && i < count; ++i) {
    chatmic::AudioDeviceInfo device;
    std::copy(std::begin(devices[i].id), std::end(devices[i].id), device.id.begin());
    // Null texts become empty ones. The texts are copied, so the caller's records need to last
    // only for this call.
    device.name = devices[i].name != nullptr ? devices[i].name : L"";
    device.detail = devices[i].detail != nullptr ? devices[i].detail : L"";
    list.push_back(std::move(device));
  }
  // No listener is told of the new list; a test fires that event separately.
  audioengine::replaceDevices(side, std::move(list));
}

AUDIOENGINE_EXPORT void AudioEngineRestoreDefaultDevices() { audioengine::restoreDefaultDevices(); }

AUDIOENGINE_EXPORT int AudioEngineLiveObjects() { return audioengine::liveObjects(); }

}  // extern "C"

// The exports have the types the tests look them up as.
static_assert(std::is_same_v<decltype(&AudioEngineJournalRead), audioengine::JournalReadFunction>);
static_assert(
    std::is_same_v<decltype(&AudioEngineJournalClear), audioengine::JournalClearFunction>);
static_assert(std::is_same_v<decltype(&AudioEngineTriggerDeviceEvent),
                             audioengine::TriggerDeviceEventFunction>);
static_assert(std::is_same_v<decltype(&AudioEngineSetDevices), audioengine::SetDevicesFunction>);
static_assert(std::is_same_v<decltype(&AudioEngineRestoreDefaultDevices),
                             audioengine::RestoreDefaultDevicesFunction>);
static_assert(std::is_same_v<decltype(&AudioEngineLiveObjects), audioengine::LiveObjectsFunction>);
