/*
 * Console events set a flag that the running command polls, and text crosses between the system's
 * UTF-16 and the tool's UTF-8 here.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// shellapi.h needs what windows.h declares.
#include <shellapi.h>

#include <atomic>
#include <cstdio>

#include "console.h"
#include "platform/text/wide_text.h"

namespace audiohost {
namespace {

// Windows calls the control handler on a thread of its own, so the flag must be atomic.
std::atomic<bool> g_interrupted{false};

BOOL WINAPI onConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    g_interrupted.store(true);
    return TRUE;
  }
  // FALSE hands other events, such as logoff, to the next handler in the chain.
  return FALSE;
}

}  // namespace

void installInterruptHandler() { SetConsoleCtrlHandler(onConsoleControl, TRUE); }

std::vector<std::string> commandLineWords(int, char**) {
  std::vector<std::string> words;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // On failure the list is empty, which main treats like a call without a command.
  if (wide == nullptr) return words;
  for (int i = 1; i < count; ++i) words.push_back(platform::toUtf8(wide[i]));
  // The pointers and the strings share one block, so a single LocalFree releases them all, after
  // the words are copied.
  LocalFree(wide);
  return words;
}

std::filesystem::path pathOf(const std::string& utf8) { return platform::fromUtf8(utf8); }

std::string textOf(const std::filesystem::path& path) { return platform::toUtf8(path.wstring()); }

bool interruptRequested() { return g_interrupted.load(); }

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void keepWriteFailuresAsErrors() {}  // a failed write is an error already

void useBinaryMode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

}  // namespace audiohost
