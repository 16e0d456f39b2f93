// Builds without libsndfile (the Windows cross build) read and write WAV
// files with our own code.
#include "wav_io.h"

namespace audiohost {

PcmAudio readWavFile(const std::filesystem::path& path) { return readWavFileBuiltin(path); }

std::unique_ptr<WavWriter> createWavWriter(const std::filesystem::path& path, std::uint32_t rate,
                                           std::uint16_t channels, std::uint64_t mostDataBytes) {
  return createWavWriterBuiltin(path, rate, channels, mostDataBytes);
}

const char* wavBackendName() { return "built-in"; }

}  // namespace audiohost
