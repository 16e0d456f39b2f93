// Lines of the chat microphone that go to the client's own log (CLientLog)
// rather than the module's: formatted here as the module formats its own.
#pragma once

#include <string_view>

#include "clientcommon/client_log.h"
#include "diag/message_format.h"

namespace chatmic {

template <class... Args>
void clientLogInfo(std::wstring_view format, const Args&... args) {
  CLientLog::Instance()->LogInfo(diag::formatMessage(format, args...));
}

template <class... Args>
void clientLogError(std::wstring_view format, const Args&... args) {
  CLientLog::Instance()->LogError(diag::formatMessage(format, args...));
}

}  // namespace chatmic
