// The channels computed from a 16-bit IMU column: harshness (the RMS over
// ±0.125 s of the vertical acceleration less its 15 Hz low-pass) and chassis
// g (the acceleration through a 3 Hz low-pass). Both filter zero-phase. A
// range is filtered with `warm-up` samples more on each side (1 s for
// harshness, 5 s for chassis g), which gives the values the whole column
// would to the last bits. Ranges are read a chunk at a time; the forward pass
// runs on from chunk to chunk, and each chunk's backward pass starts a
// warm-up past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include <kinetrix/result.hpp>

#include "signal.hpp"

namespace sondrel {

// The low-pass of a 16-bit column (× scale) over consecutive ranges, each
// with `margin` samples on both sides: the forward pass over the column is
// made once, from `warm_up` + `margin` samples before the first range (with
// the filter's odd extension there) on; each range's backward pass starts
// `margin` + `warm_up` samples past its end, or at the column's end, from the
// odd extension at that point. A range that does not follow the last one
// starts the forward pass again.
class LowpassStream {
 public:
  LowpassStream(std::span<const int16_t> column, double scale, const ZeroPhaseCascade& cascade, std::size_t margin,
                std::size_t warm_up);

  // The filtered values of [c − margin, d + margin) cut to the column, or
  // nothing when the stretch the filter sees is no longer than its padding.
  struct Filtered {
    std::size_t begin = 0;  // column index of values[0]
    std::span<double> values;
  };
  std::optional<Filtered> filter(std::size_t c, std::size_t d);
  // The filtered values of [c, d) as floats into out, for a stream without
  // margin; false where filter gives nothing.
  bool filter(std::size_t c, std::size_t d, float* out);

 private:
  void restart(std::size_t c);
  void extend_forward(std::size_t end);
  std::optional<ZeroPhaseCascade> backward_from(std::size_t c, std::size_t d, std::size_t& e);
  void finish(std::size_t d);
  double sample(std::size_t i) const { return column_[i] * scale_; }

  std::span<const int16_t> column_;
  double scale_;
  ZeroPhaseCascade cascade_;  // the forward pass, at forward_end_
  std::size_t margin_, warm_up_;
  std::size_t block_begin_ = 0;  // where the forward pass started
  std::size_t next_ = 0;         // where a range continuing the last one starts
  bool running_ = false;
  // Every value is written by a pass before it is read: growing the buffers
  // leaves the new values unset rather than zeroing them first.
  template <typename T>
  struct Uninitialised : std::allocator<T> {
    template <typename U>
    struct rebind {
      using other = Uninitialised<U>;
    };
    Uninitialised() = default;
    template <typename U>
    Uninitialised(const Uninitialised<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };
  using Values = std::vector<double, Uninitialised<double>>;

  std::size_t forward_begin_ = 0;  // column index of forward_[0]
  Values forward_;                 // forward-filtered values of [forward_begin_, forward_end)
  Values backward_;                // the last range's result
  std::vector<double> scratch_;    // the odd extensions
};

// Harshness or chassis g of one column, read over increasing positions.
class ComputedChannel {
 public:
  enum class Kind : uint8_t { Harshness, ChassisG };

  ComputedChannel(Kind kind, std::span<const int16_t> column, double scale, double rate_hz);

  // Values of [a, b) (cut to the column) into out; NaN where the rate or the
  // filter allows none. A read that starts where the last one ended goes on
  // with its forward pass.
  void read(std::size_t a, std::size_t b, float* out);
  // Values at the given sample indices (increasing) into out.
  void gather(std::span<const std::size_t> indices, float* out);

  // Samples read a chunk at a time.
  static constexpr std::size_t kChunk = std::size_t{1} << 17;

 private:
  void read_chunk(std::size_t a, std::size_t b, float* out);

  Kind kind_;
  std::span<const int16_t> column_;
  double scale_;
  std::size_t half_window_ = 0;  // harshness: samples each side of the RMS window
  std::size_t reach_ = 0;        // samples filtered before a range besides it
  std::optional<LowpassStream> stream_;
};

// Chassis g of [a, b) in 64 bits, or an error when the rate or the filter
// fails.
kinetrix::Result<std::vector<double>> chassis_g_values(std::span<const int16_t> column, double scale,
                                                       double rate_hz, std::size_t a, std::size_t b);

}  // namespace sondrel
