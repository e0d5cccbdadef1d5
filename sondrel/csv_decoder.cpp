/*
 * Decodes logger CSV that arrives in chunks of any size into rows for a recording builder. push
 * cuts each chunk at line feeds in take_segment, which carries at most one partial line and tracks
 * over-long lines only by their byte count and NUL runs. line strips a BOM and a CR, and hands the
 * first non-blank line to layout_line, which picks legacy or v5 columns. Data rows go through
 * parse_row, then head_row, which holds rows until eight consistent ones arrive. After that,
 * stream_row keeps rows after gaps or suspects in pending_ until a run confirms them. Stale counts
 * or NUL padding end decoding; later bytes only grow the tail that finish writes into the summary.
 */
#include "csv_decoder.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "number_parse.hpp"
#include "text_util.hpp"

namespace sondrel {
namespace {

// Column order of legacy files; "" marks the wheel-speed columns, which have
// no slot.
constexpr std::string_view kLegacyColumns[] = {
    "micros",       "front_disp",   "rear_disp",    "gps_long",     "gps_lat",      "gps_speed",   "flag",
    "acc_front_x",  "acc_front_y",  "acc_front_z",  "acc_rear_x",   "acc_rear_y",   "acc_rear_z",  "acc_frame_x",
    "acc_frame_y",  "acc_frame_z",  "",             "",             "acc_bar_x",    "acc_bar_y",   "acc_bar_z",
    "gyro_front_x", "gyro_front_y", "gyro_front_z", "gyro_rear_x",  "gyro_rear_y",  "gyro_rear_z", "gyro_frame_x",
    "gyro_frame_y", "gyro_frame_z", "gyro_bar_x",   "gyro_bar_y",   "gyro_bar_z",
};
// Fields past this count in a legacy row keep the default Skip column.
constexpr std::size_t kLegacyColumnCount = std::size(kLegacyColumns);

// Lines longer than this are never copied; only their length and NUL runs are tracked.
constexpr std::size_t kMaxLine = 4096;      // longest line kept whole
// A line holding at least this many consecutive NULs is taken as padding: it ends decoding, or
// fails the decode while no layout is known yet.
constexpr std::size_t kNulPaddingRun = 16;  // NUL run that means padding
// Consecutive consistent rows head_row needs before streaming starts.
constexpr std::size_t kHeadRows = 8;
// pending_ is flushed once it holds this many rows.
constexpr std::size_t kMaxPending = 64;
// At most this many bytes of an unrecognised header are quoted in its error.
constexpr std::size_t kQuoteBytes = 80;

// Maps a slot to how its field is parsed and which row member it fills; a slot that matches no
// case and lies outside the IMU range becomes a Skip column. For example, kSlotImuFirst + 3 gives
// {Imu, 3}.
CsvColumn column_for_slot(int slot) {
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

// Powers of ten from 10^0 to 10^19, the largest that fits in uint64_t.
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
    // Mantissas above 32767 are capped before scaling so the multiply cannot overflow; "1.5"
    // (mantissa 15, one decimal) becomes 150.
    hundredths = n.mantissa > 32767 ? 32767 : n.mantissa * scale;
  } else if (n.decimals - 2 >= 20) {
    hundredths = 0;  // the mantissa is below half of 10^20
  } else {
    const uint64_t div = kPow10U[n.decimals - 2];
    const uint64_t rem = n.mantissa % div;
    // Rounds half up: rem >= div - rem means rem is at least half of div. For 1.235, mantissa 1235
    // with div 10 leaves rem 5, so 123 + 1 = 124.
    hundredths = n.mantissa / div + (rem >= div - rem ? 1 : 0);
  }
  if (hundredths > 32767) hundredths = 32767;
  const auto v = static_cast<int16_t>(hundredths);
  // The sign is applied after capping, so results stay within -32767..32767.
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
  // Reached only for a value outside the listed enumerators.
  return 0;
}

inline void add_reason(TrimReason& into, TrimReason r) {
  // On equal rank the reason already stored is kept.
  if (reason_rank(r) > reason_rank(into)) into = r;
}

// Narrows to float; values beyond its range become infinities.
inline float to_float(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Casting an out-of-range double to float is undefined, so both extremes are mapped explicitly;
  // NaN fails both tests and passes through the cast.
  if (v > kMax) return std::numeric_limits<float>::infinity();
  if (v < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

inline bool blank(std::string_view line) {
  // An empty line counts as blank.
  return std::all_of(line.begin(), line.end(), [](char c) { return is_space_byte(c); });
}

// What storing one scanned field did: stored it, refused it (a sign,
// decimals or a size its slot does not allow), or stored the wrapped count.
enum class FieldResult : uint8_t { Stored, Malformed, Wrapped };

FieldResult store_micros(const ParsedNumber& num, Row& r) {
  if (num.point) return FieldResult::Malformed;
  if (num.negative) {
    // Negatives reach down to -2^63; the unsigned 0 - mantissa wraps, so a mantissa of 2^63
    // becomes the int64_t minimum.
    if (num.mantissa > uint64_t{1} << 63) return FieldResult::Malformed;
    r.micros = static_cast<int64_t>(0 - num.mantissa);
    return FieldResult::Stored;
  }
  // Positive values may reach 2^63 - 1.
  if (num.mantissa > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return FieldResult::Malformed;
  r.micros = static_cast<int64_t>(num.mantissa);
  return FieldResult::Stored;
}

FieldResult store_counts(const ParsedNumber& num, uint8_t index, Row& r) {
  // Only whole numbers 0..65535 without a sign fit these fields.
  if (num.negative || num.point || num.mantissa > 65535) return FieldResult::Malformed;
  const auto v = static_cast<uint16_t>(num.mantissa);
  switch (index) {
    case 0: r.front = v; break;
    case 1: r.rear = v; break;
    case 2: r.brake_1 = v; break;
    // Index 3, and any larger index, fills brake_2.
    default: r.brake_2 = v; break;
  }
  return FieldResult::Stored;
}

// Stores a scanned number into the row member of its column.
inline FieldResult store_field(CsvColumn c, const ParsedNumber& num, Row& r) {
  switch (c.kind) {
    case FieldKind::Count:
      if (num.negative || num.point) return FieldResult::Malformed;
      r.count = num.mantissa;
      // The all-ones count is still stored, but the row is reported as Wrapped.
      return num.mantissa == std::numeric_limits<uint64_t>::max() ? FieldResult::Wrapped : FieldResult::Stored;
    case FieldKind::Time: r.time = number_value(num); break;
    case FieldKind::Longitude: r.longitude = number_value(num); break;
    case FieldKind::Latitude: r.latitude = number_value(num); break;
    case FieldKind::Speed: r.speed = to_float(number_value(num)); break;
    // Any nonzero digit makes the flag true; sign and decimal point are ignored.
    case FieldKind::Flag: r.flag = num.mantissa != 0; break;
    case FieldKind::Micros: return store_micros(num, r);
    case FieldKind::U16: return store_counts(num, c.index, r);
    case FieldKind::Imu: r.imu[c.index] = imu_value(num); break;
    case FieldKind::Skip: break;
  }
  return FieldResult::Stored;
}

}  // namespace

CsvDecoder::CsvDecoder(int adc_bits, double fallback_rate_hz) {
  summary_.configured_bits = adc_bits;
  summary_.configured_rate_hz = fallback_rate_hz;
  // Sized up front for the longest carried line, a full head and a full pending buffer.
  carry_.reserve(kMaxLine);
  held_.reserve(kHeadRows);
  pending_.reserve(kMaxPending);
}

bool CsvDecoder::push(const uint8_t* bytes, std::size_t size) {
  if (stage_ == Stage::Failed) return false;
  // An empty chunk leaves last_byte_ untouched, so it cannot change how finish treats the final
  // line.
  if (size == 0) return true;
  const char* p = reinterpret_cast<const char*>(bytes);
  const char* const end = p + size;
  any_byte_ = true;
  // Remembered so finish can tell whether the stream ended mid-line.
  last_byte_ = end[-1];
  while (p != end) {
    // Once decoding has ended, the rest of this chunk and every later chunk is only counted into
    // the tail.
    if (stage_ == Stage::Ended) {
      count_tail(p, static_cast<std::size_t>(end - p));
      return true;
    }
    // take_segment can fail the decode partway through a chunk.
    if (stage_ == Stage::Failed) return false;
    p = take_segment(p, end);
  }
  return stage_ != Stage::Failed;
}

// Takes the bytes from p up to the next line feed, or to the chunk's end when
// the line goes on in the next chunk. Answers where the next segment starts.
const char* CsvDecoder::take_segment(const char* p, const char* end) {
  const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  const std::size_t seg = static_cast<std::size_t>((lf ? lf : end) - p);
  // Bytes of an over-long line are not kept; they only add to the count and the NUL statistics.
  if (overlong_) {
    overlong_nul_.scan(p, seg);
    overlong_bytes_ += seg;
    // NUL padding ends decoding without waiting for the line feed; returning p + seg leaves that
    // line feed, or the next chunk, for count_tail.
    if (overlong_reached_padding()) return p + seg;
    if (!lf) return end;
    overlong_ = false;
    // The + 1 counts the line feed that ends the line.
    overlong_line(overlong_nul_, overlong_bytes_ + 1);
    return lf + 1;
  }
  if (!carry_.empty()) {
    // The joined line would pass kMaxLine, so the carried bytes move into over-long mode.
    if (carry_.size() + seg > kMaxLine) {
      // The carried line has grown too long to keep; the segment is taken
      // again as part of the over-long line.
      std::string held;
      held.swap(carry_);
      carry_.reserve(kMaxLine);
      start_overlong(held.data(), held.size());
      // Returning p lets the next loop pass scan this segment again in over-long mode.
      return p;
    }
    carry_.append(p, seg);
    if (!lf) return end;
    std::string full;
    full.swap(carry_);
    carry_.reserve(kMaxLine);
    // bytes includes the line feed; len does not.
    line(full.data(), full.size(), full.size() + 1);
    return lf + 1;
  }
  if (seg > kMaxLine) {
    // Nothing is copied; returning p lets the next pass scan the segment in over-long mode.
    start_overlong(nullptr, 0);
    return p;
  }
  if (!lf) {
    // The unfinished line, at most kMaxLine bytes, waits for the next chunk.
    carry_.assign(p, seg);
    return end;
  }
  // A line that lies wholly inside the chunk is parsed in place.
  line(p, seg, seg + 1);
  return lf + 1;
}

void CsvDecoder::start_overlong(const char* p, std::size_t n) {
  overlong_ = true;
  overlong_bytes_ = n;
  overlong_nul_ = NulStats{};
  // With a null pointer n is 0, so the scan does nothing.
  overlong_nul_.scan(p, n);
}

// An over-long line with a long NUL run ends decoding at once.
bool CsvDecoder::overlong_reached_padding() {
  // current persists in overlong_nul_ across chunks, so a run split between chunks still counts in
  // full.
  if (overlong_nul_.longest < kNulPaddingRun) return false;
  overlong_ = false;
  // Padding before any layout means the file holds no content.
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
  // Cleared so the BOM check is never applied to a later line.
  first_line_ = false;
  if (nul.longest >= kNulPaddingRun) {
    if (stage_ == Stage::Layout) {
      fail("the file is empty");
    } else {
      ++data_lines_;
      // The line is already complete here, so its own row is added to the tail.
      end_decoding(TrimReason::NulPadding, 1, bytes);
    }
    return;
  }
  if (stage_ == Stage::Layout) {
    // An over-long first line is never taken as a header.
    fail(unrecognized_start_error("<overlong line>"));
    return;
  }
  ++data_lines_;
  // Any NUL at all marks the row as padding rather than invalid; only a long run ends decoding.
  bad_row(nul.any ? TrimReason::NulPadding : TrimReason::Invalid, bytes);
}

void CsvDecoder::line(const char* p, std::size_t len, std::size_t bytes) {
  // Longer text is classed as an over-long line without being parsed.
  if (len > kMaxLine) {
    NulStats nul;
    nul.scan(p, len);
    overlong_line(nul, bytes);
    return;
  }
  if (first_line_) {
    first_line_ = false;
    // A UTF-8 byte order mark is stripped from the first line only.
    if (len >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
      p += 3;
      len -= 3;
    }
  }
  // Removes one trailing CR of a CRLF ending.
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
  // A failed row with a long NUL run ends decoding, and the row goes into the tail.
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
  // Blank lines before the layout are skipped and counted nowhere.
  if (blank(text)) return;

  // A line of numbers only is the first row of a legacy file.
  std::size_t fields = 1;
  bool numeric = true;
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
  // A first line such as "0,512,513" starts a legacy file; any field that does not scan as a
  // number makes the line a v5 header.
  if (numeric) {
    legacy_layout(text, fields, bytes);
  } else {
    v5_layout(text, fields);
  }
}

// The legacy column list cut to the first row's field count; that row is the
// first data row.
void CsvDecoder::legacy_layout(std::string_view text, std::size_t fields, std::size_t bytes) {
  summary_.format = RecordingFormat::Legacy;
  // Columns whose name has no slot stay Skip.
  columns_.assign(fields, CsvColumn{});
  for (std::size_t i = 0; i < fields && i < kLegacyColumnCount; ++i) {
    const int slot = slot_for_key(kLegacyColumns[i]);
    if (slot < 0) continue;
    columns_[i] = column_for_slot(slot);
    builder_.set_present(slot);
  }
  builder_.prepare();
  // has_count_ and has_time_ stay false here, so legacy heads get made-up counts and no time
  // checks.
  stage_ = Stage::Head;
  // The stage is set to Head first, so this same line is parsed again as the first data row.
  line(text.data(), text.size(), bytes);
}

// A v5 header: trimmed, unquoted keys; unknown keys and repeats of a key are
// skipped columns.
void CsvDecoder::v5_layout(std::string_view text, std::size_t fields) {
  summary_.format = RecordingFormat::V5;
  columns_.assign(fields, CsvColumn{});
  bool any = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < fields; ++i) {
    std::size_t comma = text.find(',', start);
    // The last field runs to the end of the line.
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view key = trim_space(text.substr(start, comma - start));
    if (!key.empty() && key.front() == '"') key.remove_prefix(1);
    if (!key.empty() && key.back() == '"') key.remove_suffix(1);
    start = comma + 1;
    const int slot = slot_for_key(key);
    // The first occurrence of a key wins.
    if (slot < 0 || builder_.present(slot)) continue;
    columns_[i] = column_for_slot(slot);
    builder_.set_present(slot);
    any = true;
  }
  // A header with no known key fails the decode.
  if (!any) {
    fail(unrecognized_start_error(text.substr(0, kQuoteBytes)));
    return;
  }
  builder_.prepare();
  // These flags decide whether the continuity checks use counts and times.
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
      // A row with fewer fields than columns is partial; "1,2" against three columns stops here.
      if (p == end) return TrimReason::PartialRow;
      ++p;  // the comma
    }
    const CsvColumn c = columns_[i];
    // Skip columns and fields that do not scan are stepped over to the next comma; only a non-Skip
    // column is marked malformed.
    if (c.kind == FieldKind::Skip || !scan_number(p, end, num)) {
      malformed |= c.kind != FieldKind::Skip;
      const auto* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
      p = comma ? comma : end;
      continue;
    }
    const FieldResult stored = store_field(c, num, r);
    malformed |= stored == FieldResult::Malformed;
    wrap |= stored == FieldResult::Wrapped;
  }
  // Extra trailing fields leave p short of end, which also counts as a partial row.
  if (p != end) return TrimReason::PartialRow;
  if (wrap) return TrimReason::CountWrap;
  if (malformed) return TrimReason::Invalid;
  return TrimReason::None;
}

