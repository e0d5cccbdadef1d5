// Range queries over ten minutes of a processed 2 kHz recording (1.2 million
// rows): both travel sensors, brakes, frame and bar IMUs and 10 Hz GPS. Each
// query covers the whole recording; prints milliseconds per call and per
// million samples.
//
// Where a computed channel's series goes (perf natively on the channel read
// alone; the same split in WebAssembly, on a machine with a load of 20):
// - Every series of 1.2 million samples is picked down to 2000 points by the
//   largest-triangle search: the stored front_filtered series is that alone,
//   4-5 ms per million natively, 6-7 in WebAssembly.
// - Chassis g (lat_g, long_g) adds the two passes of the order-5 zero-phase
//   filter and nothing else: natively 96 % of the read is the forward pass
//   from the 16-bit column and the backward pass into floats (14-15 ms per
//   million under that load), 15-16 in WebAssembly. Each chunk's backward
//   pass starts 5 s past its end, 8 % more backward samples. The buffers
//   grow without being zeroed first (a tenth of the read natively before).
// - Harshness filters alike (its warm-up is 1 s) and then forms the squared
//   residual and the running ±0.125 s mean with a square root per sample: a
//   third of the read, about 10 ms per million in both builds. The running
//   sum is one chain of dependent additions (add the leading square, drop the
//   trailing one) and the division and square root per sample stay, or the
//   values would change in their last bits.
// The goal of 10 ms per million samples for these series is below the filter
// passes plus the point picking that every such series needs (together 20
// or more in WebAssembly under load, 11 to 16 on a quiet machine), so it is
// not met without computing the channels differently.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "process.hpp"
#include "range_queries.hpp"
#include "session.hpp"
#include "suspension_analysis.hpp"
#include "track.hpp"

namespace {

using sondrel::Session;

constexpr double kRate = 2000;
constexpr std::size_t kRows = 10 * 60 * 2000;

struct Lcg {
  std::uint64_t s = 12345;
  double next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5;
  }
};

Session make_session() {
  Session session;
  sondrel::Recording& rec = session.recording;
  rec.rate_hz = kRate;
  rec.rows = kRows;
  rec.report.adc_bits.used = 12;
  std::vector<uint16_t> front(kRows), rear(kRows), b1(kRows), b2(kRows);
  Lcg rng;
  const double tau = 2 * std::numbers::pi;
  for (std::size_t i = 0; i < kRows; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double bump = std::max(0.0, std::sin(tau * 1.3 * t)) * std::max(0.0, std::sin(tau * 0.05 * t));
    const double f = 0.3 + 0.55 * bump + 0.05 * std::sin(tau * 7 * t) + 0.01 * rng.next();
    const double r = 0.3 + 0.5 * bump + 0.04 * std::sin(tau * 5 * t) + 0.01 * rng.next();
    front[i] = static_cast<uint16_t>(std::clamp(4095 * (1 - f), 0.0, 4095.0));
    rear[i] = static_cast<uint16_t>(std::clamp(4095 * (1 - r), 0.0, 4095.0));
    const bool braking = std::fmod(t, 20) < 1.5;
    b1[i] = braking ? 1000 : 4000;
    b2[i] = braking && std::fmod(t, 40) < 20 ? 1000 : 4000;
  }
  rec.front_disp = std::move(front);
  rec.rear_disp = std::move(rear);
  rec.brake_1 = std::move(b1);
  rec.brake_2 = std::move(b2);
  for (const char* key : {"acc_frame_x", "acc_frame_y", "acc_frame_z", "gyro_frame_x", "gyro_frame_y",
                          "gyro_frame_z", "acc_bar_x", "acc_bar_y", "acc_bar_z", "gyro_bar_x", "gyro_bar_y",
                          "gyro_bar_z"}) {
    sondrel::ImuColumn col;
    col.index = sondrel::slot_for_key(key) - sondrel::kSlotImuFirst;
    col.samples.resize(kRows);
    const bool z = std::string(key).ends_with("_z") && std::string(key).starts_with("acc");
    for (std::size_t i = 0; i < kRows; ++i) {
      const double t = static_cast<double>(i) / kRate;
      col.samples[i] = static_cast<int16_t>(std::lround((z ? 981 : 0) + 300 * std::sin(tau * 11 * t + col.index) +
                                                        200 * std::sin(tau * 37 * t) + 100 * rng.next()));
    }
    rec.imu.push_back(std::move(col));
  }
  std::sort(rec.imu.begin(), rec.imu.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  for (std::size_t i = 0; i < kRows; i += 200) {
    const double t = static_cast<double>(i) / kRate;
    rec.gps.push_back(sondrel::GpsFix{8.0 + 0.002 * std::sin(t / 100), 47.0 + 0.002 * std::cos(t / 100),
                                      static_cast<uint32_t>(i), static_cast<float>(10 + 5 * std::sin(t / 30))});
  }
  session.track = sondrel::build_track(rec.gps, rec.rate_hz, rec.rows);
  if (session.track) session.distance = sondrel::distance_channel(*session.track);
  auto plan = sondrel::plan_process(
      rec, "{}", R"({"sensor":{"kind":"scalar","leverage":2.8},"shock":{"kind":"scalar","leverage":2.8}})");
  if (!plan) {
    std::fprintf(stderr, "plan: %s\n", plan.error().c_str());
    return session;
  }
  auto processed = sondrel::run_process(rec, std::move(plan).value());
  if (!processed) {
    std::fprintf(stderr, "process: %s\n", processed.error().c_str());
    return session;
  }
  session.processed = std::move(processed).value();
  return session;
}

template <typename F>
double best_ms(int runs, F&& run) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

std::size_t sink = 0;

void report(const char* name, double ms, double samples) {
  std::printf("%-40s %9.2f ms   %8.2f ms per million samples\n", name, ms, ms / (samples / 1e6));
}

}  // namespace

