// The chat microphone part of the demo host.
#pragma once

#include <filesystem>

#include "platform/process/dynamic_library.h"

// Lists the engine's devices through an acquisition service, records one
// second of engine capture through startMicOutput into a WAV file, and feeds
// a 48 kHz WAV file through feedAudio. Returns 0 on success.
// `folder`: the run's own folder, for its files.
int runChatMicDemo(platform::LibraryHandle module, const std::filesystem::path& folder);
