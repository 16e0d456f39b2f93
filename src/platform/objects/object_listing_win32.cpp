/*
 * Refuses every listing request, first emptying the caller's vector of old names.
 */
#include "platform/objects/object_listing.h"

namespace platform {

bool listSharedMemoryNames(std::wstring_view, std::vector<std::wstring>& names) {
  names.clear();
  return false;
}

}  // namespace platform
