// AudioChatMic's binding to the audio engine: construction (engine library,
// engine object, device listeners, processors, audio utility library, feed
// buffer), shutdown() and destruction. Entered by the thread that calls
// getAudioChatMic and, for shutdown(), by the thread that calls release().
#include "chatmic/audio_chat_mic.h"

#include "chatmic/chat_mic_factory.h"
#include "chatmic/installed_tree.h"
#include "clientcommon/pubfunc.h"
#include "diag/module_log.h"
#include "platform/files/file_system.h"
#include "platform/process/process_info.h"

namespace chatmic {
namespace {

// The host executable's folder with its trailing separator, a path of any
// length; empty when the system cannot give the executable's full path.
std::wstring hostFolder() {
  const std::wstring path = platform::hostExecutablePath();
  const std::size_t cut = platform::lastPathSeparator(path);
  if (cut == std::wstring::npos) return {};
  return path.substr(0, cut + 1);
}

// "audiosdk\AudioEngine.dll" beside the host executable when that file
// exists, else "AudioEngine.dll" directly beside it; when neither is there,
// the installed tree's "audiosdk\AudioEngine.dll" if it is (a client that
// keeps no engine of its own), else the name beside the host as before.
// Empty, so that no engine is loaded, without the executable's folder: a
// relative name would be searched for in the current folder and elsewhere.
std::wstring engineLibraryPath() {
  const std::wstring folder = hostFolder();
  if (folder.empty()) return {};
  const std::wstring fileName = platform::sharedLibraryFileName(L"AudioEngine");
  const std::wstring inSdk = L"audiosdk" + std::wstring(1, platform::kPathSeparator) + fileName;
  std::wstring path = folder + inSdk;
  if (!pubfunc::isFileExist(path)) path = folder + fileName;
  if (!pubfunc::isFileExist(path)) {
    const std::wstring installed = installedHelperFolder();
    if (!installed.empty() && pubfunc::isFileExist(installed + inSdk)) return installed + inSdk;
  }
  return path;
}

}  // namespace

AudioChatMic::AudioChatMic() {
  diag::startModuleLog();

  enginePath_ = engineLibraryPath();
  engineLibrary = platform::loadLibraryAlteredSearchPath(enginePath_);
  if (const auto getEngine = reinterpret_cast<GetAudioEngineFunction>(
          platform::findSymbol(engineLibrary, kGetAudioEngineExport))) {
    m_pAudioEngine = getEngine();
  }
  if (m_pAudioEngine != nullptr) {
    if (AudioInputSide* const input = m_pAudioEngine->inputSide()) {
      input->prepare();
      input->setListener(this);
    }
    if (AudioOutputSide* const output = m_pAudioEngine->outputSide()) {
      output->prepare();
      output->setListener(this);
    }
    processorA = m_pAudioEngine->createProcessorA(kProcessorKind);
    processorB = m_pAudioEngine->createProcessorB(kProcessorKind);
  }
  utilLibrary = loadLibraryElseInstalled(platform::sharedLibraryFileName(L"AudioUtil"));
  // Contents left as they are: only bytes written by the feed path are read.
  // Without it the feed path does nothing.
  feedBuffer.reset(new (std::nothrow) std::uint8_t[kFeedBlockSize]);
  feedFill = 0;
}

AudioChatMic::~AudioChatMic() = default;

void AudioChatMic::shutdown() {
  platform::RecursiveLockGuard guard(feedLock);
  if (audioCapture != nullptr) {
    audioCapture->stop();
    audioCapture->release();
    audioCapture = nullptr;
  }
  // An open chat output is ended here, while the engine is still there:
  // left open, its stream would outlive the object that alone can end it.
  // Output handles belong to their holders and stay as they are.
  closeAudioOutput();
  releaseConverter();
  if (utilLibrary != nullptr) {
    platform::freeLibrary(utilLibrary);
    utilLibrary = nullptr;
  }
  if (processorA != nullptr) {
    processorA->release();
    processorA = nullptr;
  }
  if (processorB != nullptr) {
    processorB->release();
    processorB = nullptr;
  }
  if (m_pAudioEngine != nullptr) {
    m_pAudioEngine->release();
    m_pAudioEngine = nullptr;
  }
  if (engineLibrary != nullptr) {
    platform::freeLibrary(engineLibrary);
    engineLibrary = nullptr;
  }
  feedBuffer.reset();
  feedFill = 0;
}

AudioInputSide* AudioChatMic::inputSide() const {
  return m_pAudioEngine != nullptr ? m_pAudioEngine->inputSide() : nullptr;
}

AudioOutputSide* AudioChatMic::outputSide() const {
  return m_pAudioEngine != nullptr ? m_pAudioEngine->outputSide() : nullptr;
}

audiochatmic::IAudioChatMic* createAudioChatMic() {
  // The constructor starts the module log, whichever factory came first.
  // Nothing is thrown across the module's boundary: no memory, no object.
  try {
    return static_cast<audiochatmic::IAudioChatMic*>(new AudioChatMic());
  } catch (...) {
    return nullptr;
  }
}

}  // namespace chatmic
