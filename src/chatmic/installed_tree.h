// Where an installed tree keeps what the module launches and loads but a
// client does not link (the sampler, "audiosdk/" with the engine, the audio
// utility and the voice effect plug-in): one folder, found from the
// module's own file, so the tree may be moved as a whole. Everything beside
// the host executable wins over it. Any thread; no state.
#pragma once

#include <string>

#include "platform/process/dynamic_library.h"

namespace chatmic {

// The folder with a trailing "/"; empty when the module's own path is
// unknown (then nothing is looked for there).
[[nodiscard]] std::wstring installedHelperFolder();

// The library of that file name with the standard search order, else the
// one the installed tree keeps; null when neither loads.
[[nodiscard]] platform::LibraryHandle loadLibraryElseInstalled(const std::wstring& fileName);

}  // namespace chatmic