int main() {
  const Session s = make_session();
  if (!s.processed) return 1;
  const double t1 = static_cast<double>(kRows) / kRate;
  const double n = static_cast<double>(kRows);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::printf("range queries over %zu rows at %.0f Hz (10 minutes)\n", kRows, kRate);
  report("series front_filtered, 2000 points",
         best_ms(5, [&] { sink += sondrel::series_query(s, "front_filtered", 0, t1, 2000, "time").size(); }), n);
  report("series front_filtered by distance",
         best_ms(5, [&] { sink += sondrel::series_query(s, "front_filtered", 0, t1, 2000, "distance").size(); }), n);
  report("series gps_speed, 2000 points",
         best_ms(5, [&] { sink += sondrel::series_query(s, "gps_speed", 0, t1, 2000, "time").size(); }), n);
  for (const char* key : {"harsh_bar", "harsh_frame", "lat_g", "long_g"}) {
    const std::string name = std::string("series ") + key + ", 2000 points";
    report(name.c_str(), best_ms(5, [&] { sink += sondrel::series_query(s, key, 0, t1, 2000, "time").size(); }), n);
  }
  report("scatter front_filtered/front_speed 5000",
         best_ms(5, [&] { sink += sondrel::scatter_query(s, "front_filtered", "front_speed", 0, t1, 5000).size(); }),
         n);
  report("scatter harsh_frame/long_g 5000",
         best_ms(3, [&] { sink += sondrel::scatter_query(s, "harsh_frame", "long_g", 0, t1, 5000).size(); }), n);
  report("channel_stats front_filtered",
         best_ms(5, [&] { sink += sondrel::channel_stats_query(s, R"(["front_filtered"])", 0, t1).size(); }), n);
  report("channel_stats 3 keys",
         best_ms(5, [&] {
           sink += sondrel::channel_stats_query(s, R"(["front_filtered","rear_speed","acc_frame_z"])", 0, t1).size();
         }),
         3 * n);
  report("channel_histogram front_speed auto 100",
         best_ms(5, [&] {
           sink += sondrel::channel_histogram_query(s, R"(["front_speed"])", 0, t1, 100, nan, nan).size();
         }),
         n);
  report("channel_histogram 2 keys fixed 0..200",
         best_ms(5, [&] {
           sink +=
               sondrel::channel_histogram_query(s, R"(["front_filtered","rear_filtered"])", 0, t1, 40, 0, 200).size();
         }),
         2 * n);
  report("spectrum acc_frame_z (per channel)",
         best_ms(3, [&] { sink += sondrel::spectrum_query(s, R"(["acc_frame_z"])", 0, t1, 200).size(); }), n);
  report("transmissibility acc_bar_z/acc_frame_z",
         best_ms(3, [&] {
           sink += sondrel::transmissibility_query(s, R"([{"output":"acc_bar_z","input":"acc_frame_z"}])", 0, t1, 200)
                       .size();
         }),
         n);
  report("analysis", best_ms(3, [&] { sink += sondrel::analysis_query(s, 0, t1).size(); }), n);
  const double lookups = best_ms(3, [&] {
    for (int k = 0; k < 1000; ++k) {
      const double t = t1 * k / 1000;
      sink += sondrel::position_at(&*s.track, t).size();
      sink += sondrel::time_near(&*s.track, 47.0, 8.002, t).size();
    }
  });
  std::printf("%-40s %9.4f ms per pair\n", "position_at + time_near", lookups / 1000);
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
