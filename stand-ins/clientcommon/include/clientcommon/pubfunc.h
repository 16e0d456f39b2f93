#pragma once

#include <string>

#include "clientcommon/clientcommon_export.h"

namespace pubfunc {

// The client's per-user data folder, without a trailing separator.
CLIENTCOMMON_EXPORT std::wstring getOvAppDataPath();

CLIENTCOMMON_EXPORT bool isFileExist(const std::wstring& path);

}  // namespace pubfunc
