/*
 * Maps channel names to ChannelSource descriptions of where a session's samples live, and reads
 * values through them. channel_key and channel_name convert between names and ChannelKey through
 * the order of kNames. resolve_channel picks, for each key, one of several data sources: a
 * processed travel or speed vector, a recording count column, an IMU column with its scale, the
 * GPS list, or the distance vector. It answers nullopt when that data is absent. channel_length,
 * channel_value and read_channel then use the source's kind to bound and convert samples, giving
 * NaN outside the data. Harshness and ChassisG sources are never read here.
 */
#include "channels.hpp"

#include <cmath>
#include <limits>

namespace sondrel {
namespace {

// Indexed by ChannelKey, so the order must follow the enum. channel_key returns the first match,
// so a repeated name would hide later keys.
constexpr std::array<std::string_view, kChannelKeyCount> kNames = {
    "time",         "front_raw",    "rear_raw",     "shock_raw",      "front_filtered", "rear_filtered",
    "shock_filtered", "balance",    "front_speed",  "rear_speed",     "shock_speed",    "acc_front_x",
    "acc_front_y",  "acc_front_z",  "acc_rear_x",   "acc_rear_y",     "acc_rear_z",     "acc_frame_x",
    "acc_frame_y",  "acc_frame_z",  "acc_bar_x",    "acc_bar_y",      "acc_bar_z",      "gyro_front_x",
    "gyro_front_y", "gyro_front_z", "gyro_rear_x",  "gyro_rear_y",    "gyro_rear_z",    "gyro_frame_x",
    "gyro_frame_y", "gyro_frame_z", "gyro_bar_x",   "gyro_bar_y",     "gyro_bar_z",     "harsh_bar",
    "harsh_frame",  "lat_g",        "long_g",       "pitch_rate",     "roll_rate",      "gps_speed",
    "gps_lat",      "gps_long",     "distance",     "brake_front",    "brake_rear",     "front_disp",
    "rear_disp",    "brake_1",      "brake_2",
};

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// Null when the column is absent; counts() turns that null into nullopt.
const std::vector<uint16_t>* column(const std::optional<std::vector<uint16_t>>& c) { return c ? &*c : nullptr; }

std::optional<ChannelSource> imu_source(const Session& s, std::string_view key, ChannelSource::Kind kind,
                                        double scale) {
  const auto* col = imu_column(s, key);
  if (col == nullptr) return std::nullopt;
  ChannelSource src;
  src.kind = kind;
  src.imu = col;
  src.scale = scale;
  return src;
}

std::optional<ChannelSource> stored(const std::vector<float>* v) {
  if (v == nullptr) return std::nullopt;
  ChannelSource src;
  src.kind = ChannelSource::Kind::Stored;
  src.stored = v;
  return src;
}

std::optional<ChannelSource> counts(ChannelSource::Kind kind, const std::vector<uint16_t>* c, double threshold = 0) {
  if (c == nullptr) return std::nullopt;
  ChannelSource src;
  src.kind = kind;
  src.counts = c;
  src.threshold = threshold;
  return src;
}

// The fix in force at row i (the last whose row is at most i), or null.
const GpsFix* fix_at(const std::vector<GpsFix>& fixes, std::size_t i) {
  const auto k = fix_index_at(fixes, i);
  return k ? &fixes[*k] : nullptr;
}

float gps_value(ChannelSource::Kind kind, const GpsFix* f) {
  // A GPS sample at exactly latitude 0 and longitude 0 is treated as no position and reads as NaN.
  if (f == nullptr || (f->latitude == 0 && f->longitude == 0)) return kNaNf;
  switch (kind) {
    // Speed is stored in knots and converted to km/h here.
    case ChannelSource::Kind::GpsSpeed: return static_cast<float>(static_cast<double>(f->speed_knots) * kKnotsToKmh);
    case ChannelSource::Kind::GpsLat: return static_cast<float>(f->latitude);
    // The default branch serves GpsLong; callers pass only the three GPS kinds.
    default: return static_cast<float>(f->longitude);
  }
}

}  // namespace

std::string_view channel_name(ChannelKey key) { return kNames[static_cast<std::size_t>(key)]; }

std::optional<ChannelKey> channel_key(std::string_view name) {
  // Linear scan over the 51 names; an unknown name gives nullopt.
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<ChannelKey>(i);
  }
  return std::nullopt;
}

