/*
 * Builds a whole trace line, from program name and process id to message and line end, and hands
 * it to the debugger output in one call.
 */
#include "diag/debug_trace.h"

#include "platform/diagnostics/debug_output.h"
#include "platform/files/file_system.h"
#include "platform/process/process_info.h"

namespace diag {
namespace {

constexpr std::size_t kNameLimit = 255;

}  // namespace

std::wstring hostProgramName() {
  const std::wstring path = platform::hostExecutablePath();
  const std::size_t slash = platform::lastPathSeparator(path);
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  // Only the last dot counts: "a.b.exe" gives "a.b".
  const std::size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos) name.resize(dot);
  if (name.size() > kNameLimit) name.resize(kNameLimit);
  return name;
}

void debugTraceMessage(std::wstring_view format, FormatArgs args) noexcept {
  try {
    std::wstring line = hostProgramName();
    line += L'[';
    line += std::to_wstring(platform::currentProcessId());
    line += L"] ======>>>>";
    // The limit counts from the present end of line, so the prefix uses up none of it.
    appendFormatted(line, format, args, kTraceMessageLimit);
    line += L"\r\n";
    platform::outputDebugString(line);
  } catch (...) {
    // Out of memory: the trace line is lost, the caller goes on.
  }
}

}  // namespace diag
