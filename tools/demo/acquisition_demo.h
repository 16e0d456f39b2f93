// The acquisition part of the demo host.
#pragma once

#include <filesystem>

#include "platform/process/dynamic_library.h"

// Records three seconds of a capture context from our sampler into a WAV
// file, plays a WAV file through a playback context into the sampler's WAV
// sink, kills the sampler halfway and shows that the service relaunched it
// and the audio went on. Returns 0 on success.
// `folder`: the run's own folder, for its files.
int runAcquisitionDemo(platform::LibraryHandle module, const std::filesystem::path& folder);
