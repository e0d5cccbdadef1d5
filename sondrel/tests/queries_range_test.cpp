// Range queries on generated data: time ranges to samples, series decimation,
// scatter sampling, statistics and percentiles, histogram layouts, the
// block-computed channels, and the GPS track lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "computed_channels.hpp"
#include "range_queries.hpp"
#include "statistics.hpp"
#include "track.hpp"

namespace sondrel {
namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

TEST(SampleRangeTest, MapsTimesToSamplesWithAMicrosampleOfTolerance) {
  struct Case {
    double t0, t1, rate;
    std::size_t rows, start, end;
  };
  const Case cases[] = {
      {0.1, 0.5, 1000, 1000, 100, 501},
      // A ten-millionth of a sample below a sample time still includes it...
      {0.1, 0.5 - 1e-10, 1000, 1000, 100, 501},
      {0.1 + 1e-10, 0.5, 1000, 1000, 100, 501},
      // ...while a microsecond (a thousandth of a sample here) does not.
      {0.1, 0.499999, 1000, 1000, 100, 500},
      {0.100001, 0.5, 1000, 1000, 101, 501},
      {0.5, 0.1, 1000, 1000, 0, 0},
      {std::nan(""), 1, 1000, 1000, 0, 0},
      {0, std::nan(""), 1000, 1000, 0, 0},
      {-5, 99, 1000, 1000, 0, 1000},
      {2, 3, 1000, 1000, 1000, 1000},
      {0, 1, 0, 1000, 0, 0},
      {0.25, 0.25, 1000, 1000, 250, 251},
  };
  for (const Case& c : cases) {
    const SampleRange r = sample_range(c.t0, c.t1, c.rate, c.rows);
    EXPECT_EQ(r.start, c.start) << c.t0 << ".." << c.t1;
    EXPECT_EQ(r.end, c.end) << c.t0 << ".." << c.t1;
  }
}

TEST(DecimationTest, PointBudgetAndEnds) {
  std::vector<float> y(1000);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = std::sin(static_cast<float>(i) * 0.05f);
  EXPECT_EQ(decimate_positions(y, 2), (std::vector<std::size_t>{0, 999}));
  EXPECT_EQ(decimate_positions(y, 1), (std::vector<std::size_t>{0}));
  EXPECT_TRUE(decimate_positions(y, 0).empty());
  EXPECT_EQ(decimate_positions(y, 1000).size(), 1000u);
  EXPECT_EQ(decimate_positions(y, 5000).size(), 1000u);
  const auto pos = decimate_positions(y, 100);
  ASSERT_EQ(pos.size(), 100u);
  EXPECT_TRUE(std::is_sorted(pos.begin(), pos.end()));
  EXPECT_EQ(pos.front(), 0u);
  EXPECT_EQ(pos.back(), 999u);
}

TEST(DecimationTest, KeepsTheExtremes) {
  std::vector<float> y(200000);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-1, 1);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = std::sin(static_cast<float>(i) * 0.001f) + 0.05f * noise(rng);
  y[12345] = 40;
  y[67890] = -35;
  y[150001] = 25;
  const auto pos = decimate_positions(y, 300);
  ASSERT_EQ(pos.size(), 300u);
  for (std::size_t spike : {12345u, 67890u, 150001u}) {
    EXPECT_TRUE(std::find(pos.begin(), pos.end(), spike) != pos.end()) << spike;
  }
}

TEST(DecimationTest, AllNaNTakesEachBucketsFirstSample) {
  const std::vector<float> y(50, kNaNf);
  const auto pos = decimate_positions(y, 6);
  // Buckets of 48 / 4 = 12 samples from position 1.
  EXPECT_EQ(pos, (std::vector<std::size_t>{0, 1, 13, 25, 37, 49}));
}

// Largest-triangle-three-buckets written as one plain pass, for comparison.
std::vector<std::size_t> plain_decimation(std::span<const float> y, std::size_t m) {
  const std::size_t n = y.size();
  std::vector<std::size_t> out{0};
  const uint64_t span = n - 2, buckets = m - 2;
  const auto edge = [&](uint64_t b) { return static_cast<std::size_t>(b * span / buckets) + 1; };
  for (uint64_t b = 0; b + 3 <= m; ++b) {
    const std::size_t lo = edge(b), hi = edge(b + 1);
    const std::size_t nlo = b == m - 3 ? n - 1 : hi, nhi = b == m - 3 ? n : edge(b + 2);
    double ax = 0, ay = 0;
    for (std::size_t k = nlo; k < nhi; ++k) {
      ax += static_cast<double>(k);
      ay += y[k];
    }
    ax /= static_cast<double>(nhi - nlo);
    ay /= static_cast<double>(nhi - nlo);
    const double px = static_cast<double>(out.back()), py = y[out.back()];
    std::size_t pick = lo;
    double best = -1;
    for (std::size_t k = lo; k < hi; ++k) {
      const double area =
          std::fabs((px - ax) * (static_cast<double>(y[k]) - py) - (ay - py) * (px - static_cast<double>(k)));
      if (area > best) {
        best = area;
        pick = k;
      }
    }
    out.push_back(pick);
  }
  out.push_back(n - 1);
  return out;
}

