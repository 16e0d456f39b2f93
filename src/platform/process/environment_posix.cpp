/*
 * Changes the process environment through the C library, with names and values in UTF-8; an
 * existing value is overwritten.
 */
#include <cstdlib>

#include "platform/process/environment.h"
#include "platform/text/wide_text.h"

namespace platform {

bool setEnvironmentVariable(const std::wstring& name, const std::wstring& value) {
  const std::string narrowName = toUtf8(name);
  if (value.empty()) return ::unsetenv(narrowName.c_str()) == 0;
  return ::setenv(narrowName.c_str(), toUtf8(value).c_str(), 1) == 0;
}

}  // namespace platform
