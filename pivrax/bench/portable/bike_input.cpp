// Reading a bike: parsing the text, reading the bike and chip views, and the
// whole solve_bike (read, solve, answer) on the four-bar fixture.
// Prints microseconds per call.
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
  return sink == 0 ? 1 : 0;
}
