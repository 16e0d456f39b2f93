/*
 * Copies the process environment into owned strings, one per entry.
 */
#include <string>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace ipc_test {

std::vector<std::string> environmentEntries() {
  std::vector<std::string> entries;
  // environ itself can be null, as after clearenv().
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

}  // namespace ipc_test
