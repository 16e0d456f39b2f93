/*
 * Answers the census questions through Win32 calls: a handle count, a thread snapshot, and opening
 * a process or mapping to see whether it exists. Each handle opened here is closed before
 * returning, so one census does not raise the next.
 */
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <string>

#include "platform/text/wide_text.h"
#include "support/resource_census.h"

namespace acquisition_test {

ResourceCensus ResourceCensus::take() {
  ResourceCensus census;
  DWORD handles = 0;
  // Counted before the snapshot is opened, so the snapshot's own handle is not included.
  if (GetProcessHandleCount(GetCurrentProcess(), &handles)) census.handles = handles;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry{};
    // Thread32First fails unless dwSize is set.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      // The snapshot holds the threads of all processes, so they are filtered by owner.
      if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++census.threads;
    }
    CloseHandle(snapshot);
  }
  return census;
}

bool processGone(std::uint32_t pid) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;
  // An ended process can still be opened while someone holds a handle to it. Waiting 0 ms tells
  // whether it has ended, without blocking.
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

std::size_t objectFilesNamed(const std::string& text) {
  // Named objects live as long as a handle does; the request block stands
  // for the whole set.
  const std::wstring name = platform::fromUtf8(text) + L"AUDIO_SAMPLE_ACTION_REQUEST";
  const HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  if (mapping == nullptr) return 0;
  CloseHandle(mapping);
  return 1;
}

std::wstring processImagePath(std::uint32_t pid) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return {};
  wchar_t path[4096];
  // Goes in as the buffer's capacity and comes back as the path's length without the closing null.
  DWORD size = 4096;
  const bool found = QueryFullProcessImageNameW(process, 0, path, &size) != FALSE;
  CloseHandle(process);
  return found ? std::wstring(path, size) : std::wstring();
}

}  // namespace acquisition_test
