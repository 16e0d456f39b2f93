// Builds with libsndfile read and write WAV files through it.
#include "wav_io.h"
#include "wav_io_sndfile.h"

namespace audiohost {

PcmAudio readWavFile(const std::filesystem::path& path) { return readWavFileSndfile(path); }

std::unique_ptr<WavWriter> createWavWriter(const std::filesystem::path& path, std::uint32_t rate,
                                           std::uint16_t channels, std::uint64_t mostDataBytes) {
  return createWavWriterSndfile(path, rate, channels, mostDataBytes);
}

const char* wavBackendName() { return sndfileVersion(); }

}  // namespace audiohost
