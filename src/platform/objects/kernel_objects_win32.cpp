// Named objects on Windows: the Win32 objects themselves.
#include <windows.h>

#include "platform/objects/kernel_objects.h"

namespace platform {

// Wraps the Win32 calls for named mappings, events and mutexes, turning a bad name or null handle
// into a failure result, mostly before the system is asked. Handles from the create functions and
// from duplicateHandle go back through closeHandle, and mapped views through unmapViewOfFile. A
// name already in use by the same kind of object yields a handle to that existing object.
Handle createFileMapping(const std::wstring& name, std::uint64_t size) {
  if (!isValidObjectName(name)) return nullptr;
  // The size travels as two 32-bit halves: 0x100000010 becomes high 1, low 0x10.
  // INVALID_HANDLE_VALUE backs the mapping with the paging file.
  return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                            static_cast<DWORD>(size >> 32), static_cast<DWORD>(size & 0xFFFFFFFFu),
                            name.c_str());
}

MappedView mapViewOfFile(Handle mapping) {
  if (mapping == nullptr) return {};
  void* address = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (address == nullptr) return {};
  // The view spans the whole mapping, which the system keeps in whole pages:
  // the region from the view's base is the mapping's size as mapped.
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(address, &region, sizeof region) != sizeof region) {
    UnmapViewOfFile(address);
    return {};
  }
  // Rounded up to whole pages: with 4096-byte pages, a 5000-byte mapping reports 8192.
  return {address, static_cast<std::uint64_t>(region.RegionSize)};
}

bool unmapViewOfFile(const MappedView& view) {
  return view.address != nullptr && UnmapViewOfFile(view.address) != FALSE;
}

Handle createEvent(const std::wstring& name) {
  if (!isValidObjectName(name)) return nullptr;
  // Auto-reset and initially unset: a successful wait consumes the signal, so one set releases one
  // waiter.
  return CreateEventW(nullptr, FALSE, FALSE, name.c_str());
}

Handle createUnnamedEvent() { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }

bool setEvent(Handle event) { return event != nullptr && SetEvent(event) != FALSE; }

Handle createMutex(const std::wstring& name) {
  if (!isValidObjectName(name)) return nullptr;
  // Created unowned, so even the creator must wait on it before releaseMutex can succeed.
  return CreateMutexW(nullptr, FALSE, name.c_str());
}

bool releaseMutex(Handle mutex) { return mutex != nullptr && ReleaseMutex(mutex) != FALSE; }

std::uint32_t waitForSingleObject(Handle handle, std::uint32_t timeoutMs) {
  return WaitForSingleObject(handle, timeoutMs);
}

std::uint32_t waitForMultipleObjects(const Handle* handles, std::size_t count,
                                     std::uint32_t timeoutMs) {
  // Checked before the narrowing cast, which would turn a count of 0x100000001 into 1.
  if (handles == nullptr || count == 0 || count > kMaximumWaitObjects) return kWaitFailed;
  return WaitForMultipleObjects(static_cast<DWORD>(count), handles, FALSE, timeoutMs);
}

bool closeHandle(Handle handle) { return handle != nullptr && CloseHandle(handle) != FALSE; }

Handle duplicateHandle(Handle handle) {
  if (handle == nullptr) return nullptr;
  HANDLE copy = nullptr;
  const HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, handle, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return nullptr;
  return copy;
}

}  // namespace platform
