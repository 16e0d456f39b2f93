// The object name rule, the same on every platform.
#include "platform/kernel_objects.h"

namespace platform {

bool isValidObjectName(std::wstring_view name) {
  if (name.empty() || name.size() > kMaximumObjectNameLength || name.front() == L'.') return false;
  for (const wchar_t c : name) {
    const bool safe = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                      (c >= L'0' && c <= L'9') || c == L'_' || c == L'-' || c == L'.';
    if (!safe) return false;
  }
  return true;
}

}  // namespace platform
