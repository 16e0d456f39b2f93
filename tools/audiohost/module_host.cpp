/*
 * Loads the audio module, hands out its services and judges from the sampler's log whether the
 * devices asked for are really in use. The constructor settles the module and log paths and sets
 * AUDIOSAMPLE_LOG before loading the library; acquisition() then creates the one service that the
 * destructor ends. Sampler devices are chosen through environment variables, so they must be named
 * before the sampler starts, and the strictness noted then decides later whether a fallback is a
 * warning or a failure. What is known of the sampler is read afresh from its log at each question.
 */
#include "module_host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "clientcommon/pubfunc.h"
#include "console.h"
#include "platform/process/environment.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"
#include "sampler_log.h"

namespace audiohost {
namespace {

namespace fs = std::filesystem;

// Sampler logs of earlier runs older than this are removed.
constexpr auto kOldLogAge = std::chrono::hours(24);

// Picks a log path of this process in the temporary folder and clears out old logs on the way.
// Failures are put into error codes that are not looked at, so a file that cannot be removed does
// not stop the tool.
fs::path ownSamplerLog() {
  std::error_code error;
  const fs::path folder = fs::temp_directory_path(error) / "audiohost";
  fs::create_directories(folder, error);
  const auto now = fs::file_time_type::clock::now();
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::error_code ignored;
    // Goes by the last write, not by the name: a log written to within the last 24 hours stays, as
    // another running audiohost may be using it.
    if (entry.is_regular_file(ignored) && now - entry.last_write_time(ignored) > kOldLogAge) {
      fs::remove(entry.path(), ignored);
    }
  }
  // A process id comes round again (quickly under Wine): a log left by an
  // earlier run of that id would read as samplers of this one.
  const fs::path log =
      folder / ("audiosample-" + std::to_string(platform::currentProcessId()) + ".log");
  fs::remove(log, error);
  return log;
}

}  // namespace

ModuleHost::ModuleHost(const CommonOptions& common) : common_(common) {
  const fs::path executable(platform::hostExecutablePath());
  const fs::path libraryName = platform::sharedLibraryFileName(L"AudioChatMic");
  modulePath_ = executable.parent_path() / libraryName;
  std::error_code missing;
  // The error code form returns false instead of throwing when the path cannot be examined. If the
  // installed place has no module either, modulePath_ keeps the path beside the executable, which
  // the error below then names.
  if (!fs::exists(modulePath_, missing)) {
    // An installed tool: the module lies in the installed library folder.
    const fs::path installed =
        (executable.parent_path() / AUDIOHOST_MODULE_FROM_TOOL / libraryName).lexically_normal();
    if (fs::exists(installed, missing)) modulePath_ = installed;
  }
  // An empty variable counts as unset. The user's log may already hold earlier runs, so its
  // present size is kept: with 5000 bytes in it, this run's lines begin at offset 5000. A file
  // that does not exist yet gives an error and so 0.
  if (const char* chosen = std::getenv("AUDIOSAMPLE_LOG"); chosen != nullptr && *chosen != '\0') {
    samplerLog_ = chosen;
    std::error_code none;
    const std::uintmax_t size = fs::file_size(samplerLog_, none);
    samplerLogStart_ = none ? 0 : size;
  } else {
    samplerLog_ = ownSamplerLog();
    // Must be set before the library is loaded, so that it is in place for every sampler started
    // later.
    platform::setEnvironmentVariable(L"AUDIOSAMPLE_LOG", samplerLog_.wstring());
  }
  library_ = platform::loadLibrary(modulePath_.wstring());
  if (library_ == nullptr) {
    throw RunError("cannot load the module " + textOf(modulePath_) +
                   " (audiohost runs from the folder the module was built or installed into)");
  }
  note("module " + textOf(modulePath_));
  note("sampler log " + textOf(samplerLog_));
  note("module log " + textOf(moduleLog()));
}

ModuleHost::~ModuleHost() {
  // Still null if no subcommand step asked for the service, in which case there is nothing to end.
  if (acquisition_ != nullptr) acquisition_->unInit();
}

// The type counts only on the first call; later calls return the same service whatever type they
// pass. One host therefore serves one instance type.
audiochatmic::IAudioAcquisition& ModuleHost::acquisition(std::int32_t instanceType) {
  if (acquisition_ != nullptr) return *acquisition_;
  const auto factory = reinterpret_cast<GetAudioAcquisitionFunction>(
      platform::findSymbol(library_, "getAudioAcquisition"));
  if (factory == nullptr) throw RunError(textOf(modulePath_) + " exports no getAudioAcquisition");
  acquisition_ = factory(instanceType);
  if (acquisition_ == nullptr) {
    throw RunError("the module gave no acquisition service for instance type " +
                   std::to_string(instanceType));
  }
  acquisition_->init(common_.uid);
  note("acquisition service of instance type " + std::to_string(instanceType) + ", uid " +
       std::to_string(common_.uid));
  return *acquisition_;
}

// Each call makes another engine and the host keeps no pointer to it, so its destructor does not
// end engines the caller forgot.
audiochatmic::IAudioChatMic& ModuleHost::newChatMic() {
  const auto factory =
      reinterpret_cast<GetAudioChatMicFunction>(platform::findSymbol(library_, "getAudioChatMic"));
  if (factory == nullptr) throw RunError(textOf(modulePath_) + " exports no getAudioChatMic");
  audiochatmic::IAudioChatMic* chatMic = factory();
  if (chatMic == nullptr) throw RunError("the module gave no chat microphone engine");
  return *chatMic;
}

