#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "console.h"

namespace audiohost {
namespace {

std::atomic<bool> g_interrupted{false};

BOOL WINAPI onConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    g_interrupted.store(true);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void installInterruptHandler() { SetConsoleCtrlHandler(onConsoleControl, TRUE); }

bool interruptRequested() { return g_interrupted.load(); }

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace audiohost
