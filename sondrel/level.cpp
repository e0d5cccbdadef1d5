#include "level.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sondrel {
namespace {

constexpr double kDegPerRad = 57.29577951308232;
// A block is stationary below this GPS speed, turning less than kStillRadS
// and feeling gravity within kGravityTolerance of 1 g.
constexpr double kStillKmh = 2;
constexpr double kStillRadS = 0.1;
constexpr double kGravityTolerance = 0.15;
// Heading blocks count where the GPS speed at both ends is at least this.
constexpr double kHeadingKmh = 7.2;

using Matrix = std::array<std::array<double, 3>, 3>;
using FrameColumns = std::array<const std::vector<int16_t>*, 6>;

// Sum of samples [a, b) of a 16-bit column. Blocks of up to 65536 samples
// fit a 32-bit sum, which the compiler can vectorise.
int64_t column_sum(const int16_t* s, std::size_t a, std::size_t b) {
  int64_t total = 0;
  while (a < b) {
    const std::size_t end = std::min(b, a + 65536);
    int32_t part = 0;
    for (std::size_t i = a; i < end; ++i) part += s[i];
    total += part;
    a = end;
  }
  return total;
}

// Walks the GPS fixes forward to the one in force at a sample.
class FixCursor {
 public:
  explicit FixCursor(const std::vector<GpsFix>& fixes) : fixes_(fixes) {}

  // Speed in km/h of the fix in force at `row` (the last whose row is at most
  // `row`), when it has one. Rows must not decrease between calls.
  std::optional<double> speed_at(std::size_t row) {
    while (next_ < fixes_.size() && fixes_[next_].row <= row) ++next_;
    if (next_ == 0) return std::nullopt;
    return fix_speed_kmh(fixes_[next_ - 1]);
  }

