// Command-line tool of the data-logger engine, for debugging, fixtures and
// benchmarks.
//
//   sondrel decode FILE [--adc-bits N] [--rate HZ] [--chunk BYTES]
//       decodes a recording and prints its DecodeReport (or {"error": ...})
//   sondrel process FILE SETTINGS.json TRAVELMAP.json [--adc-bits N] [--rate HZ]
//       decodes and processes a recording and prints its ProcessReport
//   sondrel generate v5|legacy|byb OUT [options]
//       writes a synthetic recording; see usage() for the options
//   sondrel QUERY FILE [--settings S.json --map M.json] [--adc-bits N] [--rate HZ] ARGS...
//       decodes (and with --settings and --map processes) a recording and
//       prints the answer of one range query; arrays print as JSON lists
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fixtures.hpp"
#include "json_util.hpp"
#include "session.hpp"

namespace {

void usage() {
  std::cerr << "usage:\n"
               "  sondrel decode FILE [--adc-bits N] [--rate HZ] [--chunk BYTES]\n"
               "  sondrel process FILE SETTINGS.json TRAVELMAP.json [--adc-bits N] [--rate HZ]\n"
               "  sondrel generate v5|legacy|byb OUT [--rows N] [--rate HZ] [--imus rear,frame,front,bar]\n"
               "      [--no-gps] [--brakes] [--seed N] [--first-sample I] [--bad-row I]... [--gap I]...\n"
               "      [--stale N] [--nul N]"
               " [--trailing TEXT] [--garbage N] [--partial N] [--version TEXT]\n"
               "  sondrel QUERY FILE [--settings S.json --map M.json] [--adc-bits N] [--rate HZ] ARGS...\n"
               "      series KEY T0 T1 MAXPOINTS time|distance\n"
               "      scatter XKEY YKEY T0 T1 MAXPOINTS\n"
               "      analysis T0 T1\n"
               "      channel_histogram KEYS_JSON T0 T1 BINS LO HI   (LO, HI: NaN for an automatic span)\n"
               "      channel_stats KEYS_JSON T0 T1\n"
               "      spectrum KEYS_JSON T0 T1 FMAX\n"
               "      transmissibility PAIRS_JSON T0 T1 FMAX\n"
               "      position_at T\n"
               "      time_near LATITUDE LONGITUDE T\n";
}

bool parse_size(std::string_view text, std::size_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(std::string(text).c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || text.front() == '-') return false;
  out = static_cast<std::size_t>(v);
  return true;
}

bool parse_double(std::string_view text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const std::string s(text);
  out = std::strtod(s.c_str(), &end);
  return *end == '\0';
}

// Reads a whole text file of at most `limit` bytes.
bool read_text(const std::string& path, std::size_t limit, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "sondrel: cannot open " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  out.clear();
  char buffer[64 * 1024];
  while (in) {
    in.read(buffer, sizeof buffer);
    out.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (out.size() > limit) {
      std::cerr << "sondrel: " << path << " is larger than " << limit << " bytes\n";
      return false;
    }
  }
  if (in.bad()) {
    std::cerr << "sondrel: cannot read " << path << "\n";
    return false;
  }
  return true;
}

constexpr std::size_t kJsonLimit = 16 * 1024 * 1024;

// Options every command that decodes a file takes.
struct DecodeOptions {
  std::string path;
  int adc_bits = 12;
  double rate = 1000;
  std::size_t chunk = 64 * 1024;
};

// Takes args[k] (and its value, advancing k) when it is a decode option;
// answers whether it was one.
bool decode_option(const std::vector<std::string_view>& args, std::size_t& k, DecodeOptions& o) {
  const std::string_view a = args[k];
  const bool has_value = k + 1 < args.size();
  std::size_t n = 0;
  if (a == "--adc-bits" && has_value && parse_size(args[k + 1], n)) {
    o.adc_bits = static_cast<int>(std::min<std::size_t>(n, 1000));
  } else if (a == "--rate" && has_value && parse_double(args[k + 1], o.rate)) {
  } else if (a == "--chunk" && has_value && parse_size(args[k + 1], o.chunk) && o.chunk > 0) {
  } else {
    return false;
  }
  ++k;
  return true;
}

// Streams the file into the session and finishes the decode; answers the
// finish answer, or nothing when the file cannot be opened.
std::optional<std::string> decode_file(const DecodeOptions& o, sondrel::DaqSession& session) {
  std::ifstream in(o.path, std::ios::binary);
  if (!in) {
    std::cerr << "sondrel: cannot open " << o.path << ": " << std::strerror(errno) << "\n";
    return std::nullopt;
  }
  std::vector<char> buffer(o.chunk);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0 || !session.push(std::string_view(buffer.data(), got))) break;
  }
  return session.finish();
}

