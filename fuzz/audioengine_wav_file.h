// The engine's WAV reader, under a name of its own: the sampler's header of
// the same file name is on the include path too.
#pragma once

#include "../stand-ins/audioengine/src/wav_file.h"
