#include <unistd.h>

#include <string>

#include "stalled_process.h"
#include "support/pulse_server.h"

namespace stand_in_test {

std::optional<std::chrono::milliseconds> stallThisProcess(std::chrono::milliseconds time) {
  // The shell runs at a real-time priority above our audio threads', so it
  // lets the process go on time however busy the machine is. The
  // continuation follows the sleep whatever the sleep did.
  const auto asked = std::chrono::steady_clock::now();
  const auto ran = pulse_test::runProgram(
      {"chrt", "--fifo", "20", "sh", "-c", "kill -STOP \"$1\"; sleep \"$2\"; kill -CONT \"$1\"",
       "sh", std::to_string(::getpid()), std::to_string(static_cast<double>(time.count()) / 1000)});
  if (!ran) return std::nullopt;
  return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
}

}  // namespace stand_in_test
