// Clicks through our sampler's WASAPI backend (the sampler's source and
// sink words are the arguments), one round trip in milliseconds a line:
// "round-trip-ms <ms>". pulse_bench runs it under Wine beside the same
// through the Linux backend; see click_round_trip.h.
#include <cstdio>
#include <filesystem>
#include <string>

#include "click_round_trip.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wasapi_round_trip <source> <sink>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path log = fs::temp_directory_path() / "wasapi_round_trip-audiosample.log";
  platform_test::ScopedEnvironment sampleLog("AUDIOSAMPLE_LOG", log.string());
  platform_test::ScopedEnvironment faults("AUDIOSAMPLE_FAULTS", std::nullopt);
  platform_test::ScopedEnvironment interval("AUDIOSAMPLE_BLOCK_INTERVAL_US", std::nullopt);
  const std::vector<double> trips = acquisition_bench::serviceRoundTrip(argv[1], argv[2]);
  for (const double ms : trips) std::printf("round-trip-ms %.3f\n", ms);
  std::fflush(stdout);
  return trips.empty() ? 1 : 0;
}
