// zpVoiceEffectInterFace: loading, switching, configuring and running the
// voice effect plug-in. Entered by the voice effect operations' callers
// (load, SetEnabled, SetEffect, SetCustomEffect), the engine's capture thread
// (ProcessVoice) and the owner's destruction (unload).
#include "chatmic/voice_effect.h"

#include <cstdint>
#include <vector>

#include "chatmic/installed_tree.h"
#include "diag/debug_trace.h"
#include "diag/module_log.h"
#include "platform/time/clock.h"

namespace chatmic {
namespace {

constexpr int kEffectSampleRate = 44100;
constexpr int kEffectChannels = 2;

// Function addresses in the trace lines, as the pointers they are.
template <class Function>
const void* addressOf(Function function) {
  // A function pointer does not convert to const void* by itself, so the address goes through an
  // integer of pointer size.
  return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(function));
}

}  // namespace

std::atomic<bool> zpVoiceEffectInterFace::pluginLoadMark{false};
std::atomic<std::uint32_t> zpVoiceEffectInterFace::lastVoiceTraceTick{0};

zpVoiceEffectInterFace::~zpVoiceEffectInterFace() { unload(); }

bool zpVoiceEffectInterFace::load() {
  bool taken = false;
  if (!pluginLoadMark.compare_exchange_strong(taken, true)) return false;
  const platform::LibraryHandle library =
      loadLibraryElseInstalled(platform::sharedLibraryFileName(L"zpvoiceeffect"));
  if (library != nullptr) {
    m_getInstanceFun = reinterpret_cast<GetVoiceEffectInstanceFunction>(
        platform::findSymbol(library, kGetInstanceExport));
    m_createVoiceEffectPramFun = reinterpret_cast<CreateVoiceEffectPramFunction>(
        platform::findSymbol(library, kCreateVoicePramExport));
    if (m_getInstanceFun != nullptr && m_createVoiceEffectPramFun != nullptr) {
      hModule.store(library);
      m_zpIVoiceEffectInstance.store(m_getInstanceFun());
      holdsLoadMark_ = true;
      processVoiceErrorWritten_.store(false);
      return true;
    }
    platform::freeLibrary(library);
    m_getInstanceFun = nullptr;
    m_createVoiceEffectPramFun = nullptr;
  }
  // Not loaded: the mark goes back, and a later call tries again.
  pluginLoadMark.store(false);
  return false;
}

void zpVoiceEffectInterFace::SetEnabled(bool on) {
  const platform::LibraryHandle library = hModule.load();
  zpIVoiceEffectInstance* const instance = m_zpIVoiceEffectInstance.load();
  if (library == nullptr || instance == nullptr) {
    diag::ModuleLogger::error(
        L"zpVoiceEffectInterFace::SetEnabled hModule = 0x%p,zpIVoiceEffectInstance=0x%p", library,
        instance);
    return;
  }
  // The parameter block is made at a switch-on that finds none. While the instance reports one,
  // switching off and on again skips this step; if it still reports none, the next switch-on tries
  // again.
  if (on && instance->getParameters() == nullptr) {
    VoiceEffectPram* const parameters =
        m_createVoiceEffectPramFun(kEffectSampleRate, kEffectChannels);
    const bool initialised = instance->initEffect(parameters);
    // Read back for the trace line only, to show whether the instance took the block.
    VoiceEffectPram* const readBack = instance->getParameters();
    diag::debugTrace(
        L" pkr-Audio: ZEPA音频变音初始化 ，m_getInstanceFun=0x%p,m_createVoiceEffectPramFun=0x%p,"
        L"m_zpIVoiceEffectInstance=0x%p,pVoiceChangerPram=0x%p,bRet=%d,temp=0x%p",
        addressOf(m_getInstanceFun), addressOf(m_createVoiceEffectPramFun),
        static_cast<const void*>(instance), static_cast<const void*>(parameters),
        initialised ? 1 : 0, static_cast<const void*>(readBack));
  }
  // Reached whatever initEffect returned. An instance without parameters may thus be enabled, and
  // ProcessVoice then returns 0 for it.
  instance->setEnabled(on);
}