TEST(DecimationTest, PicksWhatOnePlainPassPicks) {
  // Few distinct values, so that equal areas are common, and some NaN.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> level(-3, 3);
  for (std::size_t n : {7u, 1000u, 12345u, 200000u}) {
    std::vector<float> y(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = i % 97 == 5 ? kNaNf : 0.25f * static_cast<float>(level(rng));
    for (std::size_t m : {3u, 4u, 6u, 101u, 2000u}) {
      if (m >= n) continue;
      EXPECT_EQ(decimate_positions(y, m), plain_decimation(y, m)) << n << " samples to " << m;
    }
  }
}

TEST(ScatterTest, EvenStride) {
  EXPECT_EQ(scatter_samples(SampleRange{20, 30}, 3), (std::vector<std::size_t>{20, 24, 28}));
  EXPECT_EQ(scatter_samples(SampleRange{0, 10}, 10).size(), 10u);
  EXPECT_EQ(scatter_samples(SampleRange{0, 10}, 100).size(), 10u);
  EXPECT_TRUE(scatter_samples(SampleRange{0, 10}, 0).empty());
  EXPECT_TRUE(scatter_samples(SampleRange{5, 5}, 10).empty());
}

// Percentile p by sorting, as a reference.
double sorted_percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const double pos = p / 100 * static_cast<double>(v.size() - 1);
  const auto k = static_cast<std::size_t>(pos);
  const double frac = pos - static_cast<double>(k);
  return frac == 0 ? v[k] : v[k] + frac * (v[k + 1] - v[k]);
}

TEST(StatisticsTest, AgreeWithADirectComputation) {
  std::mt19937 rng(11);
  std::normal_distribution<float> dist(3, 7);
  for (std::size_t n : {1u, 2u, 3u, 7u, 20u, 21u, 1001u, 54321u}) {
    std::vector<float> v;
    std::vector<double> finite;
    for (std::size_t i = 0; i < n; ++i) {
      const float x = dist(rng);
      v.push_back(x);
      finite.push_back(x);
      if (i % 5 == 0) v.push_back(kNaNf);
      if (i % 9 == 0) v.push_back(std::numeric_limits<float>::infinity());
    }
    const auto s = channel_statistics(v);
    ASSERT_TRUE(s.has_value());
    double sum = 0, sq = 0;
    for (double x : finite) {
      sum += x;
      sq += x * x;
    }
    const double mean = sum / static_cast<double>(n);
    double dev = 0;
    for (double x : finite) dev += (x - mean) * (x - mean);
    EXPECT_EQ(s->count, n);
    EXPECT_EQ(s->min, *std::min_element(finite.begin(), finite.end()));
    EXPECT_EQ(s->max, *std::max_element(finite.begin(), finite.end()));
    EXPECT_NEAR(s->mean, mean, 1e-12 * (1 + std::fabs(mean)));
    EXPECT_NEAR(s->std, std::sqrt(dev / static_cast<double>(n)), 1e-9);
    EXPECT_NEAR(s->rms, std::sqrt(sq / static_cast<double>(n)), 1e-9);
    EXPECT_DOUBLE_EQ(s->p5, sorted_percentile(finite, 5)) << n;
    EXPECT_DOUBLE_EQ(s->median, sorted_percentile(finite, 50)) << n;
    EXPECT_DOUBLE_EQ(s->p95, sorted_percentile(finite, 95)) << n;
  }
}

TEST(StatisticsTest, SmallCasesAndNoFiniteValues) {
  const std::vector<float> four = {4, 2, 3, 1};
  const auto s = channel_statistics(four);
  ASSERT_TRUE(s.has_value());
  EXPECT_DOUBLE_EQ(s->p5, 1.15);
  EXPECT_DOUBLE_EQ(s->median, 2.5);
  EXPECT_DOUBLE_EQ(s->p95, 3.85);
  const std::vector<float> none = {kNaNf, kNaNf, std::numeric_limits<float>::infinity()};
  EXPECT_FALSE(channel_statistics(none).has_value());
  EXPECT_FALSE(channel_statistics({}).has_value());
}

