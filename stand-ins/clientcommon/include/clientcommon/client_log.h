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

  // printf-style: a wide format and its arguments, as the C library's wide
  // printf reads them ("%ls" is wide text on every platform). The line is
  // stamped and written whole; a format that cannot be filled in is written
  // as it stands.
  void LogInfo(const wchar_t* format, ...);
  void LogError(const wchar_t* format, ...);

  // Where the lines go: "clientcommon.log" in the client's data folder.
  std::wstring path() const;

 private:
  CLientLog() = default;
  void write(std::wstring_view level, std::wstring_view message);

  std::mutex mutex_;
};
