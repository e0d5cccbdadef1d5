/*
 * Generates synthetic logger files for tests. Each sample index maps to fixed signals for travel,
 * IMU, GPS, flag and micros, with seeded noise added to travel and IMU when the seed is not zero.
 * They are written either as CSV (a fixed legacy layout, or a v5 layout whose header follows the
 * options) or as binary BYB records. build_csv and build_byb append to a string and call a flush
 * callback after each row. csv and byb keep every byte and the sample indices written; write_csv
 * and write_byb pass through stream, which hands pieces of at least 64 KiB to a sink and stops
 * once the sink refuses.
 */
#include "fixtures.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace sondrel::fixtures {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Slot keys of the six columns of an IMU group.
const char* const kImuKeys[4][6] = {
    {"acc_rear_x", "acc_rear_y", "acc_rear_z", "gyro_rear_x", "gyro_rear_y", "gyro_rear_z"},
    {"acc_frame_x", "acc_frame_y", "acc_frame_z", "gyro_frame_x", "gyro_frame_y", "gyro_frame_z"},
    {"acc_front_x", "acc_front_y", "acc_front_z", "gyro_front_x", "gyro_front_y", "gyro_front_z"},
    {"acc_bar_x", "acc_bar_y", "acc_bar_z", "gyro_bar_x", "gyro_bar_y", "gyro_bar_z"},
};

// Writes a fixed-point value given in units of 10^-decimals.
void put_fixed(std::string& out, int64_t units, int decimals) {
  // The magnitude is negated in unsigned arithmetic, so the most negative int64 does not overflow.
  // Example: units −1234 with 2 decimals writes "-12.34".
  const uint64_t mag = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  uint64_t scale = 1;
  for (int k = 0; k < decimals; ++k) scale *= 10;
  if (units < 0) out.push_back('-');
  fmt::format_to(std::back_inserter(out), "{}", mag / scale);
  if (decimals > 0) {
    const std::string frac = std::to_string(mag % scale);
    out.push_back('.');
    // The fraction is left-padded to the full width, e.g. units 5 with 2 decimals gives frac "5"
    // and writes "0.05".
    out.append(static_cast<std::size_t>(decimals) - frac.size(), '0');
    out += frac;
  }
}

void put_int(std::string& out, int64_t v) { fmt::format_to(std::back_inserter(out), "{}", v); }

