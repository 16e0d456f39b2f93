/*
 * Turns what the code under test leaves behind into values a test can compare: the engine's
 * journal and the log files as text or lines, delivered audio and debug output as copied records.
 * The two capturing classes register themselves when made and unregister when destroyed, and guard
 * their records with a mutex because the callbacks may come from other threads. The remaining
 * functions search those lines and texts or make test tones.
 */
#include "test_support.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>
#include <regex>
#include <sstream>

#include "chatmic/chat_mic_factory.h"
#include "clientcommon/client_log.h"
#include "diag/module_log.h"
#include "platform/diagnostics/debug_output.h"
#include "platform/files/file_system.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"

namespace chatmic_test {

ChatMicPtr makeChatMic() {
  return ChatMicPtr(static_cast<chatmic::AudioChatMic*>(chatmic::createAudioChatMic()));
}

// Unless the numbers are wanted, cuts "#" and the digits after it, so "CaptureStream#12.start()"
// becomes "CaptureStream.start()" and expectations do not depend on how many objects were made
// before.
std::vector<std::string> journalLines(bool withoutNumbers) {
  static const std::regex objectNumber("#[0-9]+");
  std::vector<std::string> lines;
  std::istringstream text(EngineHooks::instance().journal());
  for (std::string line; std::getline(text, line);) {
    lines.push_back(withoutNumbers ? std::regex_replace(line, objectNumber, "") : line);
  }
  return lines;
}

std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

// Looks for the wanted lines one after another and allows others in between. Stepping past each
// match keeps one line from serving twice: wanting the same line twice needs two of them.
bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& want) {
  auto at = lines.begin();
  for (const std::string& line : want) {
    at = std::find(at, lines.end(), line);
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

CapturedAudioReceiver::CapturedAudioReceiver(audiochatmic::IAudioChatMic& chatMic)
    : chatMic_(chatMic) {
  chatMic_.capturedAudio.connect(this, &CapturedAudioReceiver::onAudio);
}

// Disconnects before the mutex and the blocks are destroyed, since onAudio uses both. The chat
// microphone must outlive this object.
CapturedAudioReceiver::~CapturedAudioReceiver() { chatMic_.capturedAudio.disconnect(this); }

void CapturedAudioReceiver::onAudio(const audiochatmic::AudioFormat* format,
                                    const std::string& processed, const std::string& delivered) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Stores copies, so a block stays readable after the callback has returned. A null format is
  // stored as an empty one.
  blocks_.push_back(
      {processed, delivered, format != nullptr ? *format : audiochatmic::AudioFormat{}});
  arrived_.notify_all();
}

bool CapturedAudioReceiver::waitFor(std::size_t count) {
  std::unique_lock<std::mutex> guard(mutex_);
  // Counts all blocks since construction, so blocks that came before the call count too. Returns
  // false after ten seconds without enough of them.
  return arrived_.wait_for(guard, std::chrono::seconds(10),
                           [&] { return blocks_.size() >= count; });
}

std::vector<CapturedAudioReceiver::Block> CapturedAudioReceiver::blocks() {
  std::lock_guard<std::mutex> guard(mutex_);
  return blocks_;
}

DebugOutputCapture::DebugOutputCapture()
    : lines_(std::make_shared<std::pair<std::mutex, std::vector<std::wstring>>>()) {
  // The sink holds its own share of the storage, so a call still running while this object is
  // destroyed writes to memory that exists.
  platform::setDebugOutputSinkForTesting([lines = lines_](std::wstring_view line) {
    std::lock_guard<std::mutex> guard(lines->first);
    lines->second.emplace_back(line);
  });
}

DebugOutputCapture::~DebugOutputCapture() { platform::setDebugOutputSinkForTesting(nullptr); }

std::vector<std::wstring> DebugOutputCapture::lines() {
  std::lock_guard<std::mutex> guard(lines_->first);
  return lines_->second;
}

namespace {

// Reads in binary, which keeps the "\r\n" that tests search for. A file that cannot be opened
// gives an empty text.
std::string fileText(const std::wstring& path) {
  std::ifstream file(platform::toAnsiCodePage(path), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::string clientLogText() { return fileText(CLientLog::Instance()->path()); }

std::string moduleLogText() {
  return fileText(diag::moduleLogFolder() + platform::kPathSeparator + diag::kModuleLogFileName);
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Makes 16-bit stereo, low byte first, with the same sample in both channels: four bytes per
// frame, so 48,000 frames give 192,000 bytes. A level of 0.1 peaks at about 3,277; levels beyond 1
// would not fit the sample type.
std::string toneBytes(int frames, double frequency, int sampleRate, double level) {
  std::string bytes(static_cast<std::size_t>(frames) * 4, '\0');
  for (int i = 0; i < frames; ++i) {
    const double value =
        level * 32767.0 * std::sin(2.0 * std::numbers::pi * frequency * i / sampleRate);
    const auto sample = static_cast<std::int16_t>(std::lround(value));
    for (int channel = 0; channel < 2; ++channel) {
      const auto at = static_cast<std::size_t>(i * 4 + channel * 2);
      bytes[at] = static_cast<char>(sample & 0xFF);
      bytes[at + 1] = static_cast<char>((sample >> 8) & 0xFF);
    }
  }
  return bytes;
}

}  // namespace chatmic_test
