/*
 * Checks the exact text of a debug trace: host program name, process id, marker, message and CR
 * LF. One test captures the output through a sink in this process. The other loads a library from
 * a subfolder and receives its trace through a callback.
 */
#include "diag/debug_trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/diagnostics/debug_output.h"
#include "platform/files/file_system.h"
#include "platform/process/dynamic_library.h"
#include "platform/process/process_info.h"

namespace diag_test {
namespace {

// Captures the trace lines instead of the system's debugger output.
class TraceCapture {
 public:
  TraceCapture() {
    platform::setDebugOutputSinkForTesting(
        [this](std::wstring_view line) { lines.emplace_back(line); });
  }
  // The sink holds this object's address, so it must be gone before lines is destroyed.
  ~TraceCapture() { platform::setDebugOutputSinkForTesting(nullptr); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<std::wstring> lines;
};

std::wstring prefix() {
  return L"diag_tests[" + std::to_wstring(platform::currentProcessId()) + L"] ======>>>>";
}

TEST(DebugTrace, OneLineWithProgramNameAndProcessId) {
  EXPECT_EQ(diag::hostProgramName(), L"diag_tests");  // no folder, no ".exe"
  const TraceCapture capture;
  diag::debugTrace(L"pkr-Audio: 启动采集进程 bWaitThreadExit=%d,name=%s", 1, L"x");
  diag::debugTrace(L"");
  diag::debugTrace(std::wstring(2000, L'm'));
  ASSERT_EQ(capture.lines.size(), 3u);  // one call per trace
  EXPECT_EQ(capture.lines[0], prefix() + L"pkr-Audio: 启动采集进程 bWaitThreadExit=1,name=x\r\n");
  EXPECT_EQ(capture.lines[1], prefix() + L"\r\n");
  // Of the 2000 characters 1023 remain; prefix and CR LF are not counted in that limit.
  EXPECT_EQ(capture.lines[2], prefix() + std::wstring(1023, L'm') + L"\r\n");
}

// The trace code inside a library in another folder still names the host.
std::vector<std::wstring> delivered;
// A plain function pointer carries no capture, hence the global vector; the copied text outlives
// the library.
void deliver(const wchar_t* text, std::size_t length) { delivered.emplace_back(text, length); }

TEST(DebugTrace, FromALibraryInAnotherFolderNamesTheHost) {
  const std::wstring host = platform::hostExecutablePath();
  // Keeps the last separator: /a/diag_tests gives /a/. Without one, npos + 1 wraps to 0 and the
  // folder is empty.
  const std::wstring path = host.substr(0, host.find_last_of(L"/\\") + 1) + L"diag-plugin" +
                            platform::kPathSeparator +
                            platform::sharedLibraryFileName(L"diag_trace_library");
  const platform::LibraryHandle library = platform::loadLibrary(path);
  ASSERT_NE(library, nullptr);
  using TraceFunction = void (*)(void (*)(const wchar_t*, std::size_t), const wchar_t*);
  void* symbol = platform::findSymbol(library, "traceFromLibrary");
  ASSERT_NE(symbol, nullptr);
  TraceFunction trace = nullptr;
  // Copies the pointer's bytes, as C++ does not guarantee a cast from void* to a function pointer.
  std::memcpy(&trace, &symbol, sizeof trace);
  trace(&deliver, L"from the library");
  EXPECT_NE(platform::freeLibrary(library), 0);
  EXPECT_EQ(delivered, (std::vector<std::wstring>{prefix() + L"from the library\r\n"}));
}

}  // namespace
}  // namespace diag_test
