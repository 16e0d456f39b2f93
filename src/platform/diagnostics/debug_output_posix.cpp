#include <syslog.h>

#include <string>

#include "platform/diagnostics/debug_output_native.h"
#include "platform/text/wide_text.h"

namespace platform {

// Linux has no debugger output; the system log at debug level takes its place.
// No openlog: the host's ident and options stay as the host set them.
void writeNativeDebugOutput(std::wstring_view text) {
  // The record itself marks the line's end; a trailing CR LF would show up in it.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.remove_suffix(1);
  if (text.empty()) return;
  const std::string line = toUtf8(text);
  syslog(LOG_USER | LOG_DEBUG, "%s", line.c_str());
}

}  // namespace platform
