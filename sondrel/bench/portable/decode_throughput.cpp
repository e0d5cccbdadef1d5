// Decode throughput of a 10-minute 2 kHz recording (v5 with two IMUs and GPS,
// legacy, BYB), pushed in 64 KiB chunks. Prints MB/s, rows/s and the bytes the
// decoded recording holds per row.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "decode.hpp"
#include "fixtures.hpp"

namespace {

// Times decoding of three generated fixture recordings: main builds each byte string once and
// hands it to run, which decodes it kRuns times with a fresh Decoder and prints one line per
// format. A failed decode prints its error and skips that format's timing line.
constexpr std::size_t kRows = 10 * 60 * 2000;
constexpr std::size_t kChunk = 64 * 1024;
constexpr int kRuns = 5;

void run(const char* name, const std::string& bytes) {
  std::vector<double> seconds;
  std::size_t rows = 0, memory = 0;
  for (int k = 0; k < kRuns; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    sondrel::Decoder d(12, 2000);
    // The last chunk is only the remainder, e.g. 100000 bytes go in as 65536 then 34464.
    for (std::size_t pos = 0; pos < bytes.size(); pos += kChunk) {
      d.push(reinterpret_cast<const uint8_t*>(bytes.data()) + pos, std::min(kChunk, bytes.size() - pos));
    }
    auto rec = d.finish();
    // The timed span covers decoder construction, pushing and finish, but not building the fixture
    // bytes.
    const auto t1 = std::chrono::steady_clock::now();
    if (!rec) {
      std::printf("%s: decode failed: %s\n", name, rec.error().c_str());
      return;
    }
    rows = rec.value().rows;
    memory = rec.value().memory_bytes();
    seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
  }
  // With kRuns at 5, the median is seconds[2], the third fastest run; throughputs use the fastest.
  std::sort(seconds.begin(), seconds.end());
  const double best = seconds.front(), median = seconds[seconds.size() / 2];
  std::printf("%-28s %7.1f MB  %8.1f MB/s (median %7.1f)  %6.2f M rows/s  %5.1f bytes/row\n", name,
              static_cast<double>(bytes.size()) / 1e6, static_cast<double>(bytes.size()) / 1e6 / best,
              static_cast<double>(bytes.size()) / 1e6 / median, static_cast<double>(rows) / 1e6 / best,
              static_cast<double>(memory) / static_cast<double>(rows));
}

}  // namespace

int main() {
  namespace fx = sondrel::fixtures;
  fx::CsvOptions v5;
  v5.rows = kRows;
  v5.rate_hz = 2000;
  v5.imus = {fx::kImuFrame, fx::kImuBar};
  run("v5, 2 IMUs + GPS", fx::csv(v5).bytes);

  fx::CsvOptions legacy;
  legacy.legacy = true;
  legacy.rows = kRows;
  legacy.rate_hz = 2000;
  run("legacy, 4 IMUs + GPS", fx::csv(legacy).bytes);

  fx::BybOptions byb;
  byb.records = kRows;
  byb.rate = "2000";
  run("BYB", fx::byb(byb).bytes);
  return 0;
}
