// The channels computed over padded blocks of a 16-bit IMU column, a block at
// a time: harshness (the RMS over ±0.125 s of the vertical acceleration less
// its 15 Hz low-pass) and chassis g (the acceleration through a 3 Hz
// low-pass). Both filter zero-phase, so each block is padded with enough
// samples on both sides to give the same values as the whole column would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <kinetrix/result.hpp>

namespace sondrel {

// Block-computed channels over [a, b) of a 16-bit column (× scale), written
// to out; NaN where the rate or filter does not allow them.
void harshness_block(std::span<const int16_t> column, double scale, double rate_hz, std::size_t a,
                     std::size_t b, float* out);
void chassis_g_block(std::span<const int16_t> column, double scale, double rate_hz, std::size_t a,
                     std::size_t b, float* out);
// Chassis g of [a, b) in 64 bits, or an error when the filter fails.
kinetrix::Result<std::vector<double>> chassis_g_values(std::span<const int16_t> column, double scale,
                                                       double rate_hz, std::size_t a, std::size_t b);

}  // namespace sondrel
