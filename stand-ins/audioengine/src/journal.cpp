/*
 * Keeps one bounded, process-wide log of call texts, plus the counters that number and count
 * engine objects. Callers build an entry from argumentText() pieces and append it; readers copy
 * the log out as newline-ended lines. One mutex guards the entries and the per-kind numbers, while
 * the live count is a separate atomic. A newObjectName() call must be matched by one
 * objectEnded(), or liveObjects() drifts.
 */
#include "journal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

#include "audioengine/engine_test_hooks.h"
#include "platform/objects/mutex.h"
#include "platform/objects/thread_annotations.h"

namespace audioengine {
namespace {

struct JournalState {
  platform::Mutex mutex;
  std::deque<std::string> entries GUARDED_BY(mutex);  // newest last
  // std::less<> lets find() take a string_view without building a std::string.
  std::map<std::string, int, std::less<>> madeByKind GUARDED_BY(mutex);
};

// Built on first use, so it is ready even for a call made during static initialization.
JournalState& state() {
  static JournalState journal;
  return journal;
}

std::atomic<int> liveCount{0};

}  // namespace

void journalAppend(std::string entry) {
  JournalState& journal = state();
  const platform::MutexGuard lock(journal.mutex);
  if (journal.entries.size() >= kJournalCapacity) journal.entries.pop_front();
  journal.entries.push_back(std::move(entry));
}

// Returns the full length even when the buffer is null or too small, so a caller can measure
// first. Entries "ab" and "c" make 5 bytes; with capacity 4 the buffer gets "ab", a newline and
// "c". No terminating zero is written.
std::size_t journalRead(char* buffer, std::size_t capacity) {
  JournalState& journal = state();
  const platform::MutexGuard lock(journal.mutex);
  std::size_t total = 0;
  for (const std::string& entry : journal.entries) {
    for (const std::string_view piece : {std::string_view(entry), std::string_view("\n")}) {
      if (buffer != nullptr && total < capacity) {
        std::memcpy(buffer + total, piece.data(), std::min(piece.size(), capacity - total));
      }
      total += piece.size();
    }
  }
  return total;
}

void journalClear() {
  JournalState& journal = state();
  const platform::MutexGuard lock(journal.mutex);
  // madeByKind stays, so object numbers are not reused after a clear.
  journal.entries.clear();
}

std::string newObjectName(std::string_view kind) {
  JournalState& journal = state();
  int number = 0;
  {
    const platform::MutexGuard lock(journal.mutex);
    auto found = journal.madeByKind.find(kind);
    if (found == journal.madeByKind.end()) found = journal.madeByKind.emplace(kind, 0).first;
    number = ++found->second;
  }
  liveCount.fetch_add(1);
  return std::string(kind) + "#" + std::to_string(number);
}

void objectEnded() { liveCount.fetch_sub(1); }

int liveObjects() { return liveCount.load(); }

std::string argumentText(int value) { return std::to_string(value); }
std::string argumentText(bool value) { return value ? "true" : "false"; }
std::string argumentText(unsigned long long value) { return std::to_string(value); }
std::string argumentText(const std::string& name) { return name; }
std::string argumentText(Bytes bytes) { return std::to_string(bytes.count) + " bytes"; }
std::string argumentText(Pointer pointer) {
  return pointer.address == nullptr ? "null" : pointer.what;
}

std::string argumentText(double value) {
  char text[32];
  // Six significant digits, no trailing zeros: 1.0 gives "1".
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string argumentText(float value) { return argumentText(static_cast<double>(value)); }

std::string argumentText(const chatmic::AudioDeviceId& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : id) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace audioengine
