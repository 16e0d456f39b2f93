// The object name rule and the problem reporter, the same on every platform.
#include "platform/objects/kernel_objects.h"

#include <atomic>
#include <mutex>
#include <string>

namespace platform {
namespace {

std::atomic<ObjectProblemReporter> problemReporter{nullptr};

}  // namespace

void setObjectProblemReporter(ObjectProblemReporter reporter) { problemReporter.store(reporter); }

void reportObjectProblem(const std::wstring& text) {
  const ObjectProblemReporter reporter = problemReporter.load();
  if (reporter == nullptr) return;  // not consumed: a later reporter still hears of it
  // Never destroyed: objects may be opened by other libraries' static
  // destructors at exit. Guards the text reported last.
  static std::mutex* lastLock = new std::mutex;
  static std::wstring* last = new std::wstring;
  {
    std::lock_guard<std::mutex> guard(*lastLock);
    if (*last == text) return;
    try {
      *last = text;
    } catch (...) {
      return;
    }
  }
  reporter(text);
}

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
