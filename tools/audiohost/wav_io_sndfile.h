// WAV files through libsndfile (Debian: libsndfile1-dev).
#pragma once

#include "wav_io.h"

namespace audiohost {

// Reads WAV files into 16-bit samples and writes 16-bit PCM through libsndfile. Reading or
// creating a file throws RunError on failure, and writers are capped at the WAV size limit.
[[nodiscard]] PcmAudio readWavFileSndfile(const std::filesystem::path& path);
[[nodiscard]] std::unique_ptr<WavWriter> createWavWriterSndfile(const std::filesystem::path& path,
                                                                std::uint32_t rate,
                                                                std::uint16_t channels,
                                                                std::uint64_t mostDataBytes);
[[nodiscard]] const char* sndfileVersion();

}  // namespace audiohost
