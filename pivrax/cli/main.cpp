// pivrax: command-line access to the solver's exported operations.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "pivrax.hpp"

namespace {

int usage() {
  std::fputs(
      "usage: pivrax pitch_radius TEETH\n"
      "       pivrax drivetrain_shock_sag\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  if (command == "pitch_radius" && argc == 3) {
    char* end = nullptr;
    const double teeth = std::strtod(argv[2], &end);
    if (end == argv[2] || *end != '\0') {
      std::fprintf(stderr, "pivrax: tooth count is not a number: %s\n", argv[2]);
      return 2;
    }
    std::printf("%.17g\n", pivrax::pitch_radius(teeth));
    return 0;
  }
  if (command == "drivetrain_shock_sag" && argc == 2) {
    std::printf("%.17g\n", pivrax::drivetrain_shock_sag());
    return 0;
  }
  return usage();
}
