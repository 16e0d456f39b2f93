// Named kernel objects shared between processes, shaped after Win32: file
// mappings, auto-reset events, mutexes, and waits on any of several objects.
// On Windows these are the Win32 objects themselves; on Linux the contract is
// written down in docs/linux-objects.md so that any peer can open them.
// A null Handle means "no object"; no function here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

using Handle = void*;  // HANDLE on Windows; our own object on Linux

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr std::uint32_t kWaitObject0 = 0x00000000u;
inline constexpr std::uint32_t kWaitAbandoned0 = 0x00000080u;
inline constexpr std::uint32_t kWaitTimeout = 0x00000102u;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;
// WaitForMultipleObjects accepts at most this many handles.
inline constexpr std::size_t kMaximumWaitObjects = 64;

// Names of kernel objects: 1 to kMaximumObjectNameLength characters, each a
// letter, a digit, '_', '-' or '.', not starting with '.'. The name is the
// key exactly as given (case included). Every create function below returns
// null for any other name, on both platforms, so that no name can reach
// outside the module's own namespace.
inline constexpr std::size_t kMaximumObjectNameLength = 200;
[[nodiscard]] bool isValidObjectName(std::wstring_view name);

// CreateFileMappingW on the paging file, PAGE_READWRITE: creates the mapping
// or opens the existing one of that name (which keeps its own size).
[[nodiscard]] Handle createFileMapping(const std::wstring& name, std::uint64_t size);
struct MappedView {
  void* address = nullptr;
  // The whole mapping, as mapped: exact on Linux; on Windows the system
  // rounds a mapping up to whole pages, all of them readable.
  std::uint64_t size = 0;
};
// MapViewOfFile(FILE_MAP_ALL_ACCESS, 0, 0, 0): the whole mapping.
[[nodiscard]] MappedView mapViewOfFile(Handle mapping);
bool unmapViewOfFile(const MappedView& view);

// CreateEventW: auto-reset, initially not signalled, create or open.
[[nodiscard]] Handle createEvent(const std::wstring& name);
bool setEvent(Handle event);
// CreateEventW without a name: an auto-reset event of this process alone,
// not signalled, for one thread to wake another's wait without a time
// limit. Null on failure.
[[nodiscard]] Handle createUnnamedEvent();

// CreateMutexW: not owned initially, create or open; recursive for its owner
// thread; an owner that died leaves it abandoned (the next wait acquires it).
// On Linux a mutex can be waited on alone only: in a wait on several objects
// it makes the wait fail (kWaitFailed).
[[nodiscard]] Handle createMutex(const std::wstring& name);
bool releaseMutex(Handle mutex);

// WaitForSingleObject / WaitForMultipleObjects(waitAll = false). Returns
// kWaitObject0 + i for the first signalled object in the list,
// kWaitAbandoned0 + i for an abandoned mutex (which is then owned),
// kWaitTimeout, or kWaitFailed. Time-outs run on a monotonic clock.
[[nodiscard]] std::uint32_t waitForSingleObject(Handle handle, std::uint32_t timeoutMs);
[[nodiscard]] std::uint32_t waitForMultipleObjects(const Handle* handles, std::size_t count,
                                                   std::uint32_t timeoutMs);

bool closeHandle(Handle handle);

// DuplicateHandle within this process, same access: a second handle to the
// same object that is closed on its own, so a holder of the copy is never
// left with a value that closing the original let the system reuse. Null on
// failure.
[[nodiscard]] Handle duplicateHandle(Handle handle);

// Told, with a text for the log, when named objects cannot be made at all
// (Linux: the object directory exists but cannot be trusted); each
// different problem once per process. Windows has no such case. The module
// log installs its error line here; null removes the reporter.
using ObjectProblemReporter = void (*)(const std::wstring& text);
void setObjectProblemReporter(ObjectProblemReporter reporter);
// For the platform layer: hands a problem to the reporter, unless it is the
// one reported last.
void reportObjectProblem(const std::wstring& text);

}  // namespace platform
