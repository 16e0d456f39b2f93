// The object name rule and the problem reporter, the same on every platform.
#include "platform/objects/kernel_objects.h"

#include <atomic>
#include <string>

#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"

namespace platform {
namespace {

std::atomic<ObjectProblemReporter> problemReporter{nullptr};

// The problem reported last, entered by whichever thread reports one.
struct LastProblem {
  Mutex mutex;
  std::wstring text GUARDED_BY(mutex);
};

}  // namespace

void setObjectProblemReporter(ObjectProblemReporter reporter) { problemReporter.store(reporter); }

void reportObjectProblem(const std::wstring& text) {
  const ObjectProblemReporter reporter = problemReporter.load();
  if (reporter == nullptr) return;  // not consumed: a later reporter still hears of it
  // Never destroyed: objects may be opened by other libraries' static
  // destructors at exit.
  static auto* last = new LastProblem;
  {
    const MutexGuard guard(last->mutex);
    if (last->text == text) return;
    try {
      last->text = text;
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
