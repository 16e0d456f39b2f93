// The client's own log, separate from the module's: one process-wide
// instance, one line per call.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "clientcommon/clientcommon_export.h"

class CLIENTCOMMON_EXPORT CLientLog {
 public:
  // Never null.
  static CLientLog* Instance();

  // The line as the caller formatted it; stamped and written whole.
  void LogInfo(std::wstring_view message);
  void LogError(std::wstring_view message);

  // Where the lines go: "clientcommon.log" in the client's data folder.
  std::wstring path() const;

 private:
  CLientLog() = default;
  void write(std::wstring_view level, std::wstring_view message);

  std::mutex mutex_;
};
