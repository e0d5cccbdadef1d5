#include "decode.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "byb.hpp"
#include "json_util.hpp"
#include "number_parse.hpp"
#include "recording_builder.hpp"
#include "text_util.hpp"

namespace sondrel {

namespace {

constexpr std::string_view kSlotKeys[kSlots] = {
    "count",        "time",         "front_disp",   "rear_disp",    "gps_long",     "gps_lat",      "gps_speed",
    "flag",         "micros",       "brake_1",      "brake_2",      "acc_rear_x",   "acc_rear_y",   "acc_rear_z",
    "gyro_rear_x",  "gyro_rear_y",  "gyro_rear_z",  "acc_frame_x",  "acc_frame_y",  "acc_frame_z",  "gyro_frame_x",
    "gyro_frame_y", "gyro_frame_z", "acc_front_x",  "acc_front_y",  "acc_front_z",  "gyro_front_x", "gyro_front_y",
    "gyro_front_z", "acc_bar_x",    "acc_bar_y",    "acc_bar_z",    "gyro_bar_x",   "gyro_bar_y",   "gyro_bar_z",
};

// Column order of legacy files; "" marks the wheel-speed columns, which have
// no slot.
constexpr std::string_view kLegacyColumns[] = {
    "micros",       "front_disp",   "rear_disp",    "gps_long",     "gps_lat",      "gps_speed",   "flag",
    "acc_front_x",  "acc_front_y",  "acc_front_z",  "acc_rear_x",   "acc_rear_y",   "acc_rear_z",  "acc_frame_x",
    "acc_frame_y",  "acc_frame_z",  "",             "",             "acc_bar_x",    "acc_bar_y",   "acc_bar_z",
    "gyro_front_x", "gyro_front_y", "gyro_front_z", "gyro_rear_x",  "gyro_rear_y",  "gyro_rear_z", "gyro_frame_x",
    "gyro_frame_y", "gyro_frame_z", "gyro_bar_x",   "gyro_bar_y",   "gyro_bar_z",
};
constexpr std::size_t kLegacyColumnCount = std::size(kLegacyColumns);

constexpr std::size_t kMaxLine = 4096;      // longest line kept whole
constexpr std::size_t kNulPaddingRun = 16;  // NUL run that means padding
constexpr std::size_t kHeadRows = 8;
constexpr std::size_t kMaxPending = 64;
constexpr std::size_t kQuoteBytes = 80;

const std::string kUnrecognized =
    "unrecognized file format: the start of the file is neither a TarvoDAQ header, a numeric data row nor a BYB "
    "record (";

// How a field is parsed.
enum class FieldKind : uint8_t { Skip, Count, Time, Longitude, Latitude, Speed, Flag, Micros, U16, Imu };

struct Column {
  FieldKind kind = FieldKind::Skip;
  uint8_t index = 0;  // U16: 0 front, 1 rear, 2 brake 1, 3 brake 2; Imu: IMU index
};

Column column_for_slot(int slot) {
  switch (slot) {
    case kSlotCount: return {FieldKind::Count, 0};
    case kSlotTime: return {FieldKind::Time, 0};
    case kSlotFrontDisp: return {FieldKind::U16, 0};
    case kSlotRearDisp: return {FieldKind::U16, 1};
    case kSlotBrake1: return {FieldKind::U16, 2};
    case kSlotBrake2: return {FieldKind::U16, 3};
    case kSlotGpsLong: return {FieldKind::Longitude, 0};
    case kSlotGpsLat: return {FieldKind::Latitude, 0};
    case kSlotGpsSpeed: return {FieldKind::Speed, 0};
    case kSlotFlag: return {FieldKind::Flag, 0};
    case kSlotMicros: return {FieldKind::Micros, 0};
    default:
      if (slot >= kSlotImuFirst && slot < kSlots) return {FieldKind::Imu, static_cast<uint8_t>(slot - kSlotImuFirst)};
      return {};
  }
}

constexpr uint64_t kPow10U[20] = {1ull,
                                  10ull,
                                  100ull,
                                  1000ull,
                                  10000ull,
                                  100000ull,
                                  1000000ull,
                                  10000000ull,
                                  100000000ull,
                                  1000000000ull,
                                  10000000000ull,
                                  100000000000ull,
                                  1000000000000ull,
                                  10000000000000ull,
                                  100000000000000ull,
                                  1000000000000000ull,
                                  10000000000000000ull,
                                  100000000000000000ull,
                                  1000000000000000000ull,
                                  10000000000000000000ull};

// An IMU field: rounded half up to two decimals, stored x100, capped at 32767.
inline int16_t imu_value(const ParsedNumber& n) {
  uint64_t hundredths;
  if (n.decimals <= 2) {
    const uint64_t scale = n.decimals == 2 ? 1 : n.decimals == 1 ? 10 : 100;
    hundredths = n.mantissa > 32767 ? 32767 : n.mantissa * scale;
  } else if (n.decimals - 2 >= 20) {
    hundredths = 0;  // the mantissa is below half of 10^20
  } else {
    const uint64_t div = kPow10U[n.decimals - 2];
    const uint64_t rem = n.mantissa % div;
    hundredths = n.mantissa / div + (rem >= div - rem ? 1 : 0);
  }
  if (hundredths > 32767) hundredths = 32767;
  const auto v = static_cast<int16_t>(hundredths);
  return n.negative ? static_cast<int16_t>(-v) : v;
}

// Row classes, ranked so that a larger value wins when reasons are combined.
inline int reason_rank(TrimReason r) {
  switch (r) {
    case TrimReason::None: return 0;
    case TrimReason::Invalid: return 1;
    case TrimReason::PartialRow: return 2;
    case TrimReason::NulPadding: return 3;
    case TrimReason::CountWrap: return 4;
    case TrimReason::StaleSectors: return 5;
  }
  return 0;
}

inline void add_reason(TrimReason& into, TrimReason r) {
  if (reason_rank(r) > reason_rank(into)) into = r;
}

struct NulStats {
  bool any = false;
  std::size_t longest = 0;
  std::size_t current = 0;

