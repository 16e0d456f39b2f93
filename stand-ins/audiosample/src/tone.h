// The tone that the sampler captures for a context when it has no other
// source: a sine of half full scale, continuous from block to block.
#pragma once

#include <cstddef>
#include <span>

namespace audiosample {

// Fills audio with 16-bit little-endian stereo frames (both channels alike)
// of 16384 * sin(phase + k * step), rounded to the nearest integer, and
// advances phase (radians, kept in [0, 2 pi)) past them. Within the block
// each sample comes from the one before by a rotation; every block starts
// from the exact phase again, so the rotation's rounding never adds up.
void writeToneBlock(std::span<std::byte> audio, double step, double& phase);

}  // namespace audiosample
