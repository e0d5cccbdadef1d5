#include "level.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sondrel {
namespace {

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

constexpr double kDeg = 57.29577951308232;
constexpr double kKnotsToKmh = 1.852;

// Walks the GPS fixes forward to the one in force at a sample.
class FixCursor {
 public:
  explicit FixCursor(const std::vector<GpsFix>& fixes) : fixes_(fixes) {}

  // The last fix whose row is at most `row`, or null. Rows must not decrease
  // between calls.
  const GpsFix* at(std::size_t row) {
    while (next_ < fixes_.size() && fixes_[next_].row <= row) ++next_;
    return next_ == 0 ? nullptr : &fixes_[next_ - 1];
  }

 private:
  const std::vector<GpsFix>& fixes_;
  std::size_t next_ = 0;
};

bool valid_position(const GpsFix& f) {
  return (f.latitude != 0 || f.longitude != 0) && std::isfinite(f.latitude) && std::isfinite(f.longitude);
}

// Speed in km/h of a valid fix with a finite speed, else NaN.
double fix_speed(const GpsFix* f) {
  if (f == nullptr || !valid_position(*f)) return std::nan("");
  return static_cast<double>(f->speed_knots) * kKnotsToKmh;
}

using Matrix = std::array<std::array<double, 3>, 3>;

std::array<double, 3> apply(const Matrix& m, double x, double y, double z) {
  return {m[0][0] * x + m[0][1] * y + m[0][2] * z, m[1][0] * x + m[1][1] * y + m[1][2] * z,
          m[2][0] * x + m[2][1] * y + m[2][2] * z};
}

}  // namespace

LevelResult level_frame_imu(const Recording& rec) {
  LevelResult result;
  if (!rec.report.device || !rec.report.device->level) {
    result.level.kind = ImuLevel::Kind::FixedMount;
    return result;
  }
  std::array<const std::vector<int16_t>*, 6> cols{};
  for (const ImuColumn& c : rec.imu) {
    for (int k = 0; k < 6; ++k) {
      if (c.index == kFrameImuIndex[k]) cols[k] = &c.samples;
    }
  }
  if (std::any_of(cols.begin(), cols.end(), [](auto* c) { return c == nullptr; })) {
    result.level.kind = ImuLevel::Kind::NoFrameImu;
    return result;
  }
  std::size_t n = rec.rows;
  for (auto* c : cols) n = std::min(n, c->size());
  const double rate = rec.rate_hz;

  // Gravity from the stationary blocks.
  const auto block = static_cast<std::size_t>(std::max(1.0, std::round(rate * 0.1)));
  double sum[3] = {0, 0, 0};
  double stationary = 0;
  FixCursor cursor(rec.gps);
  for (std::size_t a = 0; a < n; a += block) {
    const std::size_t b = std::min(n, a + block);
    const std::size_t count = b - a;
    double m[6] = {0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 6; ++k) {
      const int64_t acc = column_sum(cols[k]->data(), a, b);
      m[k] = static_cast<double>(acc) / static_cast<double>(count) * (k < 3 ? 1.0 / 981 : 0.01);
    }
    const double speed = fix_speed(cursor.at(a + count / 2));
    if (std::isfinite(speed) && speed >= 2) continue;
    const double rot = std::sqrt(m[3] * m[3] + m[4] * m[4] + m[5] * m[5]);
    const double mag = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    if (rot < 0.1 && std::fabs(mag - 1) < 0.15) {
      const auto w = static_cast<double>(count);
      sum[0] += m[0] * w;
      sum[1] += m[1] * w;
      sum[2] += m[2] * w;
      stationary += w;
    }
  }
  const double norm = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
  if (stationary < rate * 0.5 || norm == 0 || !std::isfinite(norm)) {
    result.level.kind = ImuLevel::Kind::NoStationarySamples;
    return result;
  }
  const double x = sum[0] / norm, y = sum[1] / norm, z = sum[2] / norm;
  Matrix r;
  if (z <= -0.999999999999) {
    r = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  } else {
    const double c = 1 / (1 + z);
    r = {{{1 - x * x * c, -x * y * c, -x}, {-x * y * c, 1 - y * y * c, -y}, {x, y, 1 - (x * x + y * y) * c}}};
  }

  // Heading from the speed change along the levelled acceleration.
  const auto hblock = static_cast<std::size_t>(std::max(2.0, std::round(rate)));
  double sx = 0, sy = 0;
  FixCursor first_cursor(rec.gps), last_cursor(rec.gps);
  for (std::size_t a = 0; a < n; a += hblock) {
    const std::size_t b = std::min(n, a + hblock);
    if (b - a < 2) continue;
    const double v0 = fix_speed(first_cursor.at(a));
    const double v1 = fix_speed(last_cursor.at(b - 1));
    if (!(std::isfinite(v0) && std::isfinite(v1) && v0 >= 7.2 && v1 >= 7.2)) continue;
    const double dv = (v1 - v0) / static_cast<double>(b - 1 - a);
    double mean[3];
    for (int k = 0; k < 3; ++k) {
      const int64_t acc = column_sum(cols[k]->data(), a, b);
      mean[k] = static_cast<double>(acc) / static_cast<double>(b - a) / 981;
    }
    const auto h = apply(r, mean[0], mean[1], mean[2]);
    sy += dv * h[1];
    sx += dv * h[0];
  }
  double yaw = (sx == 0 && sy == 0) ? 0.0 : std::atan2(sy, sx);
  if (yaw == -std::numbers::pi) yaw = std::numbers::pi;
  const double cy = std::cos(yaw), sn = std::sin(yaw);

  FrameImu out;
  for (auto& c : out) c.resize(n);
  // One matrix for both turns: M = yaw rotation × R.
  Matrix m;
  for (int col = 0; col < 3; ++col) {
    m[0][col] = r[0][col] * cy + r[1][col] * sn;
    m[1][col] = -r[0][col] * sn + r[1][col] * cy;
    m[2][col] = r[2][col];
  }
  for (int group = 0; group < 2; ++group) {
    const int16_t* cx = cols[group * 3]->data();
    const int16_t* cyv = cols[group * 3 + 1]->data();
    const int16_t* cz = cols[group * 3 + 2]->data();
    int16_t* ox = out[group * 3].data();
    int16_t* oy = out[group * 3 + 1].data();
    int16_t* oz = out[group * 3 + 2].data();
    const double m00 = m[0][0], m01 = m[0][1], m02 = m[0][2];
    const double m10 = m[1][0], m11 = m[1][1], m12 = m[1][2];
    const double m20 = m[2][0], m21 = m[2][1], m22 = m[2][2];
    for (std::size_t i = 0; i < n; ++i) {
      const double x = cx[i], y = cyv[i], z = cz[i];
      ox[i] = round_to_sample(m00 * x + m01 * y + m02 * z);
      oy[i] = round_to_sample(m10 * x + m11 * y + m12 * z);
      oz[i] = round_to_sample(m20 * x + m21 * y + m22 * z);
    }
  }
  result.frame = std::move(out);
  result.level.kind = ImuLevel::Kind::Applied;
  result.level.pitch_deg = std::atan2(-x, std::hypot(y, z)) * kDeg;
  result.level.roll_deg = std::atan2(y, z) * kDeg;
  result.level.yaw_deg = yaw * kDeg;
  return result;
}

}  // namespace sondrel
