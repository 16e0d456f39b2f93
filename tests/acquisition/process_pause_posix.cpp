#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "process_pause.h"

namespace acquisition_test {

bool pauseProcess(std::uint32_t pid) {
  if (::kill(static_cast<pid_t>(pid), SIGSTOP) != 0) return false;
  // Should this test process be killed before it lets the sampler go, a
  // shell of its own does it: a stopped sampler would otherwise stay.
  const std::string later = "(sleep 30; kill -CONT " + std::to_string(pid) + ") >/dev/null 2>&1 &";
  static_cast<void>(std::system(later.c_str()));
  return true;
}

void resumeProcess(std::uint32_t pid) {
  static_cast<void>(::kill(static_cast<pid_t>(pid), SIGCONT));
}

void printAllThreadStacks() {
  const std::string command = "gdb -p " + std::to_string(::getpid()) +
                              " -batch -nx -ex 'thread apply all bt' 1>&2 2>/dev/null";
  std::fflush(stderr);
  if (std::system(command.c_str()) != 0) std::fputs("(no stacks: gdb failed)\n", stderr);
}

}  // namespace acquisition_test