  void scan(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] == '\0') {
        any = true;
        if (++current > longest) longest = current;
      } else {
        current = 0;
      }
    }
  }
};

// Narrows to float; values beyond its range become infinities.
inline float to_float(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (v > kMax) return std::numeric_limits<float>::infinity();
  if (v < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

inline bool blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return is_space_byte(c); });
}

}  // namespace

std::string_view slot_key(int slot) { return slot >= 0 && slot < kSlots ? kSlotKeys[slot] : std::string_view{}; }

int slot_for_key(std::string_view key) {
  for (int s = 0; s < kSlots; ++s) {
    if (kSlotKeys[s] == key) return s;
  }
  return -1;
}

bool is_acceleration_slot(int slot) { return slot >= kSlotImuFirst && slot < kSlots && ((slot - kSlotImuFirst) % 6) < 3; }

std::string_view format_name(RecordingFormat format) {
  switch (format) {
    case RecordingFormat::V5: return "v5";
    case RecordingFormat::Legacy: return "legacy";
    case RecordingFormat::Byb: return "byb";
  }
  return "v5";
}

std::string_view trim_reason_name(TrimReason reason) {
  switch (reason) {
    case TrimReason::None: return "";
    case TrimReason::Invalid: return "invalid";
    case TrimReason::PartialRow: return "partialRow";
    case TrimReason::NulPadding: return "nulPadding";
    case TrimReason::CountWrap: return "countWrap";
    case TrimReason::StaleSectors: return "staleSectors";
  }
  return "";
}

