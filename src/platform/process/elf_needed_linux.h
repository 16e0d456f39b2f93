// Linux only: the names of the libraries an ELF shared library needs (its
// DT_NEEDED entries), read from the file itself, so a loader can look for
// them beside the library before the system's search runs.
#pragma once

#include <string>
#include <vector>

namespace platform::posix {

// The DT_NEEDED names of the library at path, in the file's order; empty
// when the file is not an ELF object of this machine's byte order or is
// malformed. Every offset and size read from the file is checked against
// the file before it is used.
[[nodiscard]] std::vector<std::string> neededLibraries(const std::string& path);

}  // namespace platform::posix
