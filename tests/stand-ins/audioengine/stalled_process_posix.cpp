#include <unistd.h>

#include <cstdlib>
#include <string>

#include "stalled_process.h"
#include "support/pulse_server.h"

namespace stand_in_test {

bool processStallsHere() { return true; }

std::optional<std::chrono::microseconds> stallThisProcess(std::chrono::milliseconds time) {
  // The stopper runs at a real-time priority above our audio threads', so
  // it lets the process go on time however busy the machine is; it says
  // how long the process was stopped, in microseconds. The continuation
  // follows the sleep whatever the sleep did.
  const auto said = pulse_test::runProgram(
      {"chrt", "--fifo", "20", "env", "LC_ALL=C", "bash", "-c",
       "kill -STOP \"$1\"; stopped=${EPOCHREALTIME/./}; sleep \"$2\"; kill -CONT \"$1\"; "
       "echo $((${EPOCHREALTIME/./} - stopped))",
       "bash", std::to_string(::getpid()),
       std::to_string(static_cast<double>(time.count()) / 1000)});
  if (!said) return std::nullopt;
  char* end = nullptr;
  const long long microseconds = std::strtoll(said->c_str(), &end, 10);
  if (end == said->c_str() || microseconds <= 0) return std::nullopt;
  return std::chrono::microseconds(microseconds);
}

}  // namespace stand_in_test
