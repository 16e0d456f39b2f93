// Files and folders, shaped after the Win32 calls the module uses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The separator that joins the module's own paths: '\\' on Windows, '/' on
// Linux. (The sampler folder text keeps its literal '/' on both.)
extern const wchar_t kPathSeparator;
// Every separator the system takes between a folder and what is in it:
// '\\' and '/' on Windows, '/' alone on Linux (where '\\' is part of a name).
extern const wchar_t kPathSeparators[];

// The position of the last separator in `path`, npos when it has none.
[[nodiscard]] std::size_t lastPathSeparator(std::wstring_view path);
// The folder part of `path` without the separator that ends it; empty when
// the path has no separator.
[[nodiscard]] std::wstring folderOfPath(std::wstring_view path);

// Per-user application data folder, created if missing, without a trailing
// separator: CSIDL_APPDATA on Windows; $XDG_DATA_HOME, else
// $HOME/.local/share, on Linux. Empty if it cannot be determined.
[[nodiscard]] std::wstring appDataFolder();

// Creates the folder and every missing parent (SHCreateDirectoryExW). New
// folders are private to the user on Linux (mode 0700). True if the folder
// exists afterwards.
bool createDirectories(const std::wstring& path);

[[nodiscard]] bool directoryExists(const std::wstring& path);
[[nodiscard]] bool fileExists(const std::wstring& path);

// CopyFileW: with failIfExists an existing target makes the copy fail.
bool copyFile(const std::wstring& from, const std::wstring& to, bool failIfExists);
// MoveFileExW with MOVEFILE_REPLACE_EXISTING.
bool moveFileReplace(const std::wstring& from, const std::wstring& to);
// MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT and no target; Linux has no
// such queue, so there it reports false and does nothing.
bool deleteFileAtReboot(const std::wstring& path);
bool deleteFile(const std::wstring& path);

// True when both files can be read and hold the same bytes.
[[nodiscard]] bool filesHaveSameContents(const std::wstring& first, const std::wstring& second);

}  // namespace platform