void CsvDecoder::bad_row(TrimReason cls, uint64_t bytes) {
  if (stage_ == Stage::Head) {
    // A bad row breaks the head's run: every held row moves into the head trim, and then the bad
    // row itself does, with its own reason.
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
  // Moves the first n held rows into the head trim.
  for (std::size_t i = 0; i < n; ++i) summary_.head.bytes += held_[i].bytes;
  summary_.head.rows += n;
  add_reason(summary_.head.reason, reason);
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
}

void CsvDecoder::head_row(Row& row) {
  // Without a count column, rows are numbered 0, 1, 2... in arrival order, including rows that are
  // dropped later.
  if (!has_count_) row.count = made_up_count_++;
  if (!held_.empty()) {
    const Row& prev = held_.back();
    // Counts must rise by exactly one; otherwise the held rows are dropped and this row starts a
    // new run.
    if (has_count_ && row.count != prev.count + 1) {
      drop_held(held_.size(), TrimReason::Invalid);
    } else if (has_time_) {
      const double step = row.time - prev.time;
      // A time step outside 0..1 (or NaN) also restarts the run.
      if (!(step >= 0.0 && step <= 1.0)) drop_held(held_.size(), TrimReason::Invalid);
    }
  }
  held_.push_back(row);
  if (held_.size() < kHeadRows) return;
  if (has_time_) {
    const Row& first = held_.front();
    const Row& last = held_.back();
    // Time span over count span: times 0.00 to 0.07 over counts 0..7 give a period of 0.01.
    const double period = (last.time - first.time) / static_cast<double>(last.count - first.count);
    if (!(period > 0.0) || !std::isfinite(period)) {
      // Only the first row is dropped, and the next row is waited for.
      drop_held(1, TrimReason::Invalid);
      return;
    }
    for (std::size_t k = 1; k < kHeadRows; ++k) {
      const double step = held_[k].time - held_[k - 1].time;
      // Each step must lie within 10% of the period plus 0.0001, which is 0.0011 for a period of
      // 0.01; rows before the first bad step are dropped.
      if (!(std::fabs(step - period) <= period * 0.1 + 0.0001)) {
        drop_held(k, TrimReason::Invalid);
        return;
      }
    }
    period_ = period;
  }
  // The first row has no predecessor and gets step 0.
  for (std::size_t i = 0; i < held_.size(); ++i) accept(held_[i], i == 0 ? 0 : 1);
  last_ = held_.back();
  held_.clear();
  stage_ = Stage::Streaming;
}

void CsvDecoder::stream_row(Row& row) {
  uint64_t d = 1;
  if (has_count_) {
    // A count that does not advance, while time still does, is only an invalid row; otherwise the
    // file has reached stale sectors and decoding ends.
    if (row.count <= last_.count) {
      if (has_time_ && row.time >= last_.time) {
        bad_row(TrimReason::Invalid, row.bytes);
      } else {
        end_decoding(TrimReason::StaleSectors, 1, row.bytes);
      }
      return;
    }
    // d is the number of samples since the last row; d > 1 means a gap.
    d = row.count - last_.count;
  } else {
    // Without a count column, every row is taken as consecutive.
    row.count = last_.count + 1;
  }
  if (has_time_) {
    // For d = 3 and a period of 0.01, the step must be 0.03 ± 0.0031.
    const double expected = period_ * static_cast<double>(d);
    if (!(std::fabs((row.time - last_.time) - expected) <= expected * 0.1 + 0.0001)) {
      bad_row(TrimReason::Invalid, row.bytes);
      return;
    }
  }
  // The fast path applies to a consecutive row while nothing awaits confirmation.
  if (d == 1 && pending_.empty() && suspect_rows_ == 0) {
    accept(row, 1);
    last_ = row;
    return;
  }
  row.step = d;
  pending_.push_back(row);
  last_ = row;
  // run_ counts consecutive rows since the last gap; a gap restarts it at 1.
  run_ = d > 1 ? 1 : run_ + 1;
  // A run of eight, or a full buffer, confirms the held rows, and the suspects before them become
  // skipped.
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
    // The period is refined from the whole span since the builder's first row; this needs both
    // counts and times.
    const double period = (row.time - builder_.first_time()) / static_cast<double>(row.count - builder_.first_count());
    if (period > 0.0 && std::isfinite(period)) period_ = period;
  }
}