TEST(HistogramTest, Layouts) {
  struct Case {
    bool fixed;
    double lo, hi;
    std::size_t bins;
    double want_lo, want_hi;
    std::size_t want_bins;
  };
  const Case cases[] = {
      {true, 0, 100, 40, 0, 100, 40},        // step 2.5
      {true, 0, 100, 7, 0, 100, 5},          // step 20
      {true, 0, 100, 3, 0, 100, 4},          // step 25
      {true, 0.1, 0.2, 3, 0.1, 0.2, 4},      // step 0.025
      {true, 0, 1.0 / 3, 3, 0, 1.0 / 3, 3},  // no nice step divides: as asked
      {true, 0, 1, 20000, 0, 1, 10000},      // capped
      {false, 3, 3, 20, 2.5, 3.5, 20},       // step 0.05 around a single value
      {false, 0.3, 9.7, 10, 0, 10, 10},      // step 1
      {false, -12.3, 47.9, 30, -14, 48, 31},  // step 2
  };
  for (const Case& c : cases) {
    const HistogramLayout h = c.fixed ? fixed_histogram(c.lo, c.hi, c.bins) : auto_histogram(c.lo, c.hi, c.bins);
    EXPECT_DOUBLE_EQ(h.lo, c.want_lo) << c.lo << ".." << c.hi << " / " << c.bins;
    EXPECT_DOUBLE_EQ(h.hi, c.want_hi) << c.lo << ".." << c.hi << " / " << c.bins;
    EXPECT_EQ(h.bins, c.want_bins) << c.lo << ".." << c.hi << " / " << c.bins;
  }
  EXPECT_EQ(auto_histogram(std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 10)
                .bins,
            0u);
}

TEST(HistogramTest, FractionsCountEdgesAndDivideByAllFiniteValues) {
  const HistogramLayout h{0, 10, 10};
  const auto edges = histogram_edges(h);
  ASSERT_EQ(edges.size(), 11u);
  EXPECT_EQ(edges.back(), 10);
  // 0.3 lands in the third bin only because 0.1 × 3 rounds below 0.3.
  const std::vector<float> v = {0, 0.5f, 1, 9.99f, 10, -1, 11, kNaNf};
  const auto f = histogram_fractions(v, h, edges);
  ASSERT_EQ(f.size(), 10u);
  const double n = 7;  // finite values, those outside the span included
  EXPECT_DOUBLE_EQ(f[0], 2 / n);
  EXPECT_DOUBLE_EQ(f[1], 1 / n);
  EXPECT_DOUBLE_EQ(f[9], 2 / n);  // the top edge belongs to the last bin
  EXPECT_TRUE(histogram_edges(HistogramLayout{1, 1, 10}).empty());
}

std::vector<float> computed(ComputedChannel::Kind kind, std::span<const int16_t> col, double scale, double rate) {
  std::vector<float> out(col.size());
  ComputedChannel(kind, col, scale, rate).read(0, col.size(), out.data());
  return out;
}

TEST(BlockChannelTest, HarshnessIsTheRmsOfWhatLiesAboveFifteenHertz) {
  const double rate = 1000;
  std::vector<int16_t> col(300000);
  for (std::size_t i = 0; i < col.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    // A slow 1 Hz swing (kept by the filter) plus 60 Hz vibration of 3000.
    col[i] = static_cast<int16_t>(std::lround(5000 * std::sin(2 * std::numbers::pi * t) +
                                              3000 * std::sin(2 * std::numbers::pi * 60 * t)));
  }
  const std::vector<float> out = computed(ComputedChannel::Kind::Harshness, col, 1.0, rate);
  // Inside the first chunk, at its end and the next one's start, and at the
  // column's end.
  for (std::size_t i : {2000u, 131071u, 131072u, 200000u, 298000u}) {
    EXPECT_NEAR(out[i], 3000 / std::sqrt(2.0), 3000 * 0.01) << i;
  }
  const std::vector<int16_t> flat(5000, 981);
  for (float v : computed(ComputedChannel::Kind::Harshness, flat, 1.0 / 981, rate)) ASSERT_NEAR(v, 0, 1e-6);
  // Too short for the filter, or a rate the filter cannot have: NaN, not a
  // failure.
  const std::vector<int16_t> tiny(10, 1);
  EXPECT_TRUE(std::isnan(computed(ComputedChannel::Kind::Harshness, tiny, 1.0, rate)[0]));
  EXPECT_TRUE(std::isnan(computed(ComputedChannel::Kind::ChassisG, tiny, 1.0, 5.0)[0]));
  // An absurd rate cuts the window and padding to the column, without
  // overflowing them.
  const auto head = std::span<const int16_t>(col).first(1000);
  computed(ComputedChannel::Kind::Harshness, head, 1.0, 1e30);
  computed(ComputedChannel::Kind::ChassisG, head, 1.0, 1e30);
}

