// The source and sink the sampler uses when none is named: the sound
// server's default source and sink when a server answers, else the tone and
// no sink. Asked through the sound-server backend of this build, so a
// platform gets the default as soon as it has a backend.
#pragma once

#include <chrono>

#include "options.h"
#include "sampler_log.h"

namespace audiosample {

// How long the sampler waits for a server before it settles for the tone; a
// local server answers in milliseconds, a refused connection at once.
inline constexpr std::chrono::milliseconds kDefaultServerGuard{2'000};

// Fills an empty source or sink of `options`; logs what it chose and why.
void chooseDefaultDevices(Options& options, SamplerLog& log);

}  // namespace audiosample