kinetrix::Result<Recording> CsvDecoder::finish() {
  if (stage_ == Stage::Ended) {
    // count_tail counts line feeds, so a final line without one is added here.
    if (any_byte_ && last_byte_ != '\n') ++tail_rows_;
  } else if (overlong_) {
    overlong_ = false;
    // No line feed follows, so the byte count gets no + 1.
    overlong_line(overlong_nul_, overlong_bytes_);
  } else if (!carry_.empty()) {
    std::string rest;
    rest.swap(carry_);
    line(rest.data(), rest.size(), rest.size());
  }
  if (stage_ == Stage::Failed) return kinetrix::Error{error_};
  // Only blank lines, or no bytes at all, were seen.
  if (stage_ == Stage::Layout) return kinetrix::Error{"the file is empty"};
  if (builder_.rows() == 0) {
    return kinetrix::Error{fmt::format("no valid data: none of the {} rows formed a run of 8 consecutive valid samples",
                             data_lines_)};
  }
  Trim tail{tail_rows_, tail_bytes_, end_reason_};
  if (!pending_.empty()) {
    tail.rows += pending_.size();
    for (const Row& r : pending_) tail.bytes += r.bytes;
    // Unconfirmed pending rows go into the tail; when decoding has ended, end_reason_ stands as
    // the tail's reason.
    if (stage_ != Stage::Ended) add_reason(tail.reason, TrimReason::Invalid);
  }
  tail.rows += suspect_rows_;
  tail.bytes += suspect_bytes_;
  if (stage_ != Stage::Ended) add_reason(tail.reason, suspect_reason_);
  summary_.tail = tail;
  return builder_.build(summary_);
}

}  // namespace sondrel