bool zpVoiceEffectInterFace::SetEffect(int effect) {
  const platform::LibraryHandle library = hModule.load();
  zpIVoiceEffectInstance* const instance = m_zpIVoiceEffectInstance.load();
  if (library == nullptr || instance == nullptr) {
    diag::ModuleLogger::error(
        L"zpVoiceEffectInterFace::SetEffect hModule = 0x%p,zpIVoiceEffectInstance=0x%p", library,
        instance);
    return false;
  }
  // The setting goes straight to the instance, without asking whether the effect is switched on.
  return instance->setEffect(effect);
}

bool zpVoiceEffectInterFace::SetCustomEffect(int value) {
  const platform::LibraryHandle library = hModule.load();
  zpIVoiceEffectInstance* const instance = m_zpIVoiceEffectInstance.load();
  if (library == nullptr || instance == nullptr) {
    diag::ModuleLogger::error(
        L"zpVoiceEffectInterFace::SetCustomEffect hModule = 0x%p,zpIVoiceEffectInstance=0x%p",
        library, instance);
    return false;
  }
  return instance->setCustomEffect(value);
}

int zpVoiceEffectInterFace::ProcessVoice(const std::uint8_t* input, int inputLength,
                                         std::uint8_t* output, int flag) {
  const platform::LibraryHandle library = hModule.load();
  zpIVoiceEffectInstance* const instance = m_zpIVoiceEffectInstance.load();
  if (library == nullptr || instance == nullptr) {
    // The exchange sets the flag and reads its old value in one step, so overlapping calls write
    // one line between them.
    if (!processVoiceErrorWritten_.exchange(true)) {
      diag::ModuleLogger::error(
          L"zpVoiceEffectInterFace::ProcessVoice hModule = 0x%p,zpIVoiceEffectInstance=0x%p",
          library, instance);
    }
    return 0;
  }
  // Tested before the trace, so an effect that is switched off writes no trace lines and leaves
  // output untouched.
  if (!instance->isEnabled()) return 0;
  VoiceEffectPram* const parameters = instance->getParameters();
  const std::uint32_t now = platform::tickCount();
  std::uint32_t last = lastVoiceTraceTick.load();
  // Only the thread that moves the tick on traces; the wrap is harmless.
  if (now - last > kVoiceTraceIntervalMs && lastVoiceTraceTick.compare_exchange_strong(last, now)) {
    diag::debugTrace(L"pkr-Audio:zpVoiceEffectInterFace::ProcessVoice  ZEPA 变量输出。param=0x%p.",
                     static_cast<const void*>(parameters));
  }
  // Comes after the trace so that a missing parameter block shows there as a null param.
  if (parameters == nullptr) return 0;
  return instance->process(input, output, inputLength, flag);
}

int zpVoiceEffectInterFace::unload() {
  // The exchange makes later calls find no instance, and a second unload skips the flush and the
  // release.
  if (zpIVoiceEffectInstance* const instance = m_zpIVoiceEffectInstance.exchange(nullptr)) {
    const int flushSize = instance->getFlushSize();
    std::vector<std::uint8_t> flushArea(flushSize > 0 ? static_cast<std::size_t>(flushSize) : 0u);
    // For the flush there is no input, and the length argument carries the size of the flush area
    // instead. What the plug-in writes there is dropped with the vector.
    instance->process(nullptr, flushArea.data(), static_cast<int>(flushArea.size()),
                      kVoiceProcessFlagFlush);
    instance->release();
  }
  int freed = 0;
  // Freed only after the instance's release(), whose code lies in this library.
  if (const platform::LibraryHandle library = hModule.exchange(nullptr)) {
    freed = platform::freeLibrary(library);
    processVoiceErrorWritten_.store(false);
  }
  // Given back last, so no other adapter can start loading while this one is still flushing or
  // freeing the plug-in.
  if (holdsLoadMark_) {
    holdsLoadMark_ = false;
    pluginLoadMark.store(false);
  }
  return freed;
}

}  // namespace chatmic
