// Reading a bike: parsing the text, reading the bike and chip views, and the
// whole solve_bike (read, solve, answer) on the four-bar fixture; then the
// refusal of a crafted bike with a 20,000-cog cassette. Prints the time per call.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "timing.hpp"
#include "models.hpp"
#include "pivrax.hpp"

using pivrax::bench::micros_per_call;

int main() {
  const std::string path = std::string(KINETRIX_SOURCE_DIR) + "/pivrax/tests/fixtures/bikes/four-bar.json";
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  const int reps = 2000;
  std::size_t sink = 0;
  const double parse = micros_per_call([&] { sink += pivrax::parse_bike_text(text).ok(); }, reps);
  const double views = micros_per_call(
      [&] {
        const auto doc = pivrax::parse_bike_text(text);
        sink += pivrax::read_chip_bike(doc.value()).ok() + pivrax::read_bike(doc.value()).ok();
      },
      reps);
  const double solve = micros_per_call([&] { sink += pivrax::solve_bike(text).size(); }, reps);
  std::printf("bike text %zu bytes\n", text.size());
  std::printf("parse            %8.2f us\n", parse);
  std::printf("parse + 2 views  %8.2f us\n", views);
  std::printf("solve_bike       %8.2f us\n", solve);

  // A crafted bike: the same with a cassette of 20,000 cogs, which the reader
  // refuses before any work (budget: 100 ms).
  const auto key = text.find("\"cassetteSize\"");
  const auto open = text.find('[', key);
  const auto close = text.find(']', open);
  std::string cogs = "[";
  for (int i = 0; i < 20000; ++i) cogs += i == 0 ? "11" : ",11";
  cogs += "]";
  const std::string crafted = text.substr(0, open) + cogs + text.substr(close + 1);
  std::string refusal;
  const double refuse = micros_per_call([&] { refusal = pivrax::solve_bike(crafted); }, 50);
  const double refuse_pose =
      micros_per_call([&] { sink += pivrax::drivetrain_pose(crafted, "[]", "[]", 1, 118, 0).size(); }, 50);
  std::printf("crafted bike: 20,000 cogs, text %zu bytes\n", crafted.size());
  std::printf("solve_bike refusal      %8.3f ms (budget 100 ms)\n", refuse / 1000);
  std::printf("drivetrain_pose refusal %8.3f ms (budget 100 ms)\n", refuse_pose / 1000);
  std::printf("answer: %.100s\n", refusal.c_str());
  return sink == 0 || refusal.find("at most 40 cogs") == std::string::npos ? 1 : 0;
}
