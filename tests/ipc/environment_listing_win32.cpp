/*
 * Lists the process environment as UTF-8 strings, copied out of a block that has to be freed
 * afterwards.
 */
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/text/wide_text.h"
#include "test_support.h"

namespace ipc_test {

std::vector<std::string> environmentEntries() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  // Entries lie end to end, so the + 1 steps over each terminator; an empty entry ends the block.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    entries.push_back(platform::toUtf8(entry));
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace ipc_test