TEST(BlockChannelTest, ChassisGFollowsSlowMotion) {
  const double rate = 500;
  std::vector<int16_t> col(300000);
  for (std::size_t i = 0; i < col.size(); ++i) {
    col[i] = static_cast<int16_t>(std::lround(981 * std::sin(2 * std::numbers::pi * 0.2 * static_cast<double>(i) / rate)));
  }
  const std::vector<float> out = computed(ComputedChannel::Kind::ChassisG, col, 1.0 / 981, rate);
  for (std::size_t i : {5000u, 131071u, 131072u, 290000u}) {
    EXPECT_NEAR(out[i], std::sin(2 * std::numbers::pi * 0.2 * static_cast<double>(i) / rate), 2e-3) << i;
  }
}

TEST(BlockChannelTest, ChunksPiecesAndGathersGiveWhatTheWholeColumnWould) {
  // Vibration with bumps, at 2 kHz, longer than two chunks. The reference
  // filters the whole column at once; the channels filter a chunk at a time
  // with their warm-up, so that they may differ from it only past float
  // precision.
  const double rate = 2000;
  const double scale = 1.0 / 981;
  std::vector<int16_t> col(300000);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 300);
  for (std::size_t i = 0; i < col.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    col[i] = static_cast<int16_t>(std::lround(981 + 400 * std::sin(2 * std::numbers::pi * 0.7 * t) + noise(rng)));
  }
  std::vector<double> x(col.begin(), col.end());
  for (double& v : x) v *= scale;
  auto whole_lowpass = [&](double cutoff) { return zero_phase_filter(butterworth_lowpass_hz(5, cutoff, rate).value(), x).value(); };
  const std::vector<double> slow = whole_lowpass(3);
  const std::vector<double> smooth = whole_lowpass(15);
  const std::size_t h = 250;
  std::vector<double> harsh(col.size());
  for (std::size_t i = 0; i < col.size(); ++i) {
    double sum = 0;
    const std::size_t lo = i > h ? i - h : 0, hi = std::min(i + h + 1, col.size());
    for (std::size_t j = lo; j < hi; ++j) sum += (x[j] - smooth[j]) * (x[j] - smooth[j]);
    harsh[i] = std::sqrt(sum / static_cast<double>(hi - lo));
  }
  const std::pair<ComputedChannel::Kind, const std::vector<double>*> kinds[] = {
      {ComputedChannel::Kind::ChassisG, &slow}, {ComputedChannel::Kind::Harshness, &harsh}};
  for (const auto& [kind, want] : kinds) {
    auto near = [&, want = want](float got, std::size_t i) {
      return std::fabs(got - (*want)[i]) <= 2e-7 * std::max(1.0, std::fabs((*want)[i]));
    };
    const std::vector<float> one = computed(kind, col, scale, rate);
    // Contiguous reads of odd lengths, the second far from the chunk size.
    std::vector<float> pieces(col.size());
    ComputedChannel ch(kind, col, scale, rate);
    for (std::size_t a = 0, len = 777; a < col.size(); a += len, len = len * 3 + 1) {
      const std::size_t b = std::min(a + len, col.size());
      ch.read(a, b, pieces.data() + a);
    }
    // Indices close together, then far apart.
    std::vector<std::size_t> idx;
    for (std::size_t i = 100; i < 150000; i += 97) idx.push_back(i);
    for (std::size_t i = 150000; i < col.size(); i += 40000) idx.push_back(i);
    std::vector<float> gathered(idx.size());
    ComputedChannel(kind, col, scale, rate).gather(idx, gathered.data());
    for (std::size_t i = 0; i < col.size(); ++i) {
      ASSERT_TRUE(near(one[i], i)) << i << ": " << one[i] << " vs " << (*want)[i];
      ASSERT_TRUE(near(pieces[i], i)) << i << ": " << pieces[i] << " vs " << (*want)[i];
    }
    for (std::size_t q = 0; q < idx.size(); ++q) ASSERT_TRUE(near(gathered[q], idx[q])) << idx[q];
  }
}

GpsFix fix(double lat, double lon, uint32_t row, float knots = 10) { return GpsFix{lon, lat, row, knots}; }

