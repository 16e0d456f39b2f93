// What process_info.h gives the same way on every platform.
#include "platform/process/process_info.h"

#include "platform/files/file_system.h"

namespace platform {

std::wstring folderFromOwnImage(std::wstring_view relative) {
  std::wstring folder = ownImagePath();
  std::size_t cut = lastPathSeparator(folder);
  if (cut == std::wstring::npos) return {};
  // Drops the image's file name; with "../lib", /opt/app/bin/m.so becomes /opt/app/bin, then
  // /opt/app, then /opt/app/lib.
  folder.resize(cut);
  while (!relative.empty()) {
    const std::size_t slash = relative.find(L'/');
    const std::wstring_view step = relative.substr(0, slash);
    // The last step has no slash after it: npos + 1 would wrap to 0, remove nothing and loop
    // forever.
    relative.remove_prefix(slash == std::wstring_view::npos ? relative.size() : slash + 1);
    if (step == L"..") {
      cut = lastPathSeparator(folder);
      if (cut == std::wstring::npos || cut == 0) return {};
      folder.resize(cut);
    } else if (!step.empty() && step != L".") {
      folder += kPathSeparator;
      folder += step;
    }
  }
  // An empty relative skips the loop and gives the image's own folder.
  return folder + L"/";
}

}  // namespace platform