bool contains(const std::vector<std::size_t>& v, std::size_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Time of a count in microseconds, so that it prints exactly.
int64_t time_us(uint64_t count, double rate) { return std::llround(static_cast<double>(count) * 1e6 / rate); }

void put_le(std::string& out, uint64_t v, int bytes) {
  // Little-endian: the lowest byte comes first, and only the low `bytes` bytes of v are written.
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

}  // namespace

// Channels 0 and 1 are sines around 2048 with amplitudes 1500 and 1000 and periods of 500 and 333
// samples, so they stay within 0..4095; e.g. which 0 at i 125 gives 3548. Channels 2 and 3 are
// sawtooths modulo 4096.
uint16_t travel(int which, uint64_t i) {
  const double x = static_cast<double>(i);
  switch (which) {
    case 0: return static_cast<uint16_t>(2048 + std::lround(1500 * std::sin(kTwoPi * x / 500)));
    case 1: return static_cast<uint16_t>(2048 + std::lround(1000 * std::sin(kTwoPi * x / 333 + 1)));
    case 2: return static_cast<uint16_t>((i * 37) % 4096);
    default: return static_cast<uint16_t>((i * 53 + 100) % 4096);
  }
}

int16_t imu(int imu_index, uint64_t i) {
  const double x = static_cast<double>(i);
  // Index 2 of each group of six is the z accelerometer in the kImuKeys layout, and only it gets
  // the 981 offset.
  const bool z_acc = imu_index % 6 == 2;
  const long v = std::lround(2000 * std::sin(x * 0.01 * (imu_index + 1))) + (z_acc ? 981 : 0);
  return static_cast<int16_t>(v);
}

// Position steps once every 100 samples; speed cycles through 0..2999 centiknots.
int64_t longitude_e7(uint64_t i) { return 115000000 + static_cast<int64_t>(i / 100) * 17; }
int64_t latitude_e7(uint64_t i) { return -475000000 + static_cast<int64_t>(i / 100) * 13; }
int32_t speed_centiknots(uint64_t i) { return static_cast<int32_t>((i / 100) % 3000); }
// Every fifth block of 400 samples is flagged, e.g. samples 1600 to 1999.
uint8_t flag(uint64_t i) { return (i / 400) % 5 == 4 ? 1 : 0; }
// Ranges over −20..179 and repeats every 200 samples.
int64_t micros(uint64_t i) { return static_cast<int64_t>((i * 7) % 200) - 20; }

int16_t byb_acc_raw(int axis, uint64_t i) {
  return static_cast<int16_t>(std::lround(4000 * std::sin(static_cast<double>(i) * 0.02 * (axis + 1))));
}
int16_t byb_gyro_raw(int axis, uint64_t i) {
  return static_cast<int16_t>(std::lround(3000 * std::cos(static_cast<double>(i) * 0.015 * (axis + 1))));
}
// Steps every 50 samples from 0 to 29.5 km/h in 0.5 steps, then wraps.
float byb_speed_kmh(uint64_t i) { return static_cast<float>((i / 50) % 60) * 0.5f; }

namespace {

// Reproducible noise in [-amplitude, amplitude]: splitmix64 of the seed, the
// signal and the sample index.
int32_t noise(uint64_t seed, uint64_t signal, uint64_t i, int32_t amplitude) {
  uint64_t z = seed ^ (signal * 0x9E3779B97F4A7C15ull) ^ (i * 0xBF58476D1CE4E5B9ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The span is 2·amplitude + 1 values, e.g. 81 for amplitude 40, so the remainder minus amplitude
  // lands in [−40, 40].
  const auto span = static_cast<uint64_t>(2 * amplitude + 1);
  return static_cast<int32_t>(z % span) - amplitude;
}

// The key order here must match the field order of put_v5_row.
std::string csv_header(const CsvOptions& o) {
  std::vector<std::string> keys;
  if (o.count) keys.emplace_back("count");
  if (o.time) keys.emplace_back("time");
  if (o.micros) keys.emplace_back("micros");
  if (o.travel) {
    keys.emplace_back("front_disp");
    keys.emplace_back("rear_disp");
  }
  if (o.brakes) {
    keys.emplace_back("brake_1");
    keys.emplace_back("brake_2");
  }
  if (o.gps) {
    keys.emplace_back("gps_long");
    keys.emplace_back("gps_lat");
    keys.emplace_back("gps_speed");
  }
  if (o.flag) keys.emplace_back("flag");
  for (int group : o.imus) {
    for (const char* k : kImuKeys[group]) keys.emplace_back(k);
  }
  return fmt::format("{}", fmt::join(keys, ","));
}

// A legacy row: micros stamp, travel, GPS, flag, acc front/rear/frame, two
// wheel speeds, acc bar, gyro front/rear/frame/bar.
void put_legacy_row(std::string& out, const CsvOptions& o, uint64_t i, uint64_t count) {
  // The legacy timestamp comes from the row count, not the sample index.
  put_int(out, time_us(count, o.rate_hz));
  for (int w = 0; w < 2; ++w) {
    out.push_back(',');
    put_int(out, noisy_travel(o.seed, w, i));
  }
  // The columns are fixed, so a logger without a fix writes zeros in them.
  if (o.gps) {
    out.push_back(',');
    put_fixed(out, longitude_e7(i), 7);
    out.push_back(',');
    put_fixed(out, latitude_e7(i), 7);
    out.push_back(',');
    put_fixed(out, speed_centiknots(i), 2);
  } else {
    out += ",0,0,0";
  }
  out.push_back(',');
  put_int(out, flag(i));
  // The IMU index is group × 6 + axis: axes 0–2 are the accelerometer and 3–5 the gyroscope, as in
  // kImuKeys.
  for (int g : {kImuFront, kImuRear, kImuFrame}) {
    for (int a = 0; a < 3; ++a) {
      out.push_back(',');
      put_fixed(out, noisy_imu(o.seed, g * 6 + a, i), 2);
    }
  }
  out += ",0,0";  // wheel speeds, which have no slot
  for (int a = 0; a < 3; ++a) {
    out.push_back(',');
    put_fixed(out, noisy_imu(o.seed, kImuBar * 6 + a, i), 2);
  }
  for (int g : {kImuFront, kImuRear, kImuFrame, kImuBar}) {
    for (int a = 3; a < 6; ++a) {
      out.push_back(',');
      put_fixed(out, noisy_imu(o.seed, g * 6 + a, i), 2);
    }
  }
}

// A v5 row with the columns the options name, in the header's order.
void put_v5_row(std::string& out, const CsvOptions& o, uint64_t i, uint64_t count) {
  bool first = true;
  // Writes a comma before every field except the first.
  auto sep = [&] {
    if (!first) out.push_back(',');
    first = false;
  };
  if (o.count) {
    sep();
    put_int(out, static_cast<int64_t>(count));
  }
  if (o.time) {
    sep();
    put_fixed(out, time_us(count, o.rate_hz), 6);
  }
  if (o.micros) {
    sep();
    put_int(out, micros(i));
  }
  for (int w = 0; w < 4; ++w) {
    // Indices 0 and 1 are the travel columns with noise; 2 and 3 are the brake columns, which use
    // the plain signal.
    if (w < 2 ? !o.travel : !o.brakes) continue;
    sep();
    put_int(out, w < 2 ? noisy_travel(o.seed, w, i) : travel(w, i));
  }
  if (o.gps) {
    sep();
    put_fixed(out, longitude_e7(i), 7);
    sep();
    put_fixed(out, latitude_e7(i), 7);
    sep();
    put_fixed(out, speed_centiknots(i), 2);
  }
  if (o.flag) {
    sep();
    put_int(out, flag(i));
  }
  for (int group : o.imus) {
    for (int a = 0; a < 6; ++a) {
      sep();
      put_fixed(out, noisy_imu(o.seed, group * 6 + a, i), 2);
    }
  }
}

}  // namespace

uint16_t noisy_travel(uint64_t seed, int which, uint64_t i) {
  // Seed 0 gives the noiseless signal.
  if (seed == 0) return travel(which, i);
  const int32_t v = travel(which, i) + noise(seed, static_cast<uint64_t>(which), i, 40);
  // Clamped so that noise cannot push travel outside 0..4095.
  return static_cast<uint16_t>(std::clamp(v, 0, 4095));
}

int16_t noisy_imu(uint64_t seed, int imu_index, uint64_t i) {
  if (seed == 0) return imu(imu_index, i);
  // Noise signal ids start at 16, so IMU noise draws from ids other than the travel ids 0 and 1.
  return static_cast<int16_t>(imu(imu_index, i) + noise(seed, 16 + static_cast<uint64_t>(imu_index), i, 150));
}

namespace {

// A file is built in `out`; `flush` is called after every row and may hand the
// bytes on and clear `out`, and answers false to stop.
template <typename Flush>
void build_csv(const CsvOptions& o, std::string& out, std::vector<uint64_t>* samples, Flush&& flush) {
  const char* eol = o.crlf ? "\r\n" : "\n";
  // The byte-order mark goes before the header, or before the first row in legacy files, which
  // have no header.
  if (o.bom) out += "\xEF\xBB\xBF";
  if (!o.legacy) {
    out += csv_header(o);
    out += eol;
  }
  const auto write_row = [&](uint64_t i, uint64_t count) {
    if (o.legacy) put_legacy_row(out, o, i, count);
    else put_v5_row(out, o, i, count);
    out += eol;
  };
  for (std::size_t k = 0; k < o.rows; ++k) {
    // A gap drops the row entirely, so the sample index and the count both jump across it.
    if (contains(o.gaps, k)) continue;
    if (contains(o.bad_rows, k)) {
      // The line is fixed text in place of the row; its sample is not added to samples, but flush
      // still runs.
      out += "12,x?";
      out += eol;
    } else {
      const uint64_t i = o.first_sample + k;
      write_row(i, o.first_count + k);
      if (samples != nullptr) samples->push_back(i);
    }
    if (!flush()) return;
  }
  // A stale sector: the counter restarts at 1 with earlier times.
  for (std::size_t k = 0; k < o.stale_rows; ++k) {
    // Stale rows use k + 1 as both sample index and count, and are not added to samples.
    write_row(k + 1, k + 1);
    if (!flush()) return;
  }
  for (std::size_t left = o.nul_padding; left > 0;) {
    // NUL padding is appended in chunks of at most 64 KiB with a flush after each, so streaming
    // never holds all of it.
    const std::size_t n = std::min<std::size_t>(left, 64 * 1024);
    out.append(n, '\0');
    left -= n;
    if (!flush()) return;
  }
  // The trailing text gets no flush here; stream's final call sends whatever is left.
  out += o.trailing;
}

template <typename Flush>
void build_byb(const BybOptions& o, std::string& out, std::vector<uint64_t>* samples, Flush&& flush) {
  // The 68-byte header starts zeroed, and each field is copied at a fixed offset. Version and rate
  // are truncated to 10 bytes, and shorter ones keep zero bytes after them.
  std::string header(68, '\0');
  std::memcpy(&header[0], "BYBTELEMETRY", 12);
  std::memcpy(&header[12], o.version.data(), std::min<std::size_t>(o.version.size(), 10));
  std::memcpy(&header[22], "MTB", 3);
  std::memcpy(&header[32], o.rate.data(), std::min<std::size_t>(o.rate.size(), 10));
  std::memcpy(&header[42], "ATALOG", 6);
  out += header;
  for (std::size_t i = 0; i < o.records; ++i) {
    std::string rec;
    // Each record is 48 bytes: two 4-byte words, two travel values, 3 acc and 3 gyro values, 8
    // filler bytes, latitude, longitude, 4 filler bytes and the speed float.
    put_le(rec, 0x0000FFFF, 4);
    put_le(rec, i, 4);  // not read by the decoder
    put_le(rec, travel(0, i), 2);
    put_le(rec, travel(1, i), 2);
    for (int a = 0; a < 3; ++a) {
      // Clipped records carry the int16 maximum in the first accelerometer axis.
      const int16_t raw = (a == 0 && contains(o.clipped, i)) ? int16_t{32767} : byb_acc_raw(a, i);
      put_le(rec, static_cast<uint16_t>(raw), 2);
    }
    for (int a = 0; a < 3; ++a) put_le(rec, static_cast<uint16_t>(byb_gyro_raw(a, i)), 2);
    rec.append(8, '\x55');  // bytes the decoder does not read
    // Without a fix the record holds zeros where the position and speed go.
    put_le(rec, o.gps ? static_cast<uint32_t>(static_cast<int32_t>(latitude_e7(i))) : 0, 4);
    put_le(rec, o.gps ? static_cast<uint32_t>(static_cast<int32_t>(longitude_e7(i))) : 0, 4);
    rec.append(4, '\x55');
    const float kmh = o.gps ? byb_speed_kmh(i) : 0.0f;
    uint32_t bits;
    // The float's bit pattern is copied and then written little-endian like the integers.
    std::memcpy(&bits, &kmh, 4);
    put_le(rec, bits, 4);
    out += rec;
    if (samples != nullptr) samples->push_back(i);
    if (!flush()) return;
  }
  for (std::size_t k = 0; k < o.garbage; ++k) {
    out.push_back(static_cast<char>(0xA0 + (k % 7)));
    // Garbage bytes cycle through 0xA0..0xA6 and are flushed every 4096 bytes.
    if (k % 4096 == 4095 && !flush()) return;
  }
  // A trailing partial record: two 0xFF bytes and then zeros, with no flush.
  for (std::size_t k = 0; k < o.partial; ++k) out.push_back(k < 2 ? '\xFF' : '\0');
}

// Hands the bytes on in pieces of about 64 KiB; false once the sink refused.
template <typename Build>
bool stream(const Sink& sink, Build&& build) {
  constexpr std::size_t kPiece = 64 * 1024;
  std::string out;
  bool ok = true;
  build(out, [&] {
    // Nothing is sent below 64 KiB, so each piece is at least that size except the last one.
    if (out.size() < kPiece) return true;
    ok = sink(out);
    out.clear();
    return ok;
  });
  // The remainder is sent only if every earlier send succeeded and bytes are left.
  return ok && (out.empty() || sink(out));
}

}  // namespace

Generated csv(const CsvOptions& o) {
  Generated g;
  // The flush always answers true without clearing, so the whole file stays in g.bytes.
  build_csv(o, g.bytes, &g.samples, [] { return true; });
  return g;
}

bool write_csv(const CsvOptions& o, const Sink& sink) {
  return stream(sink, [&](std::string& out, auto&& flush) { build_csv(o, out, nullptr, flush); });
}

Generated byb(const BybOptions& o) {
  Generated g;
  build_byb(o, g.bytes, &g.samples, [] { return true; });
  return g;
}

bool write_byb(const BybOptions& o, const Sink& sink) {
  return stream(sink, [&](std::string& out, auto&& flush) { build_byb(o, out, nullptr, flush); });
}

}  // namespace sondrel::fixtures