namespace {

OrderedJson trim_json(const Trim& t) {
  OrderedJson j;
  j["rows"] = t.rows;
  j["bytes"] = t.bytes;
  j["reason"] = t.reason == TrimReason::None ? OrderedJson(nullptr) : OrderedJson(trim_reason_name(t.reason));
  return j;
}

OrderedJson rail_json(const std::optional<RailPct>& r) {
  if (!r) return nullptr;
  OrderedJson j;
  j["lowPct"] = r->low_pct;
  j["highPct"] = r->high_pct;
  return j;
}

template <typename T>
OrderedJson optional_json(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

}  // namespace

std::string report_json(const DecodeReport& r) {
  OrderedJson j;
  j["format"] = format_name(r.format);
  j["rows"] = r.rows;
  j["skippedRows"] = r.skipped_rows;
  j["trimmedHead"] = trim_json(r.trimmed_head);
  j["trimmedTail"] = trim_json(r.trimmed_tail);
  j["detectedRateHz"] = optional_json(r.detected_rate_hz);
  j["configuredRateHz"] = r.configured_rate_hz;
  OrderedJson bits;
  bits["configured"] = r.adc_bits.configured;
  bits["detected"] = optional_json(r.adc_bits.detected);
  bits["used"] = r.adc_bits.used;
  bits["maxReading"] = optional_json(r.adc_bits.max_reading);
  j["adcBits"] = std::move(bits);
  j["channels"] = r.channels;
  OrderedJson sat;
  sat["frontRail"] = rail_json(r.front_rail);
  sat["rearRail"] = rail_json(r.rear_rail);
  OrderedJson clipped = OrderedJson::object();
  for (const auto& [key, pct] : r.imu_clipped_pct) clipped[key] = pct;
  sat["imuClippedPct"] = std::move(clipped);
  j["saturation"] = std::move(sat);
  if (r.slack_micros) {
    OrderedJson slack;
    slack["min"] = r.slack_micros->min;
    slack["mean"] = r.slack_micros->mean;
    j["slackMicros"] = std::move(slack);
  } else {
    j["slackMicros"] = nullptr;
  }
  j["gapCount"] = r.gap_count;
  if (r.device) {
    OrderedJson dev;
    dev["invert"] = r.device->invert;
    dev["level"] = r.device->level;
    j["device"] = std::move(dev);
  } else {
    j["device"] = nullptr;
  }
  return write_json(j);
}

std::size_t Recording::memory_bytes() const {
  std::size_t bytes = sizeof(Recording);
  for (const auto* col : {&front_disp, &rear_disp, &brake_1, &brake_2}) {
    if (*col) bytes += (*col)->capacity() * sizeof(uint16_t);
  }
  for (const auto& c : imu) bytes += sizeof(ImuColumn) + c.samples.capacity() * sizeof(int16_t);
  bytes += gps.capacity() * sizeof(GpsFix) + flag_marks.capacity() * sizeof(uint32_t) + gaps.capacity() * sizeof(Gap);
  return bytes;
}

// ---------------------------------------------------------------------------
// CSV decoder

class CsvDecoder {
 public:
  CsvDecoder(int adc_bits, double fallback_rate_hz) {
    summary_.configured_bits = adc_bits;
    summary_.configured_rate_hz = fallback_rate_hz;
    carry_.reserve(kMaxLine);
    held_.reserve(kHeadRows);
    pending_.reserve(kMaxPending);
  }

  bool push(const uint8_t* bytes, std::size_t size);
  Result<Recording> finish();

 private:
  enum class Stage { Layout, Head, Streaming, Ended, Failed };
  enum class RowClass { Good, Bad };

  void count_tail(const char* p, std::size_t n) {
    tail_bytes_ += n;
    tail_rows_ += static_cast<uint64_t>(std::count(p, p + n, '\n'));
  }
  void fail(std::string message) {
    error_ = std::move(message);
    stage_ = Stage::Failed;
  }
  void end_decoding(TrimReason reason, uint64_t line_rows, uint64_t line_bytes) {
    stage_ = Stage::Ended;
    end_reason_ = reason;
    tail_rows_ += line_rows;
    tail_bytes_ += line_bytes;
  }

  void line(const char* p, std::size_t len, std::size_t bytes);
  void overlong_line(const NulStats& nul, std::size_t bytes);
  void start_overlong(const char* p, std::size_t n);
  bool overlong_reached_padding();
  void layout_line(std::string_view text, std::size_t bytes);
  TrimReason parse_row(const char* p, const char* end, Row& row) const;
  void bad_row(TrimReason cls, uint64_t bytes);
  void good_row(Row& row);
  void head_row(Row& row);
  void drop_held(std::size_t n, TrimReason reason);
  void stream_row(Row& row);
  void accept(const Row& row, uint64_t step);
  void flush_pending();

  Stage stage_ = Stage::Layout;
  std::string error_;
  StreamSummary summary_;
  RecordingBuilder builder_;

  // Line assembly across chunks.
  std::string carry_;
  bool overlong_ = false;
  std::size_t overlong_bytes_ = 0;
  NulStats overlong_nul_;
  bool first_line_ = true;
  char last_byte_ = '\n';
  bool any_byte_ = false;

