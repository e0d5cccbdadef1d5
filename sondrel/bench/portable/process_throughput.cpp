// Processing throughput of a 10-minute and a 1-hour 2 kHz recording with both
// travel sensors, two IMUs (frame and bar) and 10 Hz GPS, once from a logger
// that asks for levelling (the frame IMU is rotated) and once fixed-mount,
// through a table sensor map and a leverage-curve shock map. Prints
// milliseconds per million rows and the bytes the session holds per row after
// processing (decoded columns plus processed channels).
//
// Where the time goes (perf natively; node --cpu-prof on a build linked with
// --profiling-funcs for WebAssembly). Of the engine's share of a levelled
// 10-minute run natively, on a busy machine:
// - The three end channels, about a third: travel and velocity written as
//   floats with the stroke classes in one pass per end (15 %), the stroke
//   search with its extremum and peak-speed scans (8 %), and the rear travel
//   through the sensor and shock maps (11 %, interpolation with a moving
//   hint).
// - Levelling the frame IMU: the rotation, 13 % natively and about 40 % of a
//   levelled run in WebAssembly (levelling alone there: 150 ms per million
//   rows before, 118 after, on a machine with a load of 20). A row's six
//   16-bit samples go through the 3 x 3 matrix and are rounded back to 16
//   bits. The rounding runs without branches where the matrix keeps every
//   sample below 2^30 (any rotation does): round in 32 bits, saturate after.
//   GCC still cannot vectorise the loop (16-bit to double conversions with
//   SSE2), and in WebAssembly each float-to-integer conversion keeps its
//   range check (saturating conversions, -mnontrapping-fptoint, measured no
//   clear gain under load). The stationary blocks' column sums, a few per
//   cent.
// - The zero-phase filter of the two travel columns, 13 %.
// - Zeroing and faulting in new columns (std::vector), about 14 %; the count
//   normalisation and the smallest filtered travel, a few per cent.
// The passes that are left each need what an earlier one finished: the
// filtered column before its smallest value, an end's zero before its
// travel is written. The WebAssembly goal of 50 ms per million rows is below
// what the fixed-mount run alone takes (75 to 100 on a quiet machine), so it
// is not met without changing what processing computes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "process.hpp"

namespace {

constexpr double kRate = 2000;
constexpr int kRuns = 3;

const char* kSettings = "{}";
const char* kMaps =
    R"({"sensor":{"kind":"table","sensor":[0,5,10,15,20,25,30,35,40,45,50,55,60,65,70,75],)"
    R"("wheel":[0,16,31,46,60,74,87,100,112,124,135,146,156,166,175,184]},)"
    R"("shock":{"kind":"leverageCurve","travel":[0,10,20,30,40,50,60],"leverage":[3.2,3.1,3,2.9,2.8,2.7,2.6]}})";

sondrel::Recording recording(std::size_t rows, bool level) {
  namespace fx = sondrel::fixtures;
  sondrel::Recording rec;
  rec.rate_hz = kRate;
  rec.rows = rows;
  rec.report.adc_bits.used = 12;
  rec.report.device = sondrel::DeviceParams{false, level};
  rec.front_disp.emplace(rows);
  rec.rear_disp.emplace(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    (*rec.front_disp)[i] = fx::travel(0, i);
    (*rec.rear_disp)[i] = fx::travel(1, i);
  }
  // Frame (IMU order 6..11): gravity on z with a slight tilt and the generated
  // signal on top, so that levelling finds it; bar (18..23) as generated.
  for (int group : {1, 3}) {
    for (int k = 0; k < 6; ++k) {
      sondrel::ImuColumn c;
      c.index = group * 6 + k;
      c.samples.resize(rows);
      const int base = group == 1 && k < 3 ? (k == 2 ? 975 : 40 - 70 * k) : 0;
      const int divisor = group == 1 ? (k < 3 ? 20 : 100) : 1;
      for (std::size_t i = 0; i < rows; ++i) {
        c.samples[i] = static_cast<int16_t>(base + fx::imu(c.index, i) / divisor);
      }
      rec.imu.push_back(std::move(c));
    }
  }
  // 10 Hz GPS, standing still for the first minute.
  for (std::size_t i = 0; i < rows; i += 200) {
    const double knots = i < 60 * 2000 ? 0.0 : fx::speed_centiknots(i) * 0.01;
    rec.gps.push_back(sondrel::GpsFix{fx::longitude_e7(i) * 1e-7, fx::latitude_e7(i) * 1e-7,
                                      static_cast<uint32_t>(i), static_cast<float>(knots)});
  }
  return rec;
}

void run(const char* name, std::size_t rows, bool level) {
  const sondrel::Recording rec = recording(rows, level);
  std::vector<double> seconds;
  std::size_t memory = 0;
  std::size_t strokes = 0;
  bool levelled = false;
  // Two runs before timing: the first one grows the WebAssembly heap, and the
  // engine's code may still be running in its first, unoptimised compilation.
  for (int k = -2; k < kRuns; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    auto plan = sondrel::plan_process(rec, kSettings, kMaps);
    if (!plan) {
      std::printf("%s: %s\n", name, plan.error().c_str());
      return;
    }
    auto processed = sondrel::run_process(rec, std::move(plan).value());
    const auto t1 = std::chrono::steady_clock::now();
    if (!processed) {
      std::printf("%s: %s\n", name, processed.error().c_str());
      return;
    }
    if (k >= 0) seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
    memory = rec.memory_bytes() + processed.value().memory_bytes();
    strokes = processed.value().rear->strokes.size();
    levelled = processed.value().imu_level.kind == sondrel::ImuLevel::Kind::Applied;
  }
  std::sort(seconds.begin(), seconds.end());
  const double mrows = static_cast<double>(rows) / 1e6;
  std::printf("%-34s %6.2f M rows  %7.1f ms/M rows (median %7.1f)  %5.1f bytes/row  (%zu rear strokes, frame IMU %s)\n", name,
              mrows, seconds.front() * 1e3 / mrows, seconds[seconds.size() / 2] * 1e3 / mrows,
              static_cast<double>(memory) / static_cast<double>(rows), strokes, levelled ? "levelled" : "not levelled");
}

}  // namespace

int main() {
  // WebAssembly engines first run the code from a quick baseline compilation
  // and switch to optimised code only after some calls; warm up on one minute.
  {
    const sondrel::Recording warm = recording(60 * 2000, true);
    for (int k = 0; k < 20; ++k) {
      auto plan = sondrel::plan_process(warm, kSettings, kMaps);
      if (plan) (void)sondrel::run_process(warm, std::move(plan).value());
    }
  }
  run("process, 10 min at 2 kHz, 2 IMUs", 10 * 60 * 2000, true);
  run("process, 1 hour at 2 kHz, 2 IMUs", 60 * 60 * 2000, true);
  // A fixed-mount logger (every CSV recording): no levelling.
  run("process, 10 min, fixed mount", 10 * 60 * 2000, false);
  run("process, 1 hour, fixed mount", 60 * 60 * 2000, false);
  return 0;
}
