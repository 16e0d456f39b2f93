// Shared by the chat microphone suites: a chat microphone made as the module
// makes it (its engine and libraries loaded for real from beside the test
// program), the engine stand-in's journal and device hooks, a receiver of
// the captured-audio signal, and readers of the two logs and the debugger
// output.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chatmic/audio_chat_mic.h"
#include "clientcommon/sigslot.h"
#include "platform/files/file_system.h"
#include "platform/process/dynamic_library.h"
#include "support/engine_hooks.h"
#include "support/program_folder.h"

namespace chatmic_test {

using audiochatmic::AudioDeviceId;
using audiochatmic::AudioDeviceList;
using test_support::EngineHooks;

using test_support::programFolder;

struct ReleaseChatMic {
  void operator()(chatmic::AudioChatMic* chatMic) const {
    if (chatMic != nullptr) chatMic->release();
  }
};
using ChatMicPtr = std::unique_ptr<chatmic::AudioChatMic, ReleaseChatMic>;

// A new chat microphone through the module's factory.
[[nodiscard]] ChatMicPtr makeChatMic();

// The journal's lines; with withoutNumbers "CaptureStream#2.start()" reads
// "CaptureStream.start()", for tests with one object of each kind.
[[nodiscard]] std::vector<std::string> journalLines(bool withoutNumbers = true);
[[nodiscard]] std::size_t countOf(const std::vector<std::string>& lines, const std::string& line);
// The lines that start with prefix, in order.
[[nodiscard]] std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                                         const std::string& prefix);
// True if want appears in lines in this order (other lines may lie between).
[[nodiscard]] bool inOrder(const std::vector<std::string>& lines,
                           const std::vector<std::string>& want);

// Collects what the captured-audio signal delivers.
class CapturedAudioReceiver : public sigslot::has_slots {
 public:
  struct Block {
    std::string processed;
    std::string delivered;
    audiochatmic::AudioFormat format{};
  };
  explicit CapturedAudioReceiver(audiochatmic::IAudioChatMic& chatMic);
  ~CapturedAudioReceiver() override;

  void onAudio(const audiochatmic::AudioFormat* format, const std::string& processed,
               const std::string& delivered);
  // Waits (as a hang guard) until count blocks have arrived.
  bool waitFor(std::size_t count);
  [[nodiscard]] std::vector<Block> blocks();

 private:
  audiochatmic::IAudioChatMic& chatMic_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Block> blocks_;  // guarded by mutex_
};

// Lines sent to the debugger output while it lives.
class DebugOutputCapture {
 public:
  DebugOutputCapture();
  ~DebugOutputCapture();
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;
  [[nodiscard]] std::vector<std::wstring> lines();

 private:
  std::shared_ptr<std::pair<std::mutex, std::vector<std::wstring>>> lines_;
};

// The client's log and the module's log, whole, as bytes (UTF-8).
[[nodiscard]] std::string clientLogText();
[[nodiscard]] std::string moduleLogText();
[[nodiscard]] std::size_t occurrences(const std::string& text, const std::string& needle);

// One adapter at a time holds the plug-in: a test that needs it loaded skips
// when an adapter of an earlier test of the same process still holds it
// (ctest runs each test in a process of its own, so there it always runs).
#define skipIfPluginTaken()                                        \
  do {                                                             \
    if (chatmic::zpVoiceEffectInterFace::pluginLoadMark.load()) {  \
      GTEST_SKIP() << "the plug-in was loaded by an earlier test"; \
    }                                                              \
  } while (false)

// 16-bit stereo samples of a sine wave, as bytes.
[[nodiscard]] std::string toneBytes(int frames, double frequency, int sampleRate, double level);

}  // namespace chatmic_test
