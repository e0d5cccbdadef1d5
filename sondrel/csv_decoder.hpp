// Decoder of logger CSV: "v5" (a header line names the columns) and "legacy"
// (33 columns in a fixed order, no header). Lines are cut in place; only one
// partial line (at most 4096 bytes) is carried between chunks. Bad rows,
// stale sectors and padding are counted into the report, never errors.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <kinetrix/result.hpp>

#include "recording.hpp"
#include "recording_builder.hpp"

namespace sondrel {

// How a field is parsed.
enum class FieldKind : uint8_t { Skip, Count, Time, Longitude, Latitude, Speed, Flag, Micros, U16, Imu };

struct CsvColumn {
  FieldKind kind = FieldKind::Skip;
  uint8_t index = 0;  // U16: 0 front, 1 rear, 2 brake 1, 3 brake 2; Imu: IMU index
};

// Runs of NUL bytes in a line: whether there is one, the longest, and the one
// still open at the end of what was scanned.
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

class CsvDecoder {
 public:
  CsvDecoder(int adc_bits, double fallback_rate_hz);

  // Answers false once a decode error is stored.
  bool push(const uint8_t* bytes, std::size_t size);
  // Ends the stream. Call once.
  kinetrix::Result<Recording> finish();

 private:
  enum class Stage { Layout, Head, Streaming, Ended, Failed };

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

  const char* take_segment(const char* p, const char* end);
  void line(const char* p, std::size_t len, std::size_t bytes);
  void overlong_line(const NulStats& nul, std::size_t bytes);
  void start_overlong(const char* p, std::size_t n);
  bool overlong_reached_padding();
  void layout_line(std::string_view text, std::size_t bytes);
  void legacy_layout(std::string_view text, std::size_t fields, std::size_t bytes);
  void v5_layout(std::string_view text, std::size_t fields);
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
  std::vector<CsvColumn> columns_;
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

}  // namespace sondrel
