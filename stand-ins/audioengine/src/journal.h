// The process-wide journal of calls made into the engine, read by tests
// through the extra exports (engine_test_hooks.h has the entry format).
// Any thread; one mutex guards the entries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "chatmic/audio_engine.h"

namespace audioengine {

void journalAppend(std::string entry);
std::size_t journalRead(char* buffer, std::size_t capacity);
void journalClear();

// "CaptureStream" -> "CaptureStream#3": the n-th object of that kind made in
// the process. Also counts the object as live until objectEnded().
std::string newObjectName(std::string_view kind);
void objectEnded();
int liveObjects();

// Journal forms of the argument kinds.
struct Bytes {
  std::size_t count;
};
struct Pointer {
  const void* address;
  const char* what;  // "listener", "data", "list"
};
std::string argumentText(int value);
std::string argumentText(bool value);
std::string argumentText(float value);
std::string argumentText(double value);
std::string argumentText(unsigned long long value);
std::string argumentText(const chatmic::AudioDeviceId& id);
std::string argumentText(const std::string& name);  // an object's name, as is
std::string argumentText(Bytes bytes);
std::string argumentText(Pointer pointer);

template <typename... Arguments>
std::string callText(const std::string& object, std::string_view operation,
                     const Arguments&... arguments) {
  std::string text = object;
  text += '.';
  text += operation;
  text += '(';
  std::string_view separator;
  ((text += separator, text += argumentText(arguments), separator = ", "), ...);
  text += ')';
  return text;
}

template <typename... Arguments>
void journalCall(const std::string& object, std::string_view operation,
                 const Arguments&... arguments) {
  journalAppend(callText(object, operation, arguments...));
}

// Journals the call with its result and hands the result back.
template <typename Result, typename... Arguments>
Result journalResult(Result result, const std::string& object, std::string_view operation,
                     const Arguments&... arguments) {
  journalAppend(callText(object, operation, arguments...) + " = " + argumentText(result));
  return result;
}

}  // namespace audioengine
