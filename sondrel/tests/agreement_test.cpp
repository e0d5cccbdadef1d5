// One generated recording, decoded, processed and queried through the exported
// functions; every answer is kept as a file under fixtures/answers so that the
// WebAssembly build can be checked against the same answers
// (web/logger/engine/agreement.test.ts).
//
// After a deliberate change of the answers or of the recording, rewrite the
// files with
//   SONDREL_WRITE_ANSWERS=1 sondrel_tests --gtest_filter='Agreement.*'
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "sondrel.hpp"

namespace sondrel {
namespace {

using nlohmann::json;

std::string fixture_path(const std::string& name) {
  return std::string(KINETRIX_SOURCE_DIR) + "/sondrel/tests/fixtures/" + name;
}

std::string read_fixture(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << fixture_path(name);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_fixture(const std::string& name, const std::string& text) {
  std::ofstream(fixture_path(name), std::ios::binary) << text;
}

// The recording the manifest's generator options describe.
std::string generated_recording(const json& options) {
  fixtures::CsvOptions o;
  o.rows = options.at("rows").get<std::size_t>();
  o.rate_hz = options.at("rateHz").get<double>();
  o.first_sample = options.at("firstSample").get<uint64_t>();
  o.seed = options.at("seed").get<uint64_t>();
  o.brakes = options.at("brakes").get<bool>();
  return fixtures::csv(o).bytes;
}

// Numbers of a list as the doubles they are (or widen to), so that they read
// back exactly; non-finite values as null.
template <typename T>
std::string number_list(const std::vector<T>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ',';
    const auto v = static_cast<double>(values[i]);
    out += std::isfinite(v) ? fmt::format("{}", v) : std::string("null");
  }
  return out + "]";
}

// A number argument; null stands for NaN, which JSON cannot write.
double number(const json& arg) {
  return arg.is_null() ? std::numeric_limits<double>::quiet_NaN() : arg.get<double>();
}

std::string run(int32_t handle, const json& call) {
  const std::string op = call.at("op");
  const json& a = call.at("args");
  if (op == "finish") return daq_finish(handle);
  if (op == "duration") return fmt::format("{}", daq_duration(handle));
  if (op == "flags") return number_list(daq_flags(handle));
  if (op == "process") return daq_process(handle, a[0].get<std::string>(), a[1].get<std::string>());
  if (op == "series") {
    return number_list(daq_series(handle, a[0].get<std::string>(), number(a[1]), number(a[2]),
                                  a[3].get<int32_t>(), a[4].get<std::string>()));
  }
  if (op == "scatter") {
    return number_list(daq_scatter(handle, a[0].get<std::string>(), a[1].get<std::string>(), number(a[2]),
                                   number(a[3]), a[4].get<int32_t>()));
  }
  if (op == "analysis") return daq_analysis(handle, number(a[0]), number(a[1]));
  if (op == "channel_histogram") {
    return daq_channel_histogram(handle, a[0].get<std::string>(), number(a[1]), number(a[2]), a[3].get<int32_t>(),
                                 number(a[4]), number(a[5]));
  }
  if (op == "channel_stats") return daq_channel_stats(handle, a[0].get<std::string>(), number(a[1]), number(a[2]));
  if (op == "spectrum") {
    return daq_spectrum(handle, a[0].get<std::string>(), number(a[1]), number(a[2]), number(a[3]));
  }
  if (op == "transmissibility") {
    return daq_transmissibility(handle, a[0].get<std::string>(), number(a[1]), number(a[2]), number(a[3]));
  }
  if (op == "position_at") return number_list(daq_position_at(handle, number(a[0])));
  if (op == "time_near") return number_list(daq_time_near(handle, number(a[0]), number(a[1]), number(a[2])));
  ADD_FAILURE() << "unknown operation " << op;
  return {};
}

TEST(Agreement, NativeAnswersMatchTheKeptAnswers) {
  const json manifest = json::parse(read_fixture("agreement.json"));
  const json& rec = manifest.at("recording");
  const bool write = std::getenv("SONDREL_WRITE_ANSWERS") != nullptr;

  // The kept recording is the generator's, byte for byte.
  const std::string bytes = generated_recording(rec.at("generate"));
  const std::string file = rec.at("file");
  if (write) write_fixture(file, bytes);
  ASSERT_EQ(read_fixture(file), bytes) << "the generator no longer writes " << file;

  const int32_t handle = daq_new(rec.at("adcBits").get<int32_t>(), rec.at("fallbackRateHz").get<double>());
  const auto chunk = rec.at("chunkBytes").get<std::size_t>();
  for (std::size_t pos = 0; pos < bytes.size(); pos += chunk) {
    const std::size_t n = std::min(chunk, bytes.size() - pos);
    daq_push(handle, reinterpret_cast<const uint8_t*>(bytes.data() + pos), n);
  }
  ASSERT_FALSE(manifest.at("calls").empty());
  for (const json& call : manifest.at("calls")) {
    const std::string name = call.at("name");
    const std::string answer = run(handle, call);
    const std::string path = "answers/" + name + ".json";
    if (write) {
      write_fixture(path, answer + "\n");
      continue;
    }
    std::string kept = read_fixture(path);
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.pop_back();
    EXPECT_EQ(answer, kept) << name;
  }
  daq_free(handle);
}

}  // namespace
}  // namespace sondrel
