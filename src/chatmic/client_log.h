// Lines of the chat microphone that go to the client's own log (CLientLog)
// rather than the module's. The module fills in its texts with its own
// type-safe formatter, as it does for its own log, and hands the client's
// printf-style LogInfo / LogError the finished line as the one argument of
// "%ls": no text of the module is ever read by the client library as a
// format, so a line that comes out with a '%' in it is written as it is, and
// no argument is read with a type other than its own.
#pragma once

#include <string>
#include <string_view>

#include "clientcommon/client_log.h"
#include "diag/message_format.h"

namespace chatmic {

inline constexpr wchar_t kClientLogLineFormat[] = L"%ls";

template <class... Args>
void clientLogInfo(std::wstring_view format, const Args&... args) {
  const std::wstring line = diag::formatMessage(format, args...);
  CLientLog::Instance()->LogInfo(kClientLogLineFormat, line.c_str());
}

template <class... Args>
void clientLogError(std::wstring_view format, const Args&... args) {
  const std::wstring line = diag::formatMessage(format, args...);
  CLientLog::Instance()->LogError(kClientLogLineFormat, line.c_str());
}

}  // namespace chatmic