// Keys outside the IMU slot range give null. Columns listed in the processed frame take precedence
// over the recording's own IMU columns for the same index.
const std::vector<int16_t>* imu_column(const Session& s, std::string_view key) {
  const int slot = slot_for_key(key);
  if (slot < kSlotImuFirst || slot >= kSlots) return nullptr;
  const int index = slot - kSlotImuFirst;
  if (s.processed && s.processed->frame) {
    for (std::size_t k = 0; k < kFrameImuIndex.size(); ++k) {
      if (kFrameImuIndex[k] == index) return &(*s.processed->frame)[k];
    }
  }
  for (const ImuColumn& c : s.recording.imu) {
    if (c.index == index) return &c.samples;
  }
  return nullptr;
}

std::optional<ChannelSource> resolve_channel(const Session& s, ChannelKey key) {
  using K = ChannelKey;
  using Kind = ChannelSource::Kind;
  const Recording& rec = s.recording;
  const Processed* p = s.processed ? &*s.processed : nullptr;
  const auto name = channel_name(key);
  switch (key) {
    case K::Time: return ChannelSource{};
    // Raw channels need both the processed side and its count column. Shock raw reads rear_disp
    // counts through shock_raw.
    case K::FrontRaw: return p && p->front ? counts(Kind::RawFront, column(rec.front_disp)) : std::nullopt;
    case K::RearRaw: return p && p->rear ? counts(Kind::RawRear, column(rec.rear_disp)) : std::nullopt;
    case K::ShockRaw: return p && p->shock ? counts(Kind::RawShock, column(rec.rear_disp)) : std::nullopt;
    case K::FrontFiltered: return p && p->front ? stored(&p->front->travel) : std::nullopt;
    case K::RearFiltered: return p && p->rear ? stored(&p->rear->travel) : std::nullopt;
    case K::ShockFiltered: return p && p->shock ? stored(&p->shock->travel) : std::nullopt;
    case K::Balance: return p && p->balance ? stored(&*p->balance) : std::nullopt;
    case K::FrontSpeed: return p && p->front ? stored(&p->front->velocity) : std::nullopt;
    case K::RearSpeed: return p && p->rear ? stored(&p->rear->velocity) : std::nullopt;
    case K::ShockSpeed: return p && p->shock ? stored(&p->shock->velocity) : std::nullopt;
    // These sources carry the IMU column and scale, but their values are computed elsewhere:
    // channel_value gives NaN for them and read_channel refuses them.
    case K::HarshBar: return imu_source(s, "acc_bar_z", Kind::Harshness, kAccScale);
    case K::HarshFrame: return imu_source(s, "acc_frame_z", Kind::Harshness, kAccScale);
    case K::LatG: return imu_source(s, "acc_frame_y", Kind::ChassisG, kAccScale);
    case K::LongG: return imu_source(s, "acc_frame_x", Kind::ChassisG, kAccScale);
    case K::PitchRate: return imu_source(s, "gyro_frame_y", Kind::Imu, kRateDegScale);
    case K::RollRate: return imu_source(s, "gyro_frame_x", Kind::Imu, kRateDegScale);
    case K::GpsSpeed:
    case K::GpsLat:
    case K::GpsLong: {
      // GPS sources carry no data pointer. They read s.recording.gps at read time, and they need
      // at least one GPS sample to exist.
      if (rec.gps.empty()) return std::nullopt;
      ChannelSource src;
      src.kind = key == K::GpsSpeed ? Kind::GpsSpeed : key == K::GpsLat ? Kind::GpsLat : Kind::GpsLong;
      return src;
    }
    case K::Distance: {
      if (s.distance.empty()) return std::nullopt;
      ChannelSource src;
      src.kind = Kind::Distance;
      src.stored = &s.distance;
      return src;
    }
    case K::BrakeFront:
    case K::BrakeRear: {
      if (p == nullptr) return std::nullopt;
      // brake1_rear swaps the inputs: when it is false, front reads brake_1 and rear reads
      // brake_2; when it is true, front reads brake_2 and rear reads brake_1.
      const bool input1 = (key == K::BrakeFront) != p->settings.brake1_rear;
      return counts(Kind::Brake, column(input1 ? rec.brake_1 : rec.brake_2), p->settings.brake_threshold);
    }
    // Count keys need no processed data, only their column.
    case K::FrontDisp: return counts(Kind::Counts, column(rec.front_disp));
    case K::RearDisp: return counts(Kind::Counts, column(rec.rear_disp));
    case K::Brake1: return counts(Kind::Counts, column(rec.brake_1));
    case K::Brake2: return counts(Kind::Counts, column(rec.brake_2));
    // Every key not handled above falls through to the IMU lookup by name. Keys starting with
    // "acc_" get the acceleration scale, and all others get the gyro scale.
    default: break;
  }
  // The 24 IMU keys.
  return imu_source(s, name, Kind::Imu, name.starts_with("acc_") ? kAccScale : kGyroScale);
}