  // Layout.
  std::vector<Column> columns_;
  bool has_count_ = false;
  bool has_time_ = false;
  uint64_t data_lines_ = 0;

  // Head collection.
  std::vector<Row> held_;
  uint64_t made_up_count_ = 0;

  // Streaming.
  Row last_;
  double period_ = 0;
  std::vector<Row> pending_;
  uint64_t run_ = 0;
  uint64_t suspect_rows_ = 0;
  uint64_t suspect_bytes_ = 0;
  TrimReason suspect_reason_ = TrimReason::None;

  // Tail once decoding ended.
  TrimReason end_reason_ = TrimReason::None;
  uint64_t tail_rows_ = 0;
  uint64_t tail_bytes_ = 0;
};

bool CsvDecoder::push(const uint8_t* bytes, std::size_t size) {
  if (stage_ == Stage::Failed) return false;
  if (size == 0) return true;
  const char* data = reinterpret_cast<const char*>(bytes);
  const char* const end = data + size;
  any_byte_ = true;
  last_byte_ = end[-1];
  const char* p = data;
  while (p != end) {
    if (stage_ == Stage::Ended) {
      count_tail(p, static_cast<std::size_t>(end - p));
      return true;
    }
    if (stage_ == Stage::Failed) return false;
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const std::size_t seg = static_cast<std::size_t>((lf ? lf : end) - p);
    if (overlong_) {
      overlong_nul_.scan(p, seg);
      overlong_bytes_ += seg;
      if (overlong_reached_padding()) {
        p += seg;
        continue;
      }
      if (!lf) return true;
      overlong_ = false;
      overlong_line(overlong_nul_, overlong_bytes_ + 1);
      p = lf + 1;
      continue;
    }
    if (!carry_.empty()) {
      if (carry_.size() + seg > kMaxLine) {
        // The carried line has grown too long to keep.
        std::string held;
        held.swap(carry_);
        carry_.reserve(kMaxLine);
        start_overlong(held.data(), held.size());
        continue;  // the segment is taken by the over-long branch
      }
      carry_.append(p, seg);
      if (!lf) return true;
      std::string full;
      full.swap(carry_);
      carry_.reserve(kMaxLine);
      line(full.data(), full.size(), full.size() + 1);
      p = lf + 1;
      continue;
    }
    if (seg > kMaxLine) {
      start_overlong(nullptr, 0);
      continue;
    }
    if (!lf) {
      carry_.assign(p, seg);
      return true;
    }
    line(p, seg, seg + 1);
    p = lf + 1;
  }
  return stage_ != Stage::Failed;
}

void CsvDecoder::start_overlong(const char* p, std::size_t n) {
  overlong_ = true;
  overlong_bytes_ = n;
  overlong_nul_ = NulStats{};
  overlong_nul_.scan(p, n);
}

// An over-long line with a long NUL run ends decoding at once.
bool CsvDecoder::overlong_reached_padding() {
  if (overlong_nul_.longest < kNulPaddingRun) return false;
  overlong_ = false;
  if (stage_ == Stage::Layout) {
    fail("the file is empty");
  } else {
    // The line's row is counted by its line feed, or at the end of the stream.
    end_decoding(TrimReason::NulPadding, 0, overlong_bytes_);
    ++data_lines_;
  }
  return true;
}

void CsvDecoder::overlong_line(const NulStats& nul, std::size_t bytes) {
  first_line_ = false;
  if (nul.longest >= kNulPaddingRun) {
    if (stage_ == Stage::Layout) {
      fail("the file is empty");
    } else {
      ++data_lines_;
      end_decoding(TrimReason::NulPadding, 1, bytes);
    }
    return;
  }
  if (stage_ == Stage::Layout) {
    fail(kUnrecognized + quote_escaped("<overlong line>") + ")");
    return;
  }
  ++data_lines_;
  bad_row(nul.any ? TrimReason::NulPadding : TrimReason::Invalid, bytes);
}

void CsvDecoder::line(const char* p, std::size_t len, std::size_t bytes) {
  if (len > kMaxLine) {
    NulStats nul;
    nul.scan(p, len);
    overlong_line(nul, bytes);
    return;
  }
  if (first_line_) {
    first_line_ = false;
    if (len >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
      p += 3;
      len -= 3;
    }
  }
  if (len > 0 && p[len - 1] == '\r') --len;
  if (stage_ == Stage::Layout) {
    layout_line(std::string_view(p, len), bytes);
    return;
  }
  ++data_lines_;
  Row row;
  row.bytes = static_cast<uint32_t>(bytes);
  const TrimReason cls = parse_row(p, p + len, row);
  if (cls == TrimReason::None) {
    good_row(row);
    return;
  }
  NulStats nul;
  nul.scan(p, len);
  if (nul.longest >= kNulPaddingRun) {
    end_decoding(TrimReason::NulPadding, 1, bytes);
    return;
  }
  bad_row(nul.any ? TrimReason::NulPadding : cls, row.bytes);
}

void CsvDecoder::layout_line(std::string_view text, std::size_t bytes) {
  NulStats nul;
  nul.scan(text.data(), text.size());
  if (nul.longest >= kNulPaddingRun) {
    fail("the file is empty");
    return;
  }
  if (blank(text)) return;

  // A line of numbers only is the first row of a legacy file.
  std::size_t fields = 1;
  bool numeric = true;
  {
    const char* p = text.data();
    const char* end = p + text.size();
    ParsedNumber n;
    while (true) {
      if (!scan_number(p, end, n)) numeric = false;
      const auto* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
      if (!comma) break;
      ++fields;
      p = comma + 1;
    }
  }
  if (numeric) {
    summary_.format = RecordingFormat::Legacy;
    columns_.assign(fields, Column{});
    for (std::size_t i = 0; i < fields && i < kLegacyColumnCount; ++i) {
      const int slot = slot_for_key(kLegacyColumns[i]);
      if (slot < 0) continue;
      columns_[i] = column_for_slot(slot);
      builder_.set_present(slot);
    }
    builder_.prepare();
    stage_ = Stage::Head;
    line(text.data(), text.size(), bytes);
    return;
  }

  summary_.format = RecordingFormat::V5;
  columns_.assign(fields, Column{});
  bool any = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < fields; ++i) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view key = trim_space(text.substr(start, comma - start));
    if (!key.empty() && key.front() == '"') key.remove_prefix(1);
    if (!key.empty() && key.back() == '"') key.remove_suffix(1);
    start = comma + 1;
    const int slot = slot_for_key(key);
    if (slot < 0 || builder_.present(slot)) continue;  // unknown, or a repeated key
    columns_[i] = column_for_slot(slot);
    builder_.set_present(slot);
    any = true;
  }
  if (!any) {
    fail(kUnrecognized + quote_escaped(text.substr(0, kQuoteBytes)) + ")");
    return;
  }
  builder_.prepare();
  has_count_ = builder_.present(kSlotCount);
  has_time_ = builder_.present(kSlotTime);
  stage_ = Stage::Head;
}

