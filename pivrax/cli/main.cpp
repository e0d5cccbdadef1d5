// pivrax: command-line access to the solver's exported operations, for
// debugging, fixtures and benchmarks. JSON arguments are file paths, or "-"
// for standard input; the answer goes to standard output.
#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "pivrax.hpp"

namespace {

int usage() {
  std::fputs(
      "usage: pivrax solve_bike BIKE\n"
      "       pivrax solve BIKE\n"
      "       pivrax solve_chip BIKE\n"
      "       pivrax compute_geometry BIKE\n"
      "       pivrax solve_sweep BIKE RESOLUTION\n"
      "       pivrax drivetrain_pose BIKE SAG_POINTS CURRENT_POINTS GEAR CHAIN_LINKS B_ANGLE_DEG\n"
      "       pivrax drivetrain_shock_sag\n"
      "       pivrax pitch_radius TEETH\n"
      "BIKE and the point lists are JSON files, or - for standard input (once).\n",
      stderr);
  return 2;
}

bool stdin_used = false;

std::optional<std::string> read_input(std::string_view path) {
  if (path == "-") {
    if (stdin_used) {
      std::fputs("pivrax: standard input can be read only once\n", stderr);
      return std::nullopt;
    }
    stdin_used = true;
    std::ostringstream ss;
    ss << std::cin.rdbuf();
    return ss.str();
  }
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) {
    std::fprintf(stderr, "pivrax: cannot read %.*s\n", static_cast<int>(path.size()), path.data());
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<double> read_number(const char* text, const char* what) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno == ERANGE) {
    std::fprintf(stderr, "pivrax: %s is not a number: %s\n", what, text);
    return std::nullopt;
  }
  return value;
}

std::optional<std::int32_t> read_int32(const char* text, const char* what) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    std::fprintf(stderr, "pivrax: %s is not a 32-bit integer: %s\n", what, text);
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

int print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

std::string format_buffer(const std::vector<float>& buffer) {
  std::string out = "[";
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    if (i != 0) out += ',';
    out += std::isfinite(buffer[i]) ? fmt::format("{}", buffer[i]) : std::string("null");
  }
  out += ']';
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  const int args = argc - 2;

  using JsonOp = std::string (*)(const std::string&);
  const std::pair<std::string_view, JsonOp> json_ops[] = {
      {"solve_bike", &pivrax::solve_bike},
      {"solve", &pivrax::solve},
      {"solve_chip", &pivrax::solve_chip},
      {"compute_geometry", &pivrax::compute_geometry},
  };
  for (const auto& [name, op] : json_ops) {
    if (command != name) continue;
    if (args != 1) return usage();
    const auto bike = read_input(argv[2]);
    if (!bike) return 1;
    return print(op(*bike));
  }

  if (command == "solve_sweep") {
    if (args != 2) return usage();
    const auto bike = read_input(argv[2]);
    const auto resolution = read_number(argv[3], "resolution");
    if (!bike || !resolution) return 1;
    return print(format_buffer(pivrax::solve_sweep(*bike, *resolution)));
  }
  if (command == "drivetrain_pose") {
    if (args != 6) return usage();
    const auto bike = read_input(argv[2]);
    const auto sag = read_input(argv[3]);
    const auto current = read_input(argv[4]);
    const auto gear = read_int32(argv[5], "gear");
    const auto links = read_int32(argv[6], "chain links");
    const auto b_angle = read_number(argv[7], "b-tension angle");
    if (!bike || !sag || !current || !gear || !links || !b_angle) return 1;
    return print(pivrax::drivetrain_pose(*bike, *sag, *current, *gear, *links, *b_angle));
  }
  if (command == "drivetrain_shock_sag") {
    if (args != 0) return usage();
    return print(fmt::format("{}", pivrax::drivetrain_shock_sag()));
  }
  if (command == "pitch_radius") {
    if (args != 1) return usage();
    const auto teeth = read_number(argv[2], "tooth count");
    if (!teeth) return 1;
    return print(fmt::format("{}", pivrax::pitch_radius(*teeth)));
  }
  return usage();
}
