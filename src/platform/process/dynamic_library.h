// Loading the outside libraries at run time, and the file names they have on
// each platform ("X.dll" on Windows is "libX.so" on Linux).
#pragma once

#include <string>
#include <string_view>

namespace platform {

using LibraryHandle = void*;  // HMODULE on Windows, dlopen handle on Linux

// LoadLibraryW: the standard search order (a bare name is searched for).
[[nodiscard]] LibraryHandle loadLibrary(const std::wstring& path);
// LoadLibraryExW with LOAD_WITH_ALTERED_SEARCH_PATH: the library's own folder
// is searched first for its dependencies. On Linux: its direct dependencies
// that lie in its folder are loaded from there before it, unless the process
// has them already.
[[nodiscard]] LibraryHandle loadLibraryAlteredSearchPath(const std::wstring& path);
[[nodiscard]] void* findSymbol(LibraryHandle library, const char* name);
// Returns the system's result: nonzero on success, like FreeLibrary.
int freeLibrary(LibraryHandle library);

// "AudioEngine" -> "AudioEngine.dll" / "libAudioEngine.so".
[[nodiscard]] std::wstring sharedLibraryFileName(std::wstring_view stem);
// "audiosample" -> "audiosample.exe" / "audiosample".
[[nodiscard]] std::wstring executableFileName(std::wstring_view stem);

}  // namespace platform
