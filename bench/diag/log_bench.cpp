// The cost of one module log line beside its baseline, a bare append write
// (one write call on an append-only descriptor) of the same bytes; goal: at
// most 1.3 times that. The log line from four threads at once beside four
// threads' bare appends to one file; goal: at most 1.5 times. Beside them:
// the write followed by a size read (the floor of a logger that reads the
// file's size after every line, as this one did before it counted it), and
// a buffered stdio stream that is flushed and then asked for its size by
// seeking to the end. A benchmark whose operation fails makes the program
// fail, without figures.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "diag/module_log.h"
#include "failure_noting_reporter.h"
#include "platform/files/append_file.h"
#include "platform/process/process_info.h"
#include "platform/text/wide_text.h"

namespace {

namespace fs = std::filesystem;

// Repetitions of each benchmark, interleaved at random with those of the
// others (unless the command line says otherwise), so that the baseline and
// the figure see the same load on the machine; their medians are compared.
constexpr int kRepetitions = 9;

const wchar_t kFormat[] = L"kelvAudioAcquisition::startMIc bWithKalaOk=%d,bExit=%d,context=%I64d";
constexpr std::int64_t kContext = 1234567890123;

const fs::path& benchFolder() {
  static const fs::path folder = [] {
    fs::path made = fs::temp_directory_path() /
                    ("audiochatmic-log-bench-" + std::to_string(platform::currentProcessId()));
    fs::create_directories(made);
    return made;
  }();
  return folder;
}

std::wstring widePath(const fs::path& path) {
  const std::u8string text = path.u8string();
  return platform::fromUtf8(std::string(text.begin(), text.end()));
}

void writeLogLine(diag::ModuleLogger& logger) {
  const diag::PackedFormatArgs args(1, 0, kContext);
  logger.write(0, kFormat, args.args());
}

// The line exactly as the logger writes it: written once, read back.
std::string loggedLine() {
  const fs::path path = benchFolder() / "one.log";
  std::string bytes;
  {
    diag::ModuleLogger logger;
    if (!logger.open(widePath(path))) return bytes;
    writeLogLine(logger);
  }
  std::ifstream in(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  fs::remove(path);
  return bytes;
}

template <bool kReadSize>
void appendWrites(benchmark::State& state, const char* name) {
  const fs::path path = benchFolder() / name;
  platform::AppendFile file;
  const std::string line = loggedLine();
  if (line.empty() || !file.open(widePath(path))) {
    state.SkipWithError("cannot open the file");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(file.append(line.data(), line.size()));
    if (kReadSize) benchmark::DoNotOptimize(file.size());
  }
  file.close();
  fs::remove(path);
}

void BareAppendWrite(benchmark::State& state) { appendWrites<false>(state, "bare.log"); }
BENCHMARK(BareAppendWrite)
    ->Unit(benchmark::kNanosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// Four threads appending through one descriptor: the baseline of the log
// line from four threads (the kernel serialises appends to one file).
platform::AppendFile sharedBareFile;

void BareAppendWriteFourThreads(benchmark::State& state) {
  const fs::path path = benchFolder() / "bare-shared.log";
  static std::string line;
  if (state.thread_index() == 0) {
    line = loggedLine();
    if (line.empty() || !sharedBareFile.open(widePath(path))) {
      state.SkipWithError("cannot open the file");
    }
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(sharedBareFile.append(line.data(), line.size()));
  }
  if (state.thread_index() == 0) {
    sharedBareFile.close();
    fs::remove(path);
  }
}
BENCHMARK(BareAppendWriteFourThreads)
    ->Threads(4)
    ->UseRealTime()
    ->Unit(benchmark::kNanosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void WriteAndSizeRead(benchmark::State& state) { appendWrites<true>(state, "sized.log"); }
BENCHMARK(WriteAndSizeRead)
    ->Unit(benchmark::kNanosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void ModuleLogLine(benchmark::State& state) {
  const fs::path folder = benchFolder() / "log";
  diag::ModuleLogger logger;
  if (!logger.open(widePath(folder / diag::kModuleLogFileName))) {
    state.SkipWithError("cannot open the log");
    return;
  }
  for (auto _ : state) writeLogLine(logger);
  logger.close();
  fs::remove_all(folder);
}
BENCHMARK(ModuleLogLine)
    ->Unit(benchmark::kNanosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// Four threads on one logger: time per line of each thread, lock waits included.
diag::ModuleLogger sharedLogger;

void ModuleLogLineFourThreads(benchmark::State& state) {
  const fs::path folder = benchFolder() / "shared";
  if (state.thread_index() == 0 &&
      !sharedLogger.open(widePath(folder / diag::kModuleLogFileName))) {
    state.SkipWithError("cannot open the log");
  }
  for (auto _ : state) writeLogLine(sharedLogger);
  if (state.thread_index() == 0) {
    sharedLogger.close();
    fs::remove_all(folder);
  }
}
BENCHMARK(ModuleLogLineFourThreads)
    ->Threads(4)
    ->UseRealTime()
    ->Unit(benchmark::kNanosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void StdioFlushSeekTell(benchmark::State& state) {
  const fs::path path = benchFolder() / "stdio.log";
  std::FILE* file = std::fopen(path.string().c_str(), "a+");
  const std::string line = loggedLine();
  if (file == nullptr || line.empty()) {
    if (file != nullptr) std::fclose(file);
    state.SkipWithError("cannot open the file");
    return;
  }
  for (auto _ : state) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
    std::fseek(file, 0, SEEK_END);
    benchmark::DoNotOptimize(std::ftell(file));
  }
  std::fclose(file);
  fs::remove(path);
}
BENCHMARK(StdioFlushSeekTell)
    ->Unit(benchmark::kNanosecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// Prints the usual table, then the figure beside its baseline and the ratio.
class SummaryReporter : public bench_support::FailureNotingReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    FailureNotingReporter::ReportRuns(runs);
    // The median of the repetitions: other work on the machine moves single runs.
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
          !run.error_occurred) {
        nanoseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }
  std::map<std::string, double> nanoseconds;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  bool interleaveGiven = false;
  for (int i = 1; i < argc; ++i) {
    interleaveGiven |=
        std::string_view(argv[i]).starts_with("--benchmark_enable_random_interleaving");
  }
  if (!interleaveGiven) arguments.insert(arguments.begin() + 1, interleave);
  int count = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  benchmark::Initialize(&count, arguments.data());
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fs::remove_all(benchFolder());
  const auto& ns = reporter.nanoseconds;
  const auto has = [&](const char* name) { return ns.count(name) != 0; };
  if (reporter.failed() || !has("BareAppendWrite") || !has("ModuleLogLine") ||
      !has("BareAppendWriteFourThreads") || !has("ModuleLogLineFourThreads")) {
    // A filter may leave some out; a failed one is an error all the same.
    if (reporter.failed()) std::fprintf(stderr, "a benchmark failed: no figures\n");
    return reporter.failed() ? 1 : 0;
  }
  const double bare = ns.at("BareAppendWrite");
  const double line = ns.at("ModuleLogLine");
  const double bareThreads = ns.at("BareAppendWriteFourThreads");
  const double lineThreads = ns.at("ModuleLogLineFourThreads");
  std::printf("\nmedians of %d interleaved runs\n", kRepetitions);
  std::printf("baseline: bare append write of the same line %.0f ns\n", bare);
  std::printf("figure:   one module log line %.0f ns\n", line);
  std::printf("ratio:    %.2f x the bare write; %.0f ns around the write\n", line / bare,
              line - bare);
  if (has("WriteAndSizeRead")) {
    const double sized = ns.at("WriteAndSizeRead");
    std::printf("compare:  write + size read %.0f ns = %.2f x bare (a size read per line)\n", sized,
                sized / bare);
  }
  std::printf("baseline: four threads, bare append writes on one file %.0f ns a line each\n",
              bareThreads);
  std::printf("figure:   four threads on one log %.0f ns a line each = %.2f x that\n", lineThreads,
              lineThreads / bareThreads);
  if (has("StdioFlushSeekTell")) {
    std::printf("compare:  stdio write+fflush+fseek+ftell %.0f ns = %.2f x bare\n",
                ns.at("StdioFlushSeekTell"), ns.at("StdioFlushSeekTell") / bare);
  }
  std::printf("goal: a line at most 1.3 x the bare write: %s (%.2fx)\n",
              line <= 1.3 * bare ? "met" : "MISSED", line / bare);
  std::printf("goal: four threads at most 1.5 x the bare write with four threads: %s (%.2fx)\n",
              lineThreads <= 1.5 * bareThreads ? "met" : "MISSED", lineThreads / bareThreads);
  return 0;
}