int decode(const std::vector<std::string_view>& args, bool process) {
  DecodeOptions o;
  std::vector<std::string> json_paths;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view a = args[k];
    if (decode_option(args, k, o)) continue;
    if (o.path.empty() && !a.starts_with("--")) {
      o.path = a;
    } else if (process && json_paths.size() < 2 && !a.starts_with("--")) {
      json_paths.emplace_back(a);
    } else {
      usage();
      return 2;
    }
  }
  if (o.path.empty() || (process && json_paths.size() != 2)) {
    usage();
    return 2;
  }
  std::string settings_json, map_json;
  if (process && (!read_text(json_paths[0], kJsonLimit, settings_json) ||
                  !read_text(json_paths[1], kJsonLimit, map_json))) {
    return 1;
  }
  sondrel::DaqSession session(o.adc_bits, o.rate);
  const auto report = decode_file(o, session);
  if (!report) return 1;
  const bool ready = session.state() == sondrel::DaqSession::State::Ready;
  if (!process || !ready) {
    std::cout << *report << "\n";
    return ready ? 0 : 1;
  }
  std::cout << session.process(settings_json, map_json) << "\n";
  return session.session()->processed ? 0 : 1;
}

// Number of positional arguments after FILE for each query.
int query_arity(std::string_view command) {
  if (command == "series") return 5;
  if (command == "scatter") return 5;
  if (command == "analysis") return 2;
  if (command == "channel_histogram") return 6;
  if (command == "channel_stats") return 3;
  if (command == "spectrum" || command == "transmissibility") return 4;
  if (command == "position_at") return 1;
  if (command == "time_near") return 3;
  return -1;
}

template <typename T>
std::string json_list(const std::vector<T>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += std::isfinite(values[i]) ? fmt::format("{}", values[i]) : std::string("null");
  }
  return out + "]";
}

// The positional arguments of a query, with those that must be numbers read.
class QueryArgs {
 public:
  explicit QueryArgs(std::vector<std::string_view> rest) : rest_(std::move(rest)), num_(rest_.size(), 0) {}

  std::string_view text(std::size_t i) const { return rest_[i]; }
  double number(std::size_t i) const { return num_[i]; }
  int32_t points(std::size_t i) const {
    return static_cast<int32_t>(std::clamp(num_[i], -2147483648.0, 2147483647.0));
  }

  // Reads the listed arguments as numbers; says which one is not.
  bool numbers(std::initializer_list<std::size_t> idx) {
    for (std::size_t i : idx) {
      if (!parse_double(rest_[i], num_[i])) {
        std::cerr << "sondrel: not a number: " << rest_[i] << "\n";
        return false;
      }
    }
    return true;
  }

 private:
  std::vector<std::string_view> rest_;
  std::vector<double> num_;
};

// The query's answer, or nothing when an argument that must be a number is not.
std::optional<std::string> answer_query(std::string_view command, const sondrel::DaqSession& s, QueryArgs& a) {
  if (command == "series") {
    if (!a.numbers({1, 2, 3})) return std::nullopt;
    return json_list(s.series(a.text(0), a.number(1), a.number(2), a.points(3), a.text(4)));
  }
  if (command == "scatter") {
    if (!a.numbers({2, 3, 4})) return std::nullopt;
    return json_list(s.scatter(a.text(0), a.text(1), a.number(2), a.number(3), a.points(4)));
  }
  if (command == "analysis") {
    if (!a.numbers({0, 1})) return std::nullopt;
    return s.analysis(a.number(0), a.number(1));
  }
  if (command == "channel_histogram") {
    if (!a.numbers({1, 2, 3, 4, 5})) return std::nullopt;
    return s.channel_histogram(a.text(0), a.number(1), a.number(2), a.points(3), a.number(4), a.number(5));
  }
  if (command == "channel_stats") {
    if (!a.numbers({1, 2})) return std::nullopt;
    return s.channel_stats(a.text(0), a.number(1), a.number(2));
  }
  if (command == "spectrum" || command == "transmissibility") {
    if (!a.numbers({1, 2, 3})) return std::nullopt;
    return command == "spectrum" ? s.spectrum(a.text(0), a.number(1), a.number(2), a.number(3))
                                 : s.transmissibility(a.text(0), a.number(1), a.number(2), a.number(3));
  }
  if (command == "position_at") {
    if (!a.numbers({0})) return std::nullopt;
    return json_list(s.position_at(a.number(0)));
  }
  if (!a.numbers({0, 1, 2})) return std::nullopt;
  return json_list(s.time_near(a.number(0), a.number(1), a.number(2)));
}

