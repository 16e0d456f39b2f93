// The acquisition part of the demo host.
#pragma once

#include "platform/process/dynamic_library.h"

// Records three seconds of a capture context from our sampler into a WAV
// file, plays a WAV file through a playback context into the sampler's WAV
// sink, kills the sampler halfway and shows that the service relaunched it
// and the audio went on. Returns 0 on success.
int runAcquisitionDemo(platform::LibraryHandle module);