// Parses a data row. Answers None for a valid row, else the row's class.
TrimReason CsvDecoder::parse_row(const char* p, const char* end, Row& r) const {
  bool malformed = false;
  bool wrap = false;
  const std::size_t n = columns_.size();
  ParsedNumber num;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) {
      if (p == end) return TrimReason::PartialRow;
      ++p;  // the comma
    }
    const Column c = columns_[i];
    if (c.kind == FieldKind::Skip) {
      const auto* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
      p = comma ? comma : end;
      continue;
    }
    if (!scan_number(p, end, num)) {
      malformed = true;
      const auto* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
      p = comma ? comma : end;
      continue;
    }
    switch (c.kind) {
      case FieldKind::Count:
        if (num.negative || num.point) {
          malformed = true;
        } else {
          r.count = num.mantissa;
          wrap |= num.mantissa == std::numeric_limits<uint64_t>::max();
        }
        break;
      case FieldKind::Time: r.time = number_value(num); break;
      case FieldKind::Longitude: r.longitude = number_value(num); break;
      case FieldKind::Latitude: r.latitude = number_value(num); break;
      case FieldKind::Speed: r.speed = to_float(number_value(num)); break;
      case FieldKind::Flag: r.flag = num.mantissa != 0; break;
      case FieldKind::Micros:
        if (num.point) {
          malformed = true;
        } else if (num.negative) {
          if (num.mantissa > uint64_t{1} << 63) {
            malformed = true;
          } else {
            r.micros = static_cast<int64_t>(0 - num.mantissa);
          }
        } else if (num.mantissa > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          malformed = true;
        } else {
          r.micros = static_cast<int64_t>(num.mantissa);
        }
        break;
      case FieldKind::U16:
        if (num.negative || num.point || num.mantissa > 65535) {
          malformed = true;
        } else {
          const auto v = static_cast<uint16_t>(num.mantissa);
          switch (c.index) {
            case 0: r.front = v; break;
            case 1: r.rear = v; break;
            case 2: r.brake_1 = v; break;
            default: r.brake_2 = v; break;
          }
        }
        break;
      case FieldKind::Imu: r.imu[c.index] = imu_value(num); break;
      case FieldKind::Skip: break;
    }
  }
  if (p != end) return TrimReason::PartialRow;
  if (wrap) return TrimReason::CountWrap;
  if (malformed) return TrimReason::Invalid;
  return TrimReason::None;
}

