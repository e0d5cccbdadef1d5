// The answers of the exported operations on the fixture bikes, kept as files
// under fixtures/answers so that the WebAssembly build can be checked against
// the same answers (web/bike/solver/agreement.test.ts).
//
// After a deliberate change of the answers, rewrite the files with
//   PIVRAX_WRITE_ANSWERS=1 pivrax_tests --gtest_filter='Agreement.*'
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "pivrax.hpp"
#include "test_support.hpp"

namespace pivrax {
namespace {

using nlohmann::json;

std::string arg_text(const json& arg) { return testing::read_fixture(arg.get<std::string>()); }

std::string format_buffer(const std::vector<float>& buffer) {
  std::string out = "[";
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    if (i != 0) out += ',';
    // Each float written as the double it widens to, so it reads back exactly.
    out += std::isfinite(buffer[i]) ? fmt::format("{}", static_cast<double>(buffer[i])) : std::string("null");
  }
  return out + "]";
}

std::string run(const json& entry) {
  const std::string op = entry.at("op");
  const json& a = entry.at("args");
  if (op == "solve_bike") return solve_bike(arg_text(a[0]));
  if (op == "solve") return solve(arg_text(a[0]));
  if (op == "solve_chip") return solve_chip(arg_text(a[0]));
  if (op == "compute_geometry") return compute_geometry(arg_text(a[0]));
  if (op == "solve_sweep") return format_buffer(solve_sweep(arg_text(a[0]), a[1].get<double>()));
  if (op == "drivetrain_pose") {
    return drivetrain_pose(arg_text(a[0]), arg_text(a[1]), arg_text(a[2]), a[3].get<std::int32_t>(),
                           a[4].get<std::int32_t>(), a[5].get<double>());
  }
  if (op == "pitch_radius") return fmt::format("{}", pitch_radius(a[0].get<double>()));
  if (op == "drivetrain_shock_sag") return fmt::format("{}", drivetrain_shock_sag());
  ADD_FAILURE() << "unknown operation " << op;
  return {};
}

TEST(Agreement, NativeAnswersMatchTheKeptAnswers) {
  const json manifest = json::parse(testing::read_fixture("agreement.json"));
  const bool write = std::getenv("PIVRAX_WRITE_ANSWERS") != nullptr;
  ASSERT_FALSE(manifest.empty());
  for (const auto& entry : manifest) {
    const std::string name = entry.at("name");
    const std::string answer = run(entry);
    const std::string path = "answers/" + name + ".json";
    if (write) {
      std::ofstream(testing::fixture_path(path), std::ios::binary) << answer << '\n';
      continue;
    }
    std::string kept = testing::read_fixture(path);
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.pop_back();
    EXPECT_EQ(answer, kept) << name;
  }
}

}  // namespace
}  // namespace pivrax
