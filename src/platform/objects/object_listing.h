// Which named shared memory blocks of this user exist, for a program that
// looks at the objects other programs made (audiohost top).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Linux: the names of the shared memory files in the user's object
// directory that begin with `prefix` (whatever their state: the caller opens
// each to see). Windows cannot list named mappings: false, nothing listed;
// the caller then tries names it can build itself.
[[nodiscard]] bool listSharedMemoryNames(std::wstring_view prefix,
                                         std::vector<std::wstring>& names);

}  // namespace platform
