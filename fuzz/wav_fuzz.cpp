// The one WAV reader (stand-ins/common) under the rules of each of its users,
// the tool (file and stream), our sampler and engine, and the tool's
// libsndfile reader, over any file: a file is refused with a message or read
// into whole frames, and nothing outside the file is read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "audioengine_wav_file.h"
#include "command_line.h"
#include "fuzz_input.h"
#include "scratch_file.h"
#include "wav_file.h"
#include "wav_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto path = fuzz::writeScratch("input.wav", bytes);

  for (const bool builtin : {true, false}) {
    try {
      const audiohost::PcmAudio audio =
          builtin ? audiohost::readWavFileBuiltin(path) : audiohost::readWavFile(path);
      FUZZ_CHECK(audio.channels > 0);
      FUZZ_CHECK(audio.samples.size() % audio.channels == 0);
    } catch (const audiohost::RunError&) {
      // Refused, with its one line.
    }
  }

  // The same bytes as a stream on stdin, whose sizes may say more than came.
  if (const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(
          std::fopen(path.string().c_str(), "rb"), &std::fclose);
      stream != nullptr) {
    try {
      const audiohost::PcmAudio audio = audiohost::readWavStream(stream.get());
      FUZZ_CHECK(audio.channels > 0);
      FUZZ_CHECK(audio.samples.size() % audio.channels == 0);
    } catch (const audiohost::RunError&) {
      // Refused, with its one line.
    }
  }

  std::string error;
  const auto sampled = audiosample::parseWav(std::as_bytes(bytes), error);
  if (sampled) {
    FUZZ_CHECK(sampled->stereo.size() % 4 == 0);
  } else {
    FUZZ_CHECK(!error.empty());
  }

  audioengine::WavAudio engineAudio;
  if (audioengine::readWavFile(path.string(), engineAudio, error)) {
    FUZZ_CHECK(engineAudio.channels > 0);
    FUZZ_CHECK(engineAudio.samples.size() % static_cast<std::size_t>(engineAudio.channels) == 0);
  }
  return 0;
}
