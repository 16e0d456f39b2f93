// Google Benchmark's console table, noting whether any benchmark failed to
// do what it times (state.SkipWithError): the program then prints no
// verdict for it and exits non-zero, so that a run of every benchmark fails.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

namespace bench_support {

class FailureNotingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) failed_ |= run.error_occurred;
  }
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

}  // namespace bench_support