TEST(TrackTest, PositionsSmoothingAndDistance) {
  const double rate = 100;
  // Heading north at about 11 m per fix; one invalid fix and one repeat.
  std::vector<GpsFix> fixes = {fix(0, 0, 0), fix(47.0, 8.0, 50)};
  for (uint32_t k = 1; k <= 10; ++k) fixes.push_back(fix(47.0 + 1e-4 * k, 8.0, 50 + 100 * k));
  fixes.push_back(fix(47.0 + 1e-3, 8.0, 1200));  // repeat of the previous position
  const auto track = build_track(fixes, rate, 1300);
  ASSERT_TRUE(track.has_value());
  ASSERT_EQ(track->points.size(), 11u);
  // At the ends the window shrinks to the point itself.
  EXPECT_DOUBLE_EQ(track->points.front().latitude, 47.0);
  EXPECT_DOUBLE_EQ(track->points.back().latitude, 47.001);
  EXPECT_NEAR(track->points.back().distance, haversine_m(47.0, 8.0, 47.001, 8.0), 1e-6);
  EXPECT_NEAR(haversine_m(47.0, 8.0, 47.001, 8.0), 111.195, 0.01);
  const auto dist = distance_channel(*track);
  ASSERT_EQ(dist.size(), 1300u);
  EXPECT_EQ(dist[0], 0);
  EXPECT_EQ(dist[49], 0);
  EXPECT_FLOAT_EQ(dist[1299], static_cast<float>(track->points.back().distance));
  EXPECT_TRUE(std::is_sorted(dist.begin(), dist.end()));

  // position_at: nothing before the first position or past the end.
  EXPECT_TRUE(position_at(&*track, 0.2).empty());
  EXPECT_TRUE(position_at(&*track, 13.5).empty());
  EXPECT_TRUE(position_at(nullptr, 1).empty());
  const auto last = position_at(&*track, 12.9);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_DOUBLE_EQ(last[0], track->points.back().latitude);
  const auto mid = position_at(&*track, 5.5 + 0.5);  // halfway between two fixes
  ASSERT_EQ(mid.size(), 2u);
  EXPECT_NEAR(mid[0], (track->points[5].latitude + track->points[6].latitude) / 2, 1e-12);

  // Slow fixes add no distance.
  std::vector<GpsFix> slow = {fix(47.0, 8.0, 0, 0.5f), fix(47.001, 8.0, 100, 0.5f)};
  const auto still = build_track(slow, rate, 200);
  ASSERT_TRUE(still.has_value());
  EXPECT_EQ(still->points.back().distance, 0);
  EXPECT_TRUE(distance_channel(*still).empty());
  EXPECT_FALSE(build_track({fix(47, 8, 0)}, rate, 100).has_value());
}

TEST(TrackTest, TimeNearPrefersThePassClosestInTime) {
  const double rate = 10;
  const double m = 1 / 111195.08023353292;  // degrees of latitude per metre
  // Out along a line 10 m east of the query point, back along one 12 m
  // east, and a third pass 20 m west; points 50 m apart, 1 s apart.
  std::vector<GpsFix> fixes;
  uint32_t row = 0;
  const double lon0 = 8.0, east = 1 / (111195.08023353292 * std::cos(47.0 * std::numbers::pi / 180));
  auto leg = [&](double offset_m, int from, int to) {
    const int step = from < to ? 1 : -1;
    for (int k = from; k != to + step; k += step) {
      fixes.push_back(fix(47.0 + k * 50 * m, lon0 + offset_m * east, row));
      row += 10;
    }
  };
  leg(10, -4, 4);
  leg(12, 4, -4);
  leg(-20, -4, 4);
  const auto track = build_track(fixes, rate, row + 10);
  ASSERT_TRUE(track.has_value());
  // Times of the passes: the first at 4 s, the second at 13 s, the third at 22 s.
  auto hit = time_near(&*track, 47.0, lon0, 14);
  ASSERT_EQ(hit.size(), 2u);
  EXPECT_NEAR(hit[0], 13, 0.05);
  EXPECT_NEAR(hit[1], 12, 0.05);
  hit = time_near(&*track, 47.0, lon0, 0);
  ASSERT_EQ(hit.size(), 2u);
  EXPECT_NEAR(hit[0], 4, 0.05);
  EXPECT_NEAR(hit[1], 10, 0.05);
  // The 20 m pass is never chosen while one 10 m away exists.
  hit = time_near(&*track, 47.0, lon0, 30);
  ASSERT_EQ(hit.size(), 2u);
  EXPECT_NEAR(hit[0], 13, 0.05);
  EXPECT_TRUE(time_near(&*track, 48.0, lon0, 0).empty());
  EXPECT_TRUE(time_near(&*track, std::nan(""), lon0, 0).empty());
}

}  // namespace
}  // namespace sondrel
