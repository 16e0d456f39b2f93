// The engine object and its two device sides. The engine owns its sides
// and shares its state with the streams it made; it is ended by release(),
// which first ends every thread of its streams, then its sound server link.
// Entered by the caller's threads; device events come in on the engine's
// event thread (from a sound server) or on the thread of whoever fires them
// (a test, through the extra exports). Each side's listener is atomic.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "device_event_thread.h"
#include "engine_state.h"
#include "chatmic/audio_engine.h"

namespace audioengine {

class InputSide final : public chatmic::AudioInputSide {
 public:
  explicit InputSide(std::shared_ptr<EngineState> engine);
  ~InputSide();
  InputSide(const InputSide&) = delete;
  InputSide& operator=(const InputSide&) = delete;

  const std::string& name() const { return name_; }
  chatmic::InputDeviceListener* listener() const { return listener_.load(); }

  chatmic::AudioDeviceId selectDevice(chatmic::AudioDeviceId id) override;
  void setVolume(int volume) override;
  int getVolume() override;
  void setListener(chatmic::InputDeviceListener* listener) override;
  bool enumDevices(chatmic::AudioDeviceList* list) override;
  void prepare() override;

 private:
  const std::string name_;
  const std::shared_ptr<EngineState> engine_;
  std::atomic<chatmic::InputDeviceListener*> listener_{nullptr};
};

class OutputSide final : public chatmic::AudioOutputSide {
 public:
  explicit OutputSide(std::shared_ptr<EngineState> engine);
  ~OutputSide();
  OutputSide(const OutputSide&) = delete;
  OutputSide& operator=(const OutputSide&) = delete;

  const std::string& name() const { return name_; }
  chatmic::OutputDeviceListener* listener() const { return listener_.load(); }

  chatmic::AudioOutputStream* createOutput(int first, int second, int byteRate) override;
  void destroyOutput(chatmic::AudioOutputStream* stream) override;
  chatmic::AudioDeviceId selectDevice(chatmic::AudioDeviceId id) override;
  bool enumDevices(chatmic::AudioDeviceList* list) override;
  void prepare() override;
  void setListener(chatmic::OutputDeviceListener* listener) override;

 private:
  const std::string name_;
  const std::shared_ptr<EngineState> engine_;
  std::atomic<chatmic::OutputDeviceListener*> listener_{nullptr};
};

class Engine final : public chatmic::AudioEngine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const std::string& name() const { return state_->name; }
  InputSide& input() { return input_; }
  OutputSide& output() { return output_; }

  void release() override;
  chatmic::AudioOutputSide* outputSide() override;
  chatmic::AudioInputSide* inputSide() override;
  chatmic::AudioCaptureStream* createCapture() override;
  chatmic::AudioProcessorA* createProcessorA(int kind) override;
  chatmic::AudioProcessorB* createProcessorB(int kind) override;

 private:
  // A server's device change, on the event thread: to the side's listener.
  void deliverDeviceEvent(const ServerDeviceEvent& event);

  const std::shared_ptr<EngineState> state_;
  InputSide input_;
  OutputSide output_;
  std::unique_ptr<DeviceEventThread> events_;  // only with a sound server
};

}  // namespace audioengine
