#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/objects/object_directory_linux.h"
#include "platform/objects/object_listing.h"
#include "platform/text/wide_text.h"

namespace platform {

bool listSharedMemoryNames(std::wstring_view prefix, std::vector<std::wstring>& names) {
  names.clear();
  const int directory = posix::openObjectDirectory();
  if (directory < 0) return true;  // no directory we trust: nothing to show
  // fdopendir owns the descriptor from here; closedir closes it.
  DIR* listing = ::fdopendir(directory);
  if (listing == nullptr) {
    ::close(directory);
    return true;
  }
  const std::string filePrefix = posix::objectFileName(posix::ObjectFileKind::Memory, prefix);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string fileName = entry->d_name;
    if (filePrefix.empty() || !fileName.starts_with(filePrefix)) continue;
    // The kind prefix off again ("mem."; a valid prefix is ASCII, one byte
    // a character): what is left is the object's name.
    names.push_back(fromUtf8(fileName.substr(filePrefix.size() - prefix.size())));
  }
  ::closedir(listing);
  return true;
}

}  // namespace platform
