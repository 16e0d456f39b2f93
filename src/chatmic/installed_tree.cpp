#include "chatmic/installed_tree.h"

#include "platform/files/file_system.h"
#include "platform/process/process_info.h"

namespace chatmic {

std::wstring installedHelperFolder() {
  return platform::folderFromOwnImage(AUDIOCHATMIC_HELPER_FROM_MODULE);
}

platform::LibraryHandle loadLibraryElseInstalled(const std::wstring& fileName) {
  if (const platform::LibraryHandle library = platform::loadLibrary(fileName)) return library;
  const std::wstring folder = installedHelperFolder();
  if (folder.empty() || !platform::fileExists(folder + fileName)) return nullptr;
  return platform::loadLibrary(folder + fileName);
}

}  // namespace chatmic
