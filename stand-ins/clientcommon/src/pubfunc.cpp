/*
 * Builds the application data path under the platform's folder, passing an empty base on as empty,
 * and forwards file-existence checks.
 */
#include "clientcommon/pubfunc.h"

#include "platform/files/file_system.h"

namespace pubfunc {

std::wstring getOvAppDataPath() {
  const std::wstring base = platform::appDataFolder();
  if (base.empty()) return {};
  return base + platform::kPathSeparator + L"orvane" + platform::kPathSeparator + L"vq";
}

bool isFileExist(const std::wstring& path) { return platform::fileExists(path); }

}  // namespace pubfunc
