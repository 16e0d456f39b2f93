/*
 * Converts between byte strings and 16-bit samples, low byte first, using shifts and masks so that
 * the result does not depend on the machine's own byte order.
 */
#include "pcm_bytes.h"

namespace audiohost {

std::vector<std::int16_t> samplesOf(std::string& carry, const std::string& bytes) {
  carry += bytes;
  std::vector<std::int16_t> samples(carry.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto low = static_cast<unsigned char>(carry[2 * i]);
    const auto high = static_cast<unsigned char>(carry[2 * i + 1]);
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
  }
  // Drops the bytes just decoded: of 5 bytes, 4 become two samples and 1 stays in carry.
  carry.erase(0, samples.size() * 2);
  return samples;
}

std::string bytesOf(std::span<const std::int16_t> samples) {
  std::string bytes(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto value = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<char>(value & 0xFFu);
    bytes[2 * i + 1] = static_cast<char>(value >> 8);
  }
  return bytes;
}

}  // namespace audiohost