fs::path ModuleHost::moduleLog() {
  const std::wstring base = pubfunc::getOvAppDataPath();
  // Without a data folder the result is an empty path rather than a relative one that would point
  // into the working directory.
  if (base.empty()) return {};
  return fs::path(base) / "log" / "vqcast" / "AudioChatMic.dll.log";
}

namespace {

// The sampler's value for what the user named on the command line.
std::string samplerDeviceValue(const std::string& device, const char* nothing) {
  // rfind with position 0 tests for a prefix. `nothing` is "none" for the sink and "tone" for the
  // source, so "none" as a sink stays as it is, but as a source it is taken for a server device
  // and becomes "pulse:none".
  if (device == "tone" || device == nothing || device == "pulse" || device.rfind("wav:", 0) == 0 ||
      device.rfind("pulse:", 0) == 0) {
    return device;
  }
  return "pulse:" + device;  // a sound-server source or sink by its name
}

// Returns whether the user chose the device at all. "default" is treated like no option: the
// variable is left alone, and a non-empty value already in the environment still counts as named.
bool nameSamplerDevice(const wchar_t* variable, const std::optional<std::string>& device,
                       const char* nothing) {
  if (device && *device != "default") {
    platform::setEnvironmentVariable(variable,
                                     platform::fromUtf8(samplerDeviceValue(*device, nothing)));
    return true;
  }
  const char* chosen = std::getenv(platform::toUtf8(variable).c_str());
  return chosen != nullptr && *chosen != '\0';
}

}  // namespace

void ModuleHost::nameSamplerSource(const std::optional<std::string>& device, bool allowFallback) {
  sourceNamed_ = nameSamplerDevice(L"AUDIOSAMPLE_SOURCE", device, "tone");
  strictSource_ = sourceNamed_ && !allowFallback;
  // Kept apart from strictSource_, which is also false when no source was named; samplerFallback
  // has to tell the two cases apart.
  sourceMayFallBack_ = allowFallback;
}

void ModuleHost::nameSamplerSink(const std::optional<std::string>& device, bool allowFallback) {
  sinkNamed_ = nameSamplerDevice(L"AUDIOSAMPLE_SINK", device, "none");
  strictSink_ = sinkNamed_ && !allowFallback;
}

std::optional<std::string> ModuleHost::noServerForDefaultSource() const {
  // A named source cannot have been defaulted, so the log is not even read.
  if (sourceNamed_) return std::nullopt;
  const SamplerLogSummary summary = readSamplerLog(samplerLog_);
  return summary.sourceDefaulted ? summary.noServerWhy : std::nullopt;
}

std::optional<std::string> ModuleHost::noServerForDefaultSink() const {
  if (sinkNamed_) return std::nullopt;
  const SamplerLogSummary summary = readSamplerLog(samplerLog_);
  return summary.sinkDefaulted ? summary.noServerWhy : std::nullopt;
}

// Goes through the fallback lines not yet handled and returns the first that breaks what the user
// asked for. warned_ lives on between calls, so each line is reported once: a second call returns
// nullopt for a line the first returned, and the caller must act on it at once.
std::optional<std::string> ModuleHost::samplerFallback() {
  const SamplerLogSummary summary = readSamplerLog(samplerLog_);
  std::optional<std::string> broken;
  for (; warned_ < summary.fallbackLines.size(); ++warned_) {
    const std::string& line = summary.fallbackLines[warned_];
    // A source lost mid-recording is a hole in what was asked for, named or not.
    const bool sourceLost = isSourceFallback(line) && line.find(" lost (") != std::string::npos;
    // The condition reads as: for a source line, strict or lost without permission; for any other
    // line, strictSink_. With no source named, a line containing " lost (" is returned, but with
    // --allow-fallback it is only a warning.
    if (isSourceFallback(line) ? strictSource_ || (sourceLost && !sourceMayFallBack_)
                               : strictSink_) {
      if (!broken) broken = line;
    } else if (!common_.quiet) {
      std::fprintf(stderr, "audiohost: warning: the sampler fell back: %s\n", line.c_str());
    }
  }
  return broken;
}

void ModuleHost::noteSamplerDevices() const {
  // note() checks verbose too; returning here saves reading the log for nothing.
  if (!common_.verbose) return;
  const SamplerLogSummary summary = readSamplerLog(samplerLog_);
  note("the sampler uses source " + summary.source + ", sink " + summary.sink);
}

std::string ModuleHost::whereToLook() const {
  const SamplerLogSummary summary = readSamplerLog(samplerLog_);
  std::string text = "see " + textOf(moduleLog());
  if (summary.lastExitLine) text += "; the sampler logged '" + *summary.lastExitLine + "'";
  return text;
}

// A channel the sampler could not create explains the failure better than the module log, so it is
// reported first. Otherwise `hint` is put directly before the place to look and must bring its own
// separator.
std::string ModuleHost::startFailure(const std::string& what, const std::string& hint) const {
  const SamplerLogSummary summary = readSamplerLog(samplerLog_);
  if (summary.unusableChannel) {
    const std::string& name = *summary.unusableChannel;
    // "INPUT_DATA" has 10 characters. The size test comes first because size() - 10 is unsigned
    // and would wrap round for a shorter name.
    const bool input = name.size() >= 10 && name.compare(name.size() - 10, 10, "INPUT_DATA") == 0;
    return "the sampler could not create " +
           (input ? std::string("its input data block") : "the channel " + name) +
           " (too little shared memory, or a file-size limit?), so no " + what +
           " can start; see " + textOf(samplerLog_);
  }
  return "the service did not start " + what + " (" + hint + whereToLook() + ")";
}

void ModuleHost::note(const std::string& text) const {
  if (common_.verbose) std::fprintf(stderr, "audiohost: %s\n", text.c_str());
}

}  // namespace audiohost
