// Unloading the module while its capture thread runs: no thread may be left
// in unmapped code, and a reload works as a first load. On Linux the unload
// ends the thread and joins it; on Windows the thread keeps the module
// loaded until it has left.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "library_presence.h"
#include "platform/files/file_system.h"
#include "platform/process/process.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"
#include "support/module_library.h"
#include "support/resource_census.h"
#include "support/test_environment.h"

namespace {

using module_test::besideExecutable;
using module_test::isLibraryLoaded;

class Collector : public sigslot::has_slots {
 public:
  void onAudio(std::int64_t context, const std::string& audio, const std::string&) {
    std::lock_guard lock(mutex_);
    if (context == 5 && !audio.empty()) ++blocks_;
    arrived_.notify_all();
  }
  bool waitFor(int count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return blocks_ >= count; });
  }
  int blocks() {
    std::lock_guard lock(mutex_);
    return blocks_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  int blocks_ = 0;
};

bool eventually(const std::function<bool()>& predicate) {
  for (int i = 0; i < 2'000; ++i) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The samplers this process launched, from their log; ended at the end.
class SamplerLog {
 public:
  SamplerLog()
      : path_(std::filesystem::current_path() /
              ("module-unload-" + std::to_string(platform::currentProcessId()) + ".log")),
        variable_("AUDIOSAMPLE_LOG", path_.string()) {}
  ~SamplerLog() {
    // Those still running (a failed test); an ended one's id may already
    // belong to another process.
    for (const std::uint32_t pid : pids()) {
      if (acquisition_test::processImagePath(pid).find(L"audiosample") == std::wstring::npos) {
        continue;
      }
      if (platform::Handle process = platform::openProcess(pid)) {
        static_cast<void>(platform::terminateProcess(process, 9));
        platform::closeHandle(process);
      }
    }
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  std::vector<std::uint32_t> pids() const {
    std::ifstream in(path_);
    std::vector<std::uint32_t> found;
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t at = line.find("] start ");
      const std::size_t open = line.find(" [");
      if (at != std::string::npos && open != std::string::npos) {
        found.push_back(
            static_cast<std::uint32_t>(std::strtoul(line.c_str() + open + 2, nullptr, 10)));
      }
    }
    return found;
  }

 private:
  std::filesystem::path path_;
  platform_test::ScopedEnvironment variable_;
};

// The module never destroys its services, so unloading it leaves what they
// hold unreachable: by design, not a leak of this test.
struct IntentionalLeaks {
#if defined(__SANITIZE_ADDRESS__)
  IntentionalLeaks() { __lsan_disable(); }
  ~IntentionalLeaks() { __lsan_enable(); }
#endif
};

// One load of the module with a capturing service of type 1.
struct LoadedModule {
  LoadedModule() : path(besideExecutable(platform::sharedLibraryFileName(L"AudioChatMic"))) {
    [[maybe_unused]] const IntentionalLeaks leaks;
    library = platform::loadLibrary(path);
    if (library == nullptr) return;
    const auto get = reinterpret_cast<GetAudioAcquisitionFunction>(
        platform::findSymbol(library, "getAudioAcquisition"));
    service = get != nullptr ? get(1) : nullptr;
  }
  bool capture(Collector& collector) {
    [[maybe_unused]] const IntentionalLeaks leaks;
    if (service == nullptr) return false;
    service->audioData.connect(&collector, &Collector::onAudio);
    service->init(31'337);
    return service->startMIc(false, 5) && collector.waitFor(3);
  }
  void unload() {
    if (library != nullptr) platform::freeLibrary(library);
    library = nullptr;
    service = nullptr;
  }

  std::wstring path;
  platform::LibraryHandle library = nullptr;
  audiochatmic::IAudioAcquisition* service = nullptr;
};

// Captures, calls unInit and unloads, as a client does when it is done;
// true once the library is gone.
bool captureAndLeave(LoadedModule& loaded, Collector& collector) {
  if (loaded.library == nullptr || !loaded.capture(collector)) return false;
  loaded.service->unInit();
  loaded.unload();
  return eventually([&] { return !isLibraryLoaded(loaded.path); });
}

TEST(ModuleUnload, CaptureUnloadAndReloadLeaveNoThreadInUnmappedCode) {
  SamplerLog samplers;
  {
    Collector collector;
    LoadedModule first;
    ASSERT_NE(first.library, nullptr);
    ASSERT_TRUE(first.capture(collector));
    if (platform::kPathSeparator == L'/') {
      // The unload ends the capture thread and joins it: nothing is
      // delivered afterwards, and the library is gone.
      first.unload();
      EXPECT_FALSE(isLibraryLoaded(first.path));
      const int delivered = collector.blocks();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(collector.blocks(), delivered);
    } else {
      // The capture thread keeps the module loaded while it runs; once
      // unInit has ended it, the module goes with its last reference.
      first.unload();
      EXPECT_TRUE(isLibraryLoaded(first.path));
      LoadedModule again;
      ASSERT_NE(again.service, nullptr);
      again.service->unInit();
      again.unload();
      EXPECT_TRUE(eventually([&] { return !isLibraryLoaded(first.path); }));
    }
  }
  Collector collector;
  LoadedModule second;
  EXPECT_TRUE(captureAndLeave(second, collector));
  EXPECT_GE(samplers.pids().size(), 2u);
}

// A client that captures, calls unInit and unloads the module, again and
// again: each unload ends the sampler that load started, and leaves no
// process, descriptor, thread or named object of it behind.
TEST(ModuleUnload, EachUnloadEndsItsSamplerAndLeavesNothingBehind) {
  SamplerLog samplers;
  std::size_t seen = 0;
  std::optional<acquisition_test::ResourceCensus> afterFirst;
  for (int cycle = 0; cycle < 4; ++cycle) {
    SCOPED_TRACE(cycle);
    Collector collector;
    LoadedModule loaded;
    ASSERT_TRUE(captureAndLeave(loaded, collector));

    const std::vector<std::uint32_t> pids = samplers.pids();
    ASSERT_EQ(pids.size(), seen + 1);
    seen = pids.size();
    const std::uint32_t pid = pids.back();
    EXPECT_TRUE(eventually([&] { return acquisition_test::processGone(pid); })) << pid;
    EXPECT_TRUE(eventually([&] {
      return acquisition_test::objectFilesNamed("audiosample_1" + std::to_string(pid)) == 0;
    }));
    // The first cycle may leave what a process keeps once it has loaded
    // the module (the log, the trace); later ones add nothing.
    const auto census = acquisition_test::ResourceCensus::take();
    if (!afterFirst) {
      afterFirst = census;
    } else {
      EXPECT_TRUE(eventually([&] {
        return acquisition_test::ResourceCensus::take().atMost(*afterFirst);
      })) << acquisition_test::ResourceCensus::take().describe()
          << " vs " << afterFirst->describe();
    }
  }
}

}  // namespace
