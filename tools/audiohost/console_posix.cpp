/*
 * Signals only set an atomic flag, which the running command has to poll through
 * interruptRequested(); words and paths pass through without conversion.
 */
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "console.h"

namespace audiohost {
namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void onInterrupt(int) { g_interrupted.store(true); }

}  // namespace

void installInterruptHandler() {
  // The braces zero sa_flags, so SA_RESTART is off and a blocking call that a signal interrupts
  // can return early with EINTR.
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

std::vector<std::string> commandLineWords(int argc, char** argv) {
  // With argc 0 there is no program name to skip, and argv + 1 would lie past the end of the
  // range.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::filesystem::path pathOf(const std::string& utf8) { return utf8; }

std::string textOf(const std::filesystem::path& path) { return path.string(); }

bool interruptRequested() { return g_interrupted.load(); }

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void keepWriteFailuresAsErrors() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

void useBinaryMode(std::FILE*) {}

}  // namespace audiohost