// Resolves every key in enum order, so the list follows kNames.
std::vector<std::string_view> available_channels(const Session& s) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < kChannelKeyCount; ++i) {
    if (resolve_channel(s, static_cast<ChannelKey>(i))) out.push_back(kNames[i]);
  }
  return out;
}

// GPS kinds, and anything else without a vector of its own, span the recording's rows.
std::size_t channel_length(const Session& s, const ChannelSource& src) {
  using Kind = ChannelSource::Kind;
  switch (src.kind) {
    case Kind::Stored:
    case Kind::Distance: return src.stored->size();
    case Kind::Imu:
    case Kind::Harshness:
    case Kind::ChassisG: return src.imu->size();
    case Kind::RawFront:
    case Kind::RawRear:
    case Kind::RawShock:
    case Kind::Brake:
    case Kind::Counts: return src.counts->size();
    default: return s.recording.rows;
  }
}

float channel_value(const Session& s, const ChannelSource& src, std::size_t i) {
  using Kind = ChannelSource::Kind;
  // An index past the source's length reads NaN, so callers need not check bounds.
  if (i >= channel_length(s, src)) return kNaNf;
  switch (src.kind) {
    case Kind::Time: return static_cast<float>(static_cast<double>(i) / s.recording.rate_hz);
    case Kind::Stored:
    case Kind::Distance: return (*src.stored)[i];
    case Kind::RawFront: return static_cast<float>(s.processed->front_raw((*src.counts)[i]));
    case Kind::RawRear: return static_cast<float>(s.processed->rear_raw((*src.counts)[i]));
    case Kind::RawShock: return static_cast<float>(s.processed->shock_raw((*src.counts)[i]));
    case Kind::Imu: return static_cast<float>(static_cast<double>((*src.imu)[i]) * src.scale);
    case Kind::Harshness:
    case Kind::ChassisG: return kNaNf;
    case Kind::GpsSpeed:
    case Kind::GpsLat:
    case Kind::GpsLong: return gps_value(src.kind, fix_at(s.recording.gps, i));
    // Brake reads 1 when the count is below the threshold. With a threshold of 2500, a count of
    // 1000 gives 1 and a count of 4000 gives 0.
    case Kind::Brake: return src.threshold > static_cast<double>((*src.counts)[i]) ? 1.0f : 0.0f;
    case Kind::Counts: return static_cast<float>((*src.counts)[i]);
  }
  // Reached only for a kind value outside the listed cases.
  return kNaNf;
}

// Writes exactly end − start floats to out, which must have room for them. Rows from start up to
// min(end, length) are read and the rest are NaN. Harshness and ChassisG return false without
// writing anything.
bool read_channel(const Session& s, const ChannelSource& src, std::size_t start, std::size_t end, float* out) {
  using Kind = ChannelSource::Kind;
  if (src.kind == Kind::Harshness || src.kind == Kind::ChassisG) return false;
  const std::size_t len = std::min(end, channel_length(s, src));
  std::size_t i = start;
  switch (src.kind) {
    case Kind::Stored:
    case Kind::Distance:
      for (; i < len; ++i) *out++ = (*src.stored)[i];
      break;
    case Kind::Imu:
      for (; i < len; ++i) *out++ = static_cast<float>(static_cast<double>((*src.imu)[i]) * src.scale);
      break;
    case Kind::Counts:
      for (; i < len; ++i) *out++ = static_cast<float>((*src.counts)[i]);
      break;
    case Kind::GpsSpeed:
    case Kind::GpsLat:
    case Kind::GpsLong: {
      const auto& fixes = s.recording.gps;
      // Finds the GPS sample in force at start once, then moves forward with a cursor instead of
      // searching again for each row. This relies on the samples being sorted by row.
      const GpsFix* f = fix_at(fixes, i);
      // next is the index after the current GPS sample, or 0 when no sample precedes start.
      std::size_t next = f == nullptr ? 0 : static_cast<std::size_t>(f - fixes.data()) + 1;
      // Advances past every GPS sample whose row has been reached, so each row reads the last
      // sample at or before it.
      for (; i < len; ++i) {
        while (next < fixes.size() && fixes[next].row <= i) f = &fixes[next++];
        *out++ = gps_value(src.kind, f);
      }
      break;
    }
    // Raw, Brake and Time kinds go sample by sample through channel_value, which checks the length
    // again on each call.
    default:
      for (; i < len; ++i) *out++ = channel_value(s, src, i);
      break;
  }
  // Rows past the data, including all rows when start lies beyond the length, are filled with NaN.
  for (; i < end; ++i) *out++ = kNaNf;
  return true;
}

}  // namespace sondrel
