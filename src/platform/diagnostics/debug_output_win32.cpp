#include <windows.h>

#include <string>

#include "platform/diagnostics/debug_output_native.h"

namespace platform {

void writeNativeDebugOutput(std::wstring_view text) {
  const std::wstring line(text);  // OutputDebugStringW wants the terminating zero
  OutputDebugStringW(line.c_str());
}

}  // namespace platform