int query(std::string_view command, const std::vector<std::string_view>& args) {
  DecodeOptions o;
  std::string settings_path, map_path;
  std::vector<std::string_view> rest;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view a = args[k];
    const bool has_value = k + 1 < args.size();
    if (a != "--chunk" && decode_option(args, k, o)) continue;
    if (a == "--settings" && has_value) {
      settings_path = args[++k];
    } else if (a == "--map" && has_value) {
      map_path = args[++k];
    } else if (o.path.empty() && !a.starts_with("--")) {
      o.path = a;
    } else if (!a.starts_with("--")) {
      rest.push_back(a);
    } else {
      usage();
      return 2;
    }
  }
  if (o.path.empty() || static_cast<int>(rest.size()) != query_arity(command) ||
      settings_path.empty() != map_path.empty()) {
    usage();
    return 2;
  }
  QueryArgs q(std::move(rest));
  std::string settings_json, map_json;
  if (!settings_path.empty() &&
      (!read_text(settings_path, kJsonLimit, settings_json) || !read_text(map_path, kJsonLimit, map_json))) {
    return 1;
  }
  sondrel::DaqSession session(o.adc_bits, o.rate);
  const auto report = decode_file(o, session);
  if (!report) return 1;
  if (session.state() != sondrel::DaqSession::State::Ready) {
    std::cout << *report << "\n";
    return 1;
  }
  if (!settings_path.empty()) {
    const std::string processed = session.process(settings_json, map_json);
    if (!session.session()->processed) {
      std::cout << processed << "\n";
      return 1;
    }
  }
  const auto answer = answer_query(command, session, q);
  if (!answer) return 2;
  std::cout << *answer << "\n";
  return answer->starts_with("{\"error\"") ? 1 : 0;
}

// The IMU groups named in a comma-separated list; false for an unknown name.
bool read_imu_groups(std::string_view list, std::vector<int>& out) {
  out.clear();
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (name == "rear") out.push_back(sondrel::fixtures::kImuRear);
    else if (name == "frame") out.push_back(sondrel::fixtures::kImuFrame);
    else if (name == "front") out.push_back(sondrel::fixtures::kImuFront);
    else if (name == "bar") out.push_back(sondrel::fixtures::kImuBar);
    else if (!name.empty()) return false;
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return true;
}

// Takes one option of `generate` with its value v; false when it is unknown
// or its value does not read.
bool generate_option(std::string_view a, std::string_view v, sondrel::fixtures::CsvOptions& csv,
                     sondrel::fixtures::BybOptions& byb) {
  std::size_t n = 0;
  double d = 0;
  if (a == "--rows" && parse_size(v, n)) {
    csv.rows = n;
    byb.records = n;
  } else if (a == "--rate" && parse_double(v, d) && d > 0) {
    csv.rate_hz = d;
    byb.rate = std::string(v);
  } else if (a == "--imus") {
    return read_imu_groups(v, csv.imus);
  } else if (a == "--seed" && parse_size(v, n)) {
    csv.seed = n;
  } else if (a == "--first-sample" && parse_size(v, n)) {
    csv.first_sample = n;
  } else if (a == "--bad-row" && parse_size(v, n)) {
    csv.bad_rows.push_back(n);
  } else if (a == "--gap" && parse_size(v, n)) {
    csv.gaps.push_back(n);
  } else if (a == "--stale" && parse_size(v, n)) {
    csv.stale_rows = n;
  } else if (a == "--nul" && parse_size(v, n)) {
    csv.nul_padding = n;
  } else if (a == "--trailing") {
    csv.trailing = std::string(v);
  } else if (a == "--garbage" && parse_size(v, n)) {
    byb.garbage = n;
  } else if (a == "--partial" && parse_size(v, n) && n < 48) {
    byb.partial = n;
  } else if (a == "--version") {
    byb.version = std::string(v);
  } else {
    return false;
  }
  return true;
}

int generate(const std::vector<std::string_view>& args) {
  if (args.size() < 2) {
    usage();
    return 2;
  }
  const std::string_view kind = args[0];
  const std::string out_path(args[1]);
  sondrel::fixtures::CsvOptions csv;
  sondrel::fixtures::BybOptions byb;
  csv.legacy = kind == "legacy";
  if (kind != "v5" && kind != "legacy" && kind != "byb") {
    usage();
    return 2;
  }
  for (std::size_t k = 2; k < args.size(); ++k) {
    const std::string_view a = args[k];
    if (a == "--no-gps") {
      csv.gps = false;
      continue;
    }
    if (a == "--brakes") {
      csv.brakes = true;
      continue;
    }
    if (k + 1 >= args.size() || !generate_option(a, args[k + 1], csv, byb)) {
      usage();
      return 2;
    }
    ++k;
  }
  const auto generated = kind == "byb" ? sondrel::fixtures::byb(byb) : sondrel::fixtures::csv(csv);
  std::ofstream out(out_path, std::ios::binary);
  out.write(generated.bytes.data(), static_cast<std::streamsize>(generated.bytes.size()));
  out.close();
  if (!out) {
    std::cerr << "sondrel: cannot write " << out_path << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) {
    usage();
    return 2;
  }
  const std::string_view command = args.front();
  args.erase(args.begin());
  if (command == "decode") return decode(args, false);
  if (command == "process") return decode(args, true);
  if (command == "generate") return generate(args);
  if (query_arity(command) >= 0) return query(command, args);
  usage();
  return 2;
}