 private:
  const std::vector<GpsFix>& fixes_;
  std::size_t next_ = 0;
};

std::array<double, 3> apply(const Matrix& m, double x, double y, double z) {
  return {m[0][0] * x + m[0][1] * y + m[0][2] * z, m[1][0] * x + m[1][1] * y + m[1][2] * z,
          m[2][0] * x + m[2][1] * y + m[2][2] * z};
}

// The six frame columns in FrameImu order, or nothing when one is missing.
std::optional<FrameColumns> frame_columns(const Recording& rec) {
  FrameColumns cols{};
  for (const ImuColumn& c : rec.imu) {
    for (int k = 0; k < 6; ++k) {
      if (c.index == kFrameImuIndex[k]) cols[k] = &c.samples;
    }
  }
  if (std::any_of(cols.begin(), cols.end(), [](auto* c) { return c == nullptr; })) return std::nullopt;
  return cols;
}

// Gravity as the sample-weighted sum of the mean acceleration (g) of the
// stationary 0.1 s blocks, and the number of samples in them.
struct Gravity {
  std::array<double, 3> sum{};
  double samples = 0;
};

Gravity stationary_gravity(const FrameColumns& cols, std::size_t n, double rate, const std::vector<GpsFix>& fixes) {
  Gravity g;
  const auto block = static_cast<std::size_t>(std::max(1.0, std::round(rate * 0.1)));
  FixCursor cursor(fixes);
  for (std::size_t a = 0; a < n; a += block) {
    const std::size_t b = std::min(n, a + block);
    const std::size_t count = b - a;
    double m[6] = {0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 6; ++k) {
      const int64_t acc = column_sum(cols[k]->data(), a, b);
      m[k] = static_cast<double>(acc) / static_cast<double>(count) * (k < 3 ? kAccScale : kGyroScale);
    }
    const auto speed = cursor.speed_at(a + count / 2);
    if (speed && *speed >= kStillKmh) continue;
    const double rot = std::sqrt(m[3] * m[3] + m[4] * m[4] + m[5] * m[5]);
    const double mag = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    if (rot < kStillRadS && std::fabs(mag - 1) < kGravityTolerance) {
      const auto w = static_cast<double>(count);
      g.sum[0] += m[0] * w;
      g.sum[1] += m[1] * w;
      g.sum[2] += m[2] * w;
      g.samples += w;
    }
  }
  return g;
}

// The rotation that turns the unit gravity direction (x, y, z) onto +z: the
// shortest rotation about the axis z × g, written out (Rodrigues' formula
// with c = 1 / (1 + z)); straight down is a half turn about x.
Matrix levelling_matrix(double x, double y, double z) {
  if (z <= -0.999999999999) return {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  const double c = 1 / (1 + z);
  return {{{1 - x * x * c, -x * y * c, -x}, {-x * y * c, 1 - y * y * c, -y}, {x, y, 1 - (x * x + y * y) * c}}};
}

// Heading (rad) of the forward direction in the levelled plane: the 1 s
// blocks' levelled mean acceleration weighted by the GPS speed change per
// sample, where the bike moves at kHeadingKmh or more at both ends.
double heading(const FrameColumns& cols, std::size_t n, double rate, const std::vector<GpsFix>& fixes,
               const Matrix& r) {
  const auto hblock = static_cast<std::size_t>(std::max(2.0, std::round(rate)));
  double sx = 0, sy = 0;
  FixCursor first_cursor(fixes), last_cursor(fixes);
  for (std::size_t a = 0; a < n; a += hblock) {
    const std::size_t b = std::min(n, a + hblock);
    if (b - a < 2) continue;
    const auto v0 = first_cursor.speed_at(a);
    const auto v1 = last_cursor.speed_at(b - 1);
    if (!(v0 && v1 && *v0 >= kHeadingKmh && *v1 >= kHeadingKmh)) continue;
    const double dv = (*v1 - *v0) / static_cast<double>(b - 1 - a);
    double mean[3];
    for (int k = 0; k < 3; ++k) {
      const int64_t acc = column_sum(cols[k]->data(), a, b);
      mean[k] = static_cast<double>(acc) / static_cast<double>(b - a) / kAccUnitsPerG;
    }
    const auto h = apply(r, mean[0], mean[1], mean[2]);
    sy += dv * h[1];
    sx += dv * h[0];
  }
  double yaw = (sx == 0 && sy == 0) ? 0.0 : std::atan2(sy, sx);
  if (yaw == -std::numbers::pi) yaw = std::numbers::pi;
  return yaw;
}

// Whether every row of m keeps a rotated 16-bit sample finite and well below
// 2^31 in magnitude (2^30 leaves room for the rounding of the products): then
// round_bounded_to_sample may stand for round_to_sample. A rotation's rows
// reach at most √3 · 32768.
bool keeps_samples_bounded(const Matrix& m) {
  for (const auto& row : m) {
    double reach = 0;
    for (double c : row) reach += std::fabs(c);
    if (!(reach * 32768.0 < 1073741824.0)) return false;  // also a NaN or infinite entry
  }
  return true;
}

// Rows [0, n) of one group of three columns through m.
template <int16_t (*Round)(double)>
void rotate_group(const int16_t* cx, const int16_t* cy, const int16_t* cz, int16_t* ox, int16_t* oy, int16_t* oz,
                  std::size_t n, const Matrix& m) {
  const double m00 = m[0][0], m01 = m[0][1], m02 = m[0][2];
  const double m10 = m[1][0], m11 = m[1][1], m12 = m[1][2];
  const double m20 = m[2][0], m21 = m[2][1], m22 = m[2][2];
  for (std::size_t i = 0; i < n; ++i) {
    const double x = cx[i], y = cy[i], z = cz[i];
    ox[i] = Round(m00 * x + m01 * y + m02 * z);
    oy[i] = Round(m10 * x + m11 * y + m12 * z);
    oz[i] = Round(m20 * x + m21 * y + m22 * z);
  }
}

// The six columns turned by the levelling and then by −yaw about z, in one
// matrix M = yaw rotation × R for both the accelerations and the rates.
FrameImu rotated(const FrameColumns& cols, std::size_t n, const Matrix& r, double yaw) {
  const double cy = std::cos(yaw), sn = std::sin(yaw);
  Matrix m;
  for (int col = 0; col < 3; ++col) {
    m[0][col] = r[0][col] * cy + r[1][col] * sn;
    m[1][col] = -r[0][col] * sn + r[1][col] * cy;
    m[2][col] = r[2][col];
  }
  FrameImu out;
  for (auto& c : out) c.resize(n);
  const auto rotate = keeps_samples_bounded(m) ? &rotate_group<round_bounded_to_sample> : &rotate_group<round_to_sample>;
  for (int group = 0; group < 2; ++group) {
    rotate(cols[group * 3]->data(), cols[group * 3 + 1]->data(), cols[group * 3 + 2]->data(), out[group * 3].data(),
           out[group * 3 + 1].data(), out[group * 3 + 2].data(), n, m);
  }
  return out;
}

}  // namespace

LevelResult level_frame_imu(const Recording& rec) {
  LevelResult result;
  if (!rec.report.device || !rec.report.device->level) {
    result.level.kind = ImuLevel::Kind::FixedMount;
    return result;
  }
  const auto cols = frame_columns(rec);
  if (!cols) {
    result.level.kind = ImuLevel::Kind::NoFrameImu;
    return result;
  }
  std::size_t n = rec.rows;
  for (auto* c : *cols) n = std::min(n, c->size());
  const double rate = rec.rate_hz;

  const Gravity g = stationary_gravity(*cols, n, rate, rec.gps);
  const double norm = std::sqrt(g.sum[0] * g.sum[0] + g.sum[1] * g.sum[1] + g.sum[2] * g.sum[2]);
  if (g.samples < rate * 0.5 || norm == 0 || !std::isfinite(norm)) {
    result.level.kind = ImuLevel::Kind::NoStationarySamples;
    return result;
  }
  const double x = g.sum[0] / norm, y = g.sum[1] / norm, z = g.sum[2] / norm;
  const Matrix r = levelling_matrix(x, y, z);
  const double yaw = heading(*cols, n, rate, rec.gps, r);
  result.frame = rotated(*cols, n, r, yaw);
  result.level.kind = ImuLevel::Kind::Applied;
  result.level.pitch_deg = std::atan2(-x, std::hypot(y, z)) * kDegPerRad;
  result.level.roll_deg = std::atan2(y, z) * kDegPerRad;
  result.level.yaw_deg = yaw * kDegPerRad;
  return result;
}

}  // namespace sondrel
