// The cost of one module log line beside its baseline, a bare append write
// (one write call on an append-only descriptor) of the same bytes, and the
// formatting of that line on its own. The log line should cost at most twice
// the bare write plus its formatting. For comparison: a buffered stdio stream
// that is flushed and then asked for its size by seeking to the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "diag/module_log.h"
#include "platform/append_file.h"
#include "platform/process_info.h"
#include "platform/wide_text.h"

namespace {

namespace fs = std::filesystem;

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

// The line exactly as the logger formats it (which reads the ids once per
// thread).
std::string formattedLine() {
  static const std::uint32_t processId = platform::currentProcessId();
  thread_local const std::uint32_t threadId = platform::currentThreadId();
  std::wstring message(diag::levelPrefix(0));
  diag::appendFormatted(message, kFormat, diag::PackedFormatArgs(1, 0, kContext).args(),
                        diag::kLogTextLimit);
  platform::LocalTime now;
  int errorCode = 0;
  if (!platform::localTimeNow(now, errorCode)) return {};
  return diag::formatLogLine(now, processId, threadId, message);
}

void BareAppendWrite(benchmark::State& state) {
  const fs::path path = benchFolder() / "bare.log";
  platform::AppendFile file;
  if (!file.open(widePath(path))) {
    state.SkipWithError("cannot open the file");
    return;
  }
  const std::string line = formattedLine();
  for (auto _ : state) benchmark::DoNotOptimize(file.append(line.data(), line.size()));
  file.close();
  fs::remove(path);
}
BENCHMARK(BareAppendWrite)
    ->Unit(benchmark::kNanosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void FormatLine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(formattedLine());
}
BENCHMARK(FormatLine)->Unit(benchmark::kNanosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void ModuleLogLine(benchmark::State& state) {
  const fs::path folder = benchFolder() / "log";
  diag::ModuleLogger logger;
  if (!logger.open(widePath(folder / diag::kModuleLogFileName))) {
    state.SkipWithError("cannot open the log");
    return;
  }
  const diag::PackedFormatArgs args(1, 0, kContext);
  for (auto _ : state) logger.write(0, kFormat, args.args());
  logger.close();
  fs::remove_all(folder);
}
BENCHMARK(ModuleLogLine)->Unit(benchmark::kNanosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void StdioFlushSeekTell(benchmark::State& state) {
  const fs::path path = benchFolder() / "stdio.log";
  std::FILE* file = std::fopen(path.string().c_str(), "a+");
  if (file == nullptr) {
    state.SkipWithError("cannot open the file");
    return;
  }
  const std::string line = formattedLine();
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
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Prints the usual table, then the figure beside its baseline and the ratio.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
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
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fs::remove_all(benchFolder());
  const auto& ns = reporter.nanoseconds;
  if (ns.count("BareAppendWrite") && ns.count("FormatLine") && ns.count("ModuleLogLine")) {
    const double bare = ns.at("BareAppendWrite");
    const double format = ns.at("FormatLine");
    const double line = ns.at("ModuleLogLine");
    std::printf(
        "\nmedians of 5 runs\nbaseline: bare append write %.0f ns + formatting %.0f ns = %.0f ns\n",
        bare, format, bare + format);
    std::printf("figure:   one module log line %.0f ns\n", line);
    std::printf(
        "ratio:    %.2f of the baseline; line minus formatting = %.2f x bare write "
        "(limit 2)\n",
        line / (bare + format), (line - format) / bare);
    if (ns.count("StdioFlushSeekTell")) {
      std::printf("compare:  stdio write+fflush+fseek+ftell %.0f ns = %.2f x bare write\n",
                  ns.at("StdioFlushSeekTell"), ns.at("StdioFlushSeekTell") / bare);
    }
  }
  return 0;
}