void CsvDecoder::bad_row(TrimReason cls, uint64_t bytes) {
  if (stage_ == Stage::Head) {
    drop_held(held_.size(), TrimReason::None);
    summary_.head.rows += 1;
    summary_.head.bytes += bytes;
    add_reason(summary_.head.reason, cls);
    return;
  }
  // Streaming: a suspect row, skipped or cut later.
  ++suspect_rows_;
  suspect_bytes_ += bytes;
  add_reason(suspect_reason_, cls);
}

void CsvDecoder::good_row(Row& row) {
  if (stage_ == Stage::Head) {
    head_row(row);
  } else {
    stream_row(row);
  }
}

void CsvDecoder::drop_held(std::size_t n, TrimReason reason) {
  if (n == 0) return;
  for (std::size_t i = 0; i < n; ++i) summary_.head.bytes += held_[i].bytes;
  summary_.head.rows += n;
  add_reason(summary_.head.reason, reason);
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
}

void CsvDecoder::head_row(Row& row) {
  if (!has_count_) row.count = made_up_count_++;
  if (!held_.empty()) {
    const Row& prev = held_.back();
    if (has_count_ && row.count != prev.count + 1) {
      drop_held(held_.size(), TrimReason::Invalid);
    } else if (has_time_) {
      const double step = row.time - prev.time;
      if (!(step >= 0.0 && step <= 1.0)) drop_held(held_.size(), TrimReason::Invalid);
    }
  }
  held_.push_back(row);
  if (held_.size() < kHeadRows) return;
  if (has_time_) {
    const Row& first = held_.front();
    const Row& last = held_.back();
    const double period = (last.time - first.time) / static_cast<double>(last.count - first.count);
    if (!(period > 0.0) || !std::isfinite(period)) {
      drop_held(1, TrimReason::Invalid);
      return;
    }
    for (std::size_t k = 1; k < kHeadRows; ++k) {
      const double step = held_[k].time - held_[k - 1].time;
      if (!(std::fabs(step - period) <= period * 0.1 + 0.0001)) {
        drop_held(k, TrimReason::Invalid);
        return;
      }
    }
    period_ = period;
  }
  for (std::size_t i = 0; i < held_.size(); ++i) accept(held_[i], i == 0 ? 0 : 1);
  last_ = held_.back();
  held_.clear();
  stage_ = Stage::Streaming;
}

void CsvDecoder::stream_row(Row& row) {
  uint64_t d = 1;
  if (has_count_) {
    if (row.count <= last_.count) {
      if (has_time_ && row.time >= last_.time) {
        bad_row(TrimReason::Invalid, row.bytes);
      } else {
        end_decoding(TrimReason::StaleSectors, 1, row.bytes);
      }
      return;
    }
    d = row.count - last_.count;
  } else {
    row.count = last_.count + 1;
  }
  if (has_time_) {
    const double expected = period_ * static_cast<double>(d);
    if (!(std::fabs((row.time - last_.time) - expected) <= expected * 0.1 + 0.0001)) {
      bad_row(TrimReason::Invalid, row.bytes);
      return;
    }
  }
  if (d == 1 && pending_.empty() && suspect_rows_ == 0) {
    accept(row, 1);
    last_ = row;
    return;
  }
  row.step = d;
  pending_.push_back(row);
  last_ = row;
  run_ = d > 1 ? 1 : run_ + 1;
  if (run_ > 7 || pending_.size() >= kMaxPending) flush_pending();
}

