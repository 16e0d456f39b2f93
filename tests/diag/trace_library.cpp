// A library that carries its own copy of the trace code, loaded from a
// folder other than the host's.
#include <cstddef>

#include "diag/debug_trace.h"
#include "platform/diagnostics/debug_output.h"

extern "C" void traceFromLibrary(void (*deliver)(const wchar_t*, std::size_t),
                                 const wchar_t* message) {
  platform::setDebugOutputSinkForTesting(
      [deliver](std::wstring_view line) { deliver(line.data(), line.size()); });
  diag::debugTrace(L"%s", message);
  platform::setDebugOutputSinkForTesting(nullptr);
}
