// The engine object and its two device sides. The engine owns its sides
// and shares its state with the streams it made; it is ended by release(),
// which first ends every thread of its streams. Entered by the caller's
// threads; device events come in on the thread of whoever fires them (a
// test, through the extra exports). Each side's listener is atomic.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "chatmic/audio_engine.h"
#include "engine_state.h"

namespace audioengine {

// A side's selected device; any thread.
class SelectedDevice {
 public:
  // Stores id and hands back the device selected before.
  chatmic::AudioDeviceId exchange(const chatmic::AudioDeviceId& id) {
    const std::lock_guard lock(mutex_);
    const chatmic::AudioDeviceId previous = selected_;
    selected_ = id;
    return previous;
  }

 private:
  std::mutex mutex_;
  chatmic::AudioDeviceId selected_{};  // guarded by mutex_
};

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
  SelectedDevice selected_;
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
  SelectedDevice selected_;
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
  const std::shared_ptr<EngineState> state_;
  InputSide input_;
  OutputSide output_;
};

}  // namespace audioengine