void CsvDecoder::flush_pending() {
  for (const Row& r : pending_) accept(r, r.step);
  pending_.clear();
  summary_.skipped_rows += suspect_rows_;
  suspect_rows_ = 0;
  suspect_bytes_ = 0;
  suspect_reason_ = TrimReason::None;
  run_ = 0;
}

void CsvDecoder::accept(const Row& row, uint64_t step) {
  builder_.append(row, step);
  if (has_count_ && has_time_) {
    const double period = (row.time - builder_.first_time()) / static_cast<double>(row.count - builder_.first_count());
    if (period > 0.0 && std::isfinite(period)) period_ = period;
  }
}

Result<Recording> CsvDecoder::finish() {
  if (stage_ == Stage::Ended) {
    if (any_byte_ && last_byte_ != '\n') ++tail_rows_;
  } else if (overlong_) {
    overlong_ = false;
    overlong_line(overlong_nul_, overlong_bytes_);
  } else if (!carry_.empty()) {
    std::string rest;
    rest.swap(carry_);
    line(rest.data(), rest.size(), rest.size());
  }
  if (stage_ == Stage::Failed) return Error{error_};
  if (stage_ == Stage::Layout) return Error{"the file is empty"};
  if (builder_.rows() == 0) {
    return Error{fmt::format("no valid data: none of the {} rows formed a run of 8 consecutive valid samples",
                             data_lines_)};
  }
  Trim tail{tail_rows_, tail_bytes_, end_reason_};
  if (!pending_.empty()) {
    tail.rows += pending_.size();
    for (const Row& r : pending_) tail.bytes += r.bytes;
    if (stage_ != Stage::Ended) add_reason(tail.reason, TrimReason::Invalid);
  }
  tail.rows += suspect_rows_;
  tail.bytes += suspect_bytes_;
  if (stage_ != Stage::Ended) add_reason(tail.reason, suspect_reason_);
  summary_.tail = tail;
  return builder_.build(summary_);
}

// ---------------------------------------------------------------------------
// Sniffing front

namespace {
constexpr std::size_t kSniffBytes = 72;
}

Decoder::Decoder(int adc_bits, double fallback_rate_hz) : adc_bits_(adc_bits), fallback_rate_hz_(fallback_rate_hz) {
  sniff_.reserve(kSniffBytes);
}

Decoder::~Decoder() = default;

void Decoder::start(bool byb) {
  const auto* held = reinterpret_cast<const uint8_t*>(sniff_.data());
  if (byb) {
    byb_ = std::make_unique<BybDecoder>(adc_bits_, fallback_rate_hz_);
    byb_->push(held, sniff_.size());
  } else {
    csv_ = std::make_unique<CsvDecoder>(adc_bits_, fallback_rate_hz_);
    csv_->push(held, sniff_.size());
  }
  sniff_.clear();
  sniff_.shrink_to_fit();
}

bool Decoder::push(const uint8_t* data, std::size_t size) {
  if (!csv_ && !byb_) {
    const std::size_t take = std::min(size, kSniffBytes - sniff_.size());
    sniff_.append(reinterpret_cast<const char*>(data), take);
    data += take;
    size -= take;
    if (sniff_.size() < kSniffBytes) return true;
    start(looks_like_byb(reinterpret_cast<const uint8_t*>(sniff_.data()), sniff_.size()));
  }
  return csv_ ? csv_->push(data, size) : byb_->push(data, size);
}

Result<Recording> Decoder::finish() {
  if (!csv_ && !byb_) start(looks_like_byb(reinterpret_cast<const uint8_t*>(sniff_.data()), sniff_.size()));
  return csv_ ? csv_->finish() : byb_->finish();
}

Result<Recording> decode_bytes(std::string_view bytes, int adc_bits, double fallback_rate_hz) {
  Decoder decoder(adc_bits, fallback_rate_hz);
  decoder.push(bytes);
  return decoder.finish();
}

}  // namespace sondrel
