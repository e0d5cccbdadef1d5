// sondrel: the data-logger engine on the command line.
//
// Every command but `generate` streams one recording (a file, or - for
// standard input) into a DaqSession, processes it when --settings and --map
// are given, and prints one answer: the engine's JSON, or a JSON form of the
// engine's arrays. `query` answers many queries of one recording, one a line.
//
// The exit status is 0 only for an answer. A refusal prints the engine's
// answer as it stands (or {"error": reason} where the engine answers an empty
// array), says why on standard error and exits 1; wrong usage exits 2.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <kinetrix/cli_input.hpp>
#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "sondrel.hpp"

namespace {

using Json = nlohmann::json;
using sondrel::DaqSession;

// Printed by `help` with no topic, and on standard error when sondrel runs with no arguments.
// There main passes data() to fputs, which relies on the view covering a whole string literal
// whose terminating NUL follows it.
constexpr std::string_view kOverview = R"T(sondrel: the Kinetrix data-logger engine on the command line.

usage: sondrel COMMAND ARGUMENTS... [OPTIONS]
       sondrel help [COMMAND|settings|map|channels]   (also sondrel --help)
       sondrel --version

Commands on a recording FILE (a logger CSV or a BYB Telemetry file, or - for
standard input):
  decode FILE                     what the decoder found (rows, rate, columns, trims)
  process FILE SETTINGS MAP       process the travel sensors; prints the ProcessReport
  duration FILE                   the recording's length, s
  flags FILE                      the times of the flag marks, s
  series FILE KEY T0 T1 MAXPOINTS AXIS     one channel over a time range
  scatter FILE XKEY YKEY T0 T1 MAXPOINTS   two channels against each other
  analysis FILE T0 T1             the suspension analysis and run summary
  channel_stats FILE KEYS T0 T1   min, max, mean, median, std, rms, p5, p95, count
  channel_histogram FILE KEYS T0 T1 BINS LO HI
  spectrum FILE KEYS T0 T1 FMAX   power spectral densities
  transmissibility FILE PAIRS T0 T1 FMAX
  position_at FILE T              the GPS position at a time
  time_near FILE LATITUDE LONGITUDE T     when the ride passed a map point
  query FILE                      many of the above on one recording: one query a
                                  line on standard input, one JSON answer a line
Other:
  generate v5|legacy|byb OUT      write a synthetic recording (for trying things out)

Options of the commands on a recording:
  --settings SETTINGS --map MAP   process first (needed for travel channels and
                                  analysis); JSON files, or - for standard input
  --adc-bits N    the logger's ADC resolution, 8 to 16 (default 12)
  --rate HZ       sample rate used when the file gives none (default 1000)
  --chunk BYTES   bytes read at a time (default 65536)

Times are seconds from the first row; T0 must not be after T1. Travel is in mm.
`sondrel help settings`, `sondrel help map` and `sondrel help channels` describe the
JSON inputs and the channel keys; examples/ in the source tree holds a settings
file and a travel map.

Exit status: 0 an answer on standard output; 1 a refusal (the engine's answer on
standard output, the reason on standard error) or an input that cannot be read;
2 wrong usage.

Example:
  sondrel generate v5 ride.csv --rows 20000 --seed 7
  sondrel process ride.csv examples/settings.json examples/travel-map.json
)T";

// Shown by `help settings`, and appended by help to the text of every command whose shows_settings
// is set, together with kMapShape.
constexpr std::string_view kSettingsShape =
    R"T(SETTINGS: processing settings, a JSON object; every member is optional (defaults shown):
  "adcBits": 12              ADC resolution of the logger, 8 to 16
  "invert": true             counts rise as the suspension extends
  "frontSensorTravel": 200   front sensor stroke, mm
  "rearSensorTravel": 75     rear sensor stroke, mm
  "forkTravel": 160          mm
  "shockTravel": 55          shock stroke, mm
  "filterCutoffHz": 100      low-pass cut-off of the travel, Hz; below half the
                             recording's rate, and high enough for a stable filter
  "strokeThresh": 70         mm/s of travel speed that starts a stroke
  "minStrokeMm": 2           shortest stroke counted, mm
  "minIdleMs": 20            ms below strokeThresh that ends a stroke
  "bottomOutPct": 95         share of total travel counted as a bottom-out, %
  "zeroMode": {"kind": "minFiltered"}   zero at the smallest filtered travel, or
              {"kind": "fixed", "frontAdc": COUNTS, "rearAdc": COUNTS}
  "speedZoneSplit": 250      mm/s between the slow and the fast speed zone
  "brakeThreshold": 3500     brake input counts below which the brake is on
  "brake1": "front"          which brake brake input 1 is wired to ("front" or "rear")
Members not listed here are ignored; the tool names each one on standard error.
)T";

// Shown by `help map`, and after kSettingsShape in the help of commands that can process.
constexpr std::string_view kMapShape = R"T(MAP: the rear end's travel maps, a JSON object {"sensor": MAP, "shock": MAP}:
"sensor" turns the rear sensor's travel into rear wheel travel, "shock" turns shock
stroke into rear wheel travel (the same map for both: the sensor sits on the shock).
Each MAP is one of
  {"kind": "scalar", "leverage": L}                       wheel = L x travel
  {"kind": "leverageCurve", "travel": [mm, ...], "leverage": [L, ...]}
                                                          leverage ratio along the travel
  {"kind": "table", "sensor": [mm, ...], "wheel": [mm, ...]}
                                                          wheel travel at each travel
with at least 2 points, values from 0 to 500 mm, travel and sensor strictly
increasing, wheel never decreasing, leverages above 0 and at most 10. Members a map
of its kind does not use are ignored; the tool names each one on standard error.
)T";

// Shown only by `help channels`; the keys and units listed here must be kept in step with the
// engine's channel names by hand.
constexpr std::string_view kChannels = R"T(Channel keys (KEY, XKEY, YKEY, KEYS):
  time                                      s
  front_raw rear_raw shock_raw              unfiltered travel, mm          (processed)
  front_filtered rear_filtered shock_filtered   filtered travel: fork, rear wheel,
                                            shock stroke, mm                (processed)
  balance                                   rear travel bias, % points      (processed)
  front_speed rear_speed shock_speed        travel speed, mm/s             (processed)
  acc_front_x acc_front_y acc_front_z acc_rear_x acc_rear_y acc_rear_z
  acc_frame_x acc_frame_y acc_frame_z acc_bar_x acc_bar_y acc_bar_z        g
  gyro_front_x gyro_front_y gyro_front_z gyro_rear_x gyro_rear_y gyro_rear_z
  gyro_frame_x gyro_frame_y gyro_frame_z gyro_bar_x gyro_bar_y gyro_bar_z  rad/s
  harsh_bar harsh_frame                     harshness, g
  lat_g long_g                              chassis acceleration, g
  pitch_rate roll_rate                      deg/s
  gps_speed gps_lat gps_long                km/h, degrees
  distance                                  ridden distance, m
  brake_front brake_rear                    1 while braking                (processed)
  front_disp rear_disp brake_1 brake_2      raw ADC counts
A channel is available when the recording has its column; "(processed)" channels
need --settings and --map.
)T";

// Appended to the help of commands whose shows_keys is set, which in the table are channel_stats,
// channel_histogram and spectrum.
constexpr std::string_view kKeysText =
    R"T(KEYS: channel keys as a JSON list ('["front_filtered","rear_filtered"]') or separated
by commas (front_filtered,rear_filtered); `sondrel help channels` lists them.
)T";

// One row of the command table. `name` is matched against the first program argument and against
// the first word of each query line; `synopsis` is printed by usage_error and help; `text` is the
// help body.
struct Command {
  std::string_view name;
  std::string_view synopsis;
  std::string_view text;
  int arity;  // positional arguments after FILE (-1: not a query)
  // When set, help appends the settings and map descriptions to this command's text.
  bool shows_settings;
  // When set, help appends kKeysText to this command's text.
  bool shows_keys;
};

// Searched in order by find_command. For a query, arity is the count of words after FILE, and
// run_query reads them by fixed position. For example, series has 5: KEY T0 T1 MAXPOINTS AXIS. A
// change to a command's arguments must change both its arity and the positions used in run_query.
constexpr Command kCommands[] = {
    {"decode", "sondrel decode FILE [--adc-bits N] [--rate HZ] [--chunk BYTES]",
     R"T(Decodes a recording and prints its DecodeReport: "format" ("v5", "legacy" or
"byb"), "rows", "skippedRows", the rows cut at the head and tail with the reason,
"detectedRateHz" and "configuredRateHz", "adcBits", "channels" (the columns found),
"saturation", "slackMicros", "gapCount" and "device". A file the decoders cannot
read exits 1 with the reason.

Example:
  sondrel decode ride.csv
)T",
     -1, false, false},
    {"process", "sondrel process FILE SETTINGS MAP [--adc-bits N] [--rate HZ] [--chunk BYTES]",
     R"T(Decodes and processes a recording and prints its ProcessReport: "durationS",
"rateHz", "totalTravel" {front, rear, shock} (mm), "zero" {frontMm, rearMm},
"strokeCounts" {front, rear, shock}, "sensorMaxMm", "channels" (the keys available
now) and "imuLevel". SETTINGS and MAP are JSON files, or - for standard input.

Example:
  sondrel process ride.csv examples/settings.json examples/travel-map.json
)T",
     -1, true, false},
    {"duration", "sondrel duration FILE [OPTIONS]",
     R"T(Prints the recording's length in seconds (rows / rate).

Example:
  sondrel duration ride.csv
)T",
     0, false, false},
    {"flags", "sondrel flags FILE [OPTIONS]",
     R"T(Prints the time in seconds of every flag mark (the logger's button) as a JSON list.

Example:
  sondrel flags ride.csv
)T",
     0, false, false},
    {"series", "sondrel series FILE KEY T0 T1 MAXPOINTS AXIS [OPTIONS]",
     R"T(One channel from T0 to T1 seconds, thinned to at most MAXPOINTS points that keep
its peaks: {"x": [...], "y": [...]}. AXIS "time" gives x in seconds, "distance"
the ridden distance in m (recordings with a GPS track).

Example:
  sondrel series ride.csv front_filtered 0 10 500 time --settings examples/settings.json --map examples/travel-map.json
)T",
     5, true, false},
    {"scatter", "sondrel scatter FILE XKEY YKEY T0 T1 MAXPOINTS [OPTIONS]",
     R"T(Two channels read at the same samples from T0 to T1 seconds, at most MAXPOINTS
of them, evenly spaced: {"x": [...], "y": [...]}.

Example:
  sondrel scatter ride.csv front_filtered front_speed 0 10 1000 --settings examples/settings.json --map examples/travel-map.json
)T",
     5, true, false},
    {"analysis", "sondrel analysis FILE T0 T1 --settings SETTINGS --map MAP [OPTIONS]",
     R"T(The suspension analysis of T0 to T1 seconds: per end (front, rear, shock) the
stroke balance with its line fits, travel statistics, stroke speeds, bottom-outs,
sag and speed zones; GPS speed, IMU statistics and the run summary. Needs
processing.

Example:
  sondrel analysis ride.csv 0 20 --settings examples/settings.json --map examples/travel-map.json
)T",
     2, true, false},
    {"channel_stats", "sondrel channel_stats FILE KEYS T0 T1 [OPTIONS]",
     R"T(Statistics of each channel from T0 to T1 seconds: [{"key", "stats": {"min", "max",
"mean", "median", "std", "rms", "p5", "p95", "count"} or null}].

Example:
  sondrel channel_stats ride.csv acc_frame_z,gps_speed 0 20
)T",
     3, true, true},
    {"channel_histogram", "sondrel channel_histogram FILE KEYS T0 T1 BINS LO HI [OPTIONS]",
     R"T(Histograms of the channels from T0 to T1 seconds with BINS bins from LO to HI, in
the channels' units: {"edges": [...], "series": [{"key", "values"}]} (values in %
of the samples). LO and HI both NaN choose the span from the data.

Example:
  sondrel channel_histogram ride.csv acc_frame_z 0 20 20 NaN NaN
)T",
     6, true, true},
    {"spectrum", "sondrel spectrum FILE KEYS T0 T1 FMAX [OPTIONS]",
     R"T(Power spectral densities (Welch) of the channels from T0 to T1 seconds up to FMAX
Hz: {"fs", "nperseg", "segments", "freqs", "channels": [{"key", "psd"}]}. The range
must hold enough samples (about a second).

Example:
  sondrel spectrum ride.csv acc_frame_z 0 20 100
)T",
     4, true, true},
    {"transmissibility", "sondrel transmissibility FILE PAIRS T0 T1 FMAX [OPTIONS]",
     R"T(How much of each input channel's vibration reaches the output channel, from T0
to T1 seconds up to FMAX Hz: {"fs", "nperseg", "segments", "freqs", "pairs":
[{"output", "input", "ratio", "coherence", "bands"}]}. PAIRS is a JSON list
('[{"output":"acc_bar_z","input":"acc_frame_z"}]') or OUTPUT:INPUT pairs separated
by commas (acc_bar_z:acc_frame_z).

Example:
  sondrel transmissibility ride.csv acc_frame_y:acc_frame_z 0 20 100
)T",
     4, false, false},
    {"position_at", "sondrel position_at FILE T [OPTIONS]",
     R"T(The smoothed GPS position at T seconds: {"latitude", "longitude"} in degrees.
A recording without a GPS track, or a time before its first fix, exits 1.

Example:
  sondrel position_at ride.csv 10
)T",
     1, false, false},
    {"time_near", "sondrel time_near FILE LATITUDE LONGITUDE T [OPTIONS]",
     R"T(When the ride passed within 25 m of the point (degrees), preferring the pass
closest in time to T seconds: {"time" (s), "miss" (m)}. No pass exits 1.

Example:
  sondrel time_near ride.csv -47.4996 11.5007 0
)T",
     3, false, false},
    {"query", "sondrel query FILE [--settings SETTINGS --map MAP] [OPTIONS] < QUERIES",
     R"T(Decodes (and processes) the recording once, then reads queries from standard
input, one a line, written as the commands above without FILE and options:
  series front_filtered 0 10 500 time
  channel_stats front_filtered,rear_filtered 0 20
  duration
and prints one JSON line for each: the answer, or {"error": reason} for a query
that is refused (the reason also goes to standard error with its line number).
Blank lines and lines starting with # are skipped. JSON arguments may hold spaces.
The exit status is 1 when any query was refused.

Example:
  printf 'duration\nflags\n' | sondrel query ride.csv
)T",
     -1, true, false},
    {"generate", "sondrel generate v5|legacy|byb OUT [GENERATOR OPTIONS]",
     R"T(Writes a synthetic recording to OUT (- for standard output), row by row, so any
size can be written: v5 and legacy logger CSV, or BYB Telemetry. Its signals are
sine waves with optional noise: a made-up ride to try the other commands on.
  --rows N            samples (default 100)
  --rate HZ           sample rate (default 1000; BYB: 500)
  --seed N            reproducible noise on travel and IMU (default none)
  --imus LIST         IMU groups of a v5 file: rear,frame,front,bar (default frame)
  --no-gps            no GPS: v5 leaves its columns out; legacy and BYB, whose
                      layout is fixed, write zeros there (no fix)
  --brakes            v5: brake inputs
  --first-sample I    start the signals at sample I
Faults for trying the decoder: --bad-row I and --gap I (repeatable), --stale N,
--nul N, --trailing TEXT (CSV); --garbage N, --partial N, --version TEXT (BYB).

Example:
  sondrel generate v5 ride.csv --rows 20000 --seed 7
)T",
     -1, false, false},
};

// Linear search for the first row with this exact name; null for an unknown name, which callers
// turn into a usage error or a non-query refusal.
const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// decode, process, query and generate carry -1, so query_lines refuses them on a query line.
bool is_query(const Command& c) { return c.arity >= 0; }

// Writes the bytes as they are to standard output with no newline added; callers append "\n"
// themselves.
void out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Formats one line to standard error prefixed with "sondrel: " and ended by a newline.
// fmt::format_string lets the library check the format string against the arguments at compile
// time.
template <typename... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
  const std::string line = fmt::format(format, std::forward<Args>(args)...);
  std::fprintf(stderr, "sondrel: %s\n", line.c_str());
}

// Returns the exit status: 0 after printing a topic or a command's help, 2 for a name that is
// neither. The fixed topics are tried before the command names.
int help(std::string_view topic) {
  if (topic.empty()) {
    out(kOverview);
  } else if (topic == "settings") {
    out(kSettingsShape);
  } else if (topic == "map") {
    out(kMapShape);
  } else if (topic == "channels") {
    out(kChannels);
  } else if (const Command* c = find_command(topic)) {
    out(fmt::format("usage: {}\n\n{}", c->synopsis, c->text));
    if (c->shows_keys) out(fmt::format("\n{}", kKeysText));
    if (c->shows_settings) out(fmt::format("\n{}\n{}", kSettingsShape, kMapShape));
  } else {
    say("there is no command or topic named {}; sondrel help lists them", topic);
    return 2;
  }
  return 0;
}

// Prints the problem, then the command's synopsis and where to read more, and returns 2 so callers
// can return it directly. The %.*s form is needed because string_view data is not NUL-terminated.
int usage_error(const Command& c, std::string_view problem) {
  say("{}", problem);
  std::fprintf(stderr, "usage: %.*s\n(sondrel help %.*s describes it)\n", static_cast<int>(c.synopsis.size()),
               c.synopsis.data(), static_cast<int>(c.name.size()), c.name.data());
  return 2;
}

// Copies the text so strtod sees a terminating NUL. The whole text must be consumed and the value
// must not overflow: "10" gives 10, while "10s", "" and "1e400" give nothing. strtod also accepts
// forms such as "nan" and "inf", so callers that need finite values check for them.
std::optional<double> parse_number(std::string_view text) {
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || end != s.c_str() + s.size() || errno == ERANGE) return std::nullopt;
  return v;
}

// Same rules as parse_number in base 10: "12" is accepted, while "12.0", "0x10" and values beyond
// long long are refused.
std::optional<long long> parse_whole(std::string_view text) {
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (s.empty() || end != s.c_str() + s.size() || errno == ERANGE) return std::nullopt;
  return v;
}

// JSON has no NaN or infinity, so non-finite values print as null. fmt's plain {} gives the
// shortest text that reads back to the same value.
std::string number_text(double v) { return std::isfinite(v) ? fmt::format("{}", v) : std::string("null"); }
std::string number_text(float v) { return std::isfinite(v) ? fmt::format("{}", v) : std::string("null"); }

// Builds a JSON array text with no spaces; for example {1.5, NaN} gives "[1.5,null]" and an empty
// span gives "[]".
template <typename T>
std::string list_text(std::span<const T> values) {
  std::string s = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) s += ',';
    s += number_text(values[i]);
  }
  return s + "]";
}

// ---------------------------------------------------------------------------
// The recording: decoded once, processed when settings and maps are given.

struct SourceOptions {
  // Kept as text, so load can treat a non-number as wrong usage (2) and a number out of range as a
  // refusal (1).
  std::string adc_bits = "12";
  // Text for the same reason; it is parsed with parse_number in load.
  std::string rate = "1000";
  // Read size in bytes for streaming the recording; take_source_option limits it to 1 to 64 MiB.
  std::size_t chunk = 64 * 1024;
  // Path of the settings JSON, or "-" for standard input; empty when the option was not given.
  // load requires settings and map to be both empty or both set.
  std::string settings;
  std::string map;
};

// Takes the option at args[k] (and its value) into `o`; answers false for an
// option it does not know, and says what is wrong with a bad value.
enum class Taken { No, Yes, Bad };
// On Yes or Bad, k has moved onto the option's value, so the caller's loop increment steps past
// it; on No, k is unchanged and the word is left to the caller. Only --chunk is checked here;
// --adc-bits and --rate are checked in load.
Taken take_source_option(std::span<const std::string_view> args, std::size_t& k, SourceOptions& o) {
  const std::string_view a = args[k];
  if (a != "--adc-bits" && a != "--rate" && a != "--chunk" && a != "--settings" && a != "--map") return Taken::No;
  if (k + 1 >= args.size()) {
    say("{} needs a value", a);
    return Taken::Bad;
  }
  // Consumes the value word.
  const std::string_view v = args[++k];
  if (a == "--adc-bits") {
    o.adc_bits = std::string(v);
  } else if (a == "--rate") {
    o.rate = std::string(v);
  } else if (a == "--chunk") {
    const auto n = parse_whole(v);
    // 64 << 20 is 67108864, the upper bound named in the message.
    if (!n || *n < 1 || *n > (64 << 20)) {
      say("--chunk must be a number of bytes from 1 to 67108864, got {}", v);
      return Taken::Bad;
    }
    o.chunk = static_cast<std::size_t>(*n);
  } else if (a == "--settings") {
    o.settings = std::string(v);
  } else {
    o.map = std::string(v);
  }
  return Taken::Yes;
}

// A JSON input without a byte-order mark.
std::optional<std::string> read_json(std::string_view path, std::string_view what) {
  // The input helper reads the whole file (or standard input) up to its JSON size limit; `what`
  // names the input in its error message. The byte-order mark is stripped because the engine
  // receives the text as it is.
  auto text = kinetrix::cli::read_whole(path, kinetrix::cli::kJsonLimitBytes, what);
  if (!text) {
    say("{}", text.error());
    return std::nullopt;
  }
  return std::string(kinetrix::cli::without_bom(text.value()));
}

// Fields of one comma-separated line.
std::size_t field_count(std::string_view line) {
  // Drops a trailing CR so CRLF files count the same as LF files, then counts commas plus one:
  // "a,b,c" gives 3, and an empty line gives 1. Quoted commas are counted like any other comma.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1;
}

// What the start of a file tells about a failed decode, beyond the engine's
// message; empty when it tells nothing.
std::string decode_hint(std::string_view error, std::string_view head, std::size_t bytes, bool only_nul) {
  // An "empty" error from the engine while bytes were read means nothing in the input was
  // recognised as rows; only_nul separates all-NUL padding from other binary content.
  if (error == "the file is empty" && bytes > 0) {
    if (only_nul) return fmt::format("its {} bytes are all NUL padding, with no rows", bytes);
    return fmt::format("it holds {} bytes, but they are binary data that neither decoder recognises: it is not a "
                       "recording",
                       bytes);
  }
  // For a "no valid data" error, the header line's field count is compared with the first data
  // row's.
  if (error.starts_with("no valid data")) {
    head = kinetrix::cli::without_bom(head);
    const auto first_end = head.find('\n');
    if (first_end == std::string_view::npos) return {};
    const std::string_view header = head.substr(0, first_end);
    // A first line whose first field reads as a number is a data row rather than a header, so
    // there is nothing to compare and no hint is given.
    if (parse_number(header.substr(0, header.find(','))).has_value()) return {};  // no header line
    const std::string_view rest = head.substr(first_end + 1);
    const auto row_end = rest.find('\n');
    if (row_end == std::string_view::npos) return {};
    // For example, header "t,a,b" with row "0,1" gives 3 names and 2 fields, and the hint reports
    // the mismatch.
    const std::size_t names = field_count(header), fields = field_count(rest.substr(0, row_end));
    if (names != fields) {
      return fmt::format("the header line names {} columns but the first row has {} fields: the header does not "
                         "match the rows",
                         names, fields);
    }
  }
  return {};
}

// Owns the engine session for one command. load must return 0 before session() is used, because
// session() dereferences the pointer that only load creates. report_ and process_ keep the
// engine's JSON answers for printing and for building hints.
class Recording {
 public:
  // Decodes (and processes) the recording; the exit status of a failure, after
  // the engine's answer and the reason have been printed.
  int load(std::string_view path, const SourceOptions& o, bool print_answer) {
    // Both or neither: one without the other exits 2 before anything is read.
    if (o.settings.empty() != o.map.empty()) {
      say("--settings and --map go together: processing needs both");
      return 2;
    }
    const auto bits = parse_whole(o.adc_bits);
    if (!bits) {
      say("--adc-bits must be a whole number from 8 to 16, got {}", o.adc_bits);
      return 2;
    }
    const auto rate = parse_number(o.rate);
    if (!rate) {
      say("--rate must be a number of samples per second, got {}", o.rate);
      return 2;
    }
    // The range check comes after the parse checks, so "abc" exits 2 as usage while "20" exits 1
    // as a refusal, as the engine would answer.
    if (*bits < 8 || *bits > 16) {
      // The engine's own words; its argument is a 32-bit integer.
      say("adcBits must be between 8 and 16, got {}", o.adc_bits);
      return 1;
    }
    // The JSON inputs are read before the recording, so an unreadable settings or map file stops
    // the command before any streaming.
    std::string settings, map;
    if (!o.settings.empty()) {
      auto s = read_json(o.settings, "processing settings");
      if (!s) return 1;
      auto m = read_json(o.map, "a travel map");
      if (!m) return 1;
      settings = std::move(*s);
      map = std::move(*m);
    }
    session_ = std::make_unique<DaqSession>(static_cast<int>(*bits), *rate);
    // A session that fails on construction has refused its arguments; finish() yields the engine's
    // error answer, which refuse prints.
    if (session_->state() == DaqSession::State::Failed) return refuse(session_->finish());

    auto opened = kinetrix::cli::InputFile::open(path);
    if (!opened) {
      say("{}", opened.error());
      return 1;
    }
    kinetrix::cli::InputFile& in = opened.value();
    // One buffer of the chosen chunk size is reused for every read.
    std::vector<char> buffer(o.chunk);
    std::string head;
    std::size_t bytes = 0;
    bool only_nul = true;
    for (;;) {
      auto got = in.read(buffer.data(), buffer.size());
      if (!got) {
        say("{}", got.error());
        return 1;
      }
      const std::size_t n = got.value();
      if (n == 0) break;
      const std::string_view chunk(buffer.data(), n);
      // Only the first 64 KiB is kept, and only for decode_hint's header check.
      if (head.size() < 64 * 1024) head.append(chunk.substr(0, 64 * 1024 - head.size()));
      // Stays true only while every chunk read so far is entirely NUL bytes; once false it is not
      // evaluated again.
      if (only_nul) only_nul = chunk.find_first_not_of('\0') == std::string_view::npos;
      bytes += n;
      // When push answers false the session takes no more input, so reading stops early; finish is
      // still called below to obtain the report.
      if (!session_->push(chunk)) break;
    }
    // finish() ends the stream and returns the decode report; the session is Ready only after a
    // successful decode.
    report_ = session_->finish();
    if (session_->state() != DaqSession::State::Ready) {
      // Parsing without exceptions yields a discarded value for malformed text; is_object is then
      // false and the whole report is used as the reason.
      const Json j = Json::parse(report_, nullptr, false);
      const std::string error = j.is_object() && j["error"].is_string() ? j["error"].get<std::string>() : report_;
      const std::string hint = decode_hint(error, head, bytes, only_nul);
      out(report_ + "\n");
      say("cannot decode {}: {}{}", in.name(), error, hint.empty() ? "" : "; " + hint);
      return 1;
    }
    // Without settings the command only decodes; processed_ stays false.
    if (settings.empty()) return 0;
    // Warnings about ignored members go out before processing, so they also appear when processing
    // then fails.
    warn_ignored(settings, map);
    process_ = session_->process(settings, map);
    // Success is judged by the answer's prefix: any answer that does not start with {"error":
    // counts as processed.
    processed_ = !process_.starts_with("{\"error\":");
    if (!processed_) {
      const Json j = Json::parse(process_, nullptr, false);
      const std::string error = j.is_object() && j["error"].is_string() ? j["error"].get<std::string>() : process_;
      out(process_ + "\n");
      say("{}{}", error, filter_hint(error, settings));
      return 1;
    }
    // Only the process command prints the ProcessReport; the queries print their own answers
    // instead.
    if (print_answer) out(process_ + "\n");
    return 0;
  }

  // Precondition: load has created the session.
  const DaqSession& session() const { return *session_; }
  const std::string& report() const { return report_; }
  const std::string& process_report() const { return process_; }
  bool processed() const { return processed_; }

 private:
  // Prints the engine's answer to standard output, then its "error" string (or the whole answer
  // when that is missing) to standard error, and returns exit status 1.
  int refuse(const std::string& answer) {
    out(answer + "\n");
    const Json j = Json::parse(answer, nullptr, false);
    say("{}", j.is_object() && j["error"].is_string() ? j["error"].get<std::string>() : answer);
    return 1;
  }

  // The engine returns a JSON object listing the ignored member names under "settings" and
  // "travelMap". A missing list reads as null, which iterates as empty, so it produces no
  // warnings.
  static void warn_ignored(const std::string& settings, const std::string& map) {
    const Json ignored = Json::parse(sondrel::ignored_members(settings, map), nullptr, false);
    if (!ignored.is_object()) return;
    for (const auto& name : ignored["settings"]) {
      say("warning: the settings member \"{}\" was ignored: processing does not use it", name.get<std::string>());
    }
    for (const auto& name : ignored["travelMap"]) {
      say("warning: the travel map member \"{}\" was ignored: processing does not use it", name.get<std::string>());
    }
  }

  // The setting behind a filter that cannot be built.
  std::string filter_hint(const std::string& error, const std::string& settings) const {
    if (!error.starts_with("cannot filter ")) return {};
    double cutoff = 100;
    const Json s = Json::parse(settings, nullptr, false);
    if (s.is_object() && s.contains("filterCutoffHz") && s["filterCutoffHz"].is_number()) {
      cutoff = s["filterCutoffHz"].get<double>();
    }
    const Json report = Json::parse(report_, nullptr, false);
    double rate = 0;
    // The detected rate is preferred; the configured rate is used only when the detected one is
    // absent, not a number, or 0.
    for (const char* key : {"detectedRateHz", "configuredRateHz"}) {
      if (rate == 0 && report.is_object() && report.contains(key) && report[key].is_number()) {
        rate = report[key].get<double>();
      }
    }
    return fmt::format("; the setting filterCutoffHz ({:.6g} Hz) gives no usable low-pass filter at this recording's "
                       "{:.6g} Hz: choose a cut-off well above 0 and below {:.6g} Hz",
                       cutoff, rate, rate / 2);
  }

  std::unique_ptr<DaqSession> session_;
  std::string report_;
  std::string process_;
  // Set only by load after a successful process; engine_answer uses it to add the hint about
  // --settings and --map.
  bool processed_ = false;
};

// ---------------------------------------------------------------------------
// Queries.

struct Outcome {
  // Always printed to standard output, both for answers and for refusals.
  std::string text;                   // the answer, or the refusal as JSON
  std::optional<std::string> reason;  // set for a refusal
  // When set, a single command exits 2 and shows the synopsis instead of printing text.
  bool usage = false;                 // the refusal is wrong usage
  // Set only on answers (no-sample series and scatter) and printed to standard error; it does not
  // change the exit status.
  std::optional<std::string> warning;
};

// dump with the replace error handler substitutes invalid UTF-8 taken from user arguments instead
// of throwing; -1 gives compact output.
Outcome error_outcome(std::string reason, bool usage = false) {
  Outcome o;
  o.text = Json{{"error", reason}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  o.reason = std::move(reason);
  o.usage = usage;
  return o;
}

// A JSON answer of the engine: a refusal when it is {"error": text}.
Outcome engine_answer(std::string text, const Recording& r) {
  // The engine's text is kept unchanged for standard output, while the reason on standard error
  // may carry an added hint. The hint is added only when the session was not processed and the
  // reason is one that processing would answer.
  Outcome o;
  if (text.starts_with("{\"error\":")) {
    const Json j = Json::parse(text, nullptr, false);
    std::string reason = j.is_object() && j["error"].is_string() ? j["error"].get<std::string>() : text;
    if (!r.processed() && (reason == "the recording has not been processed yet" ||
                           (reason.starts_with("channel \"") &&
                            reason.ends_with("is not available in this recording")))) {
      reason += " (travel channels and the analysis need --settings and --map)";
    }
    o.reason = std::move(reason);
  }
  o.text = std::move(text);
  return o;
}

// Keys as the engine's JSON list: a JSON list as given, or a comma list.
std::string keys_json(std::string_view text) {
  // A text starting with [ is passed through unchecked, for the engine to judge. A comma list is
  // split into strings: "a,b" gives ["a","b"], "a," gives ["a"], and ",a" gives ["","a"].
  if (text.starts_with('[')) return std::string(text);
  Json list = Json::array();
  while (!text.empty()) {
    const auto comma = text.find(',');
    list.push_back(std::string(text.substr(0, comma)));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  return list.dump();
}

// Pairs as the engine's JSON list: a JSON list as given, or OUTPUT:INPUT pairs.
std::optional<std::string> pairs_json(std::string_view text) {
  // Each comma piece is split at its first colon, so "a:b" gives {"output":"a","input":"b"} and
  // "a:b:c" gives input "b:c". Any piece without a colon refuses the whole list.
  if (text.starts_with('[')) return std::string(text);
  Json list = Json::array();
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view pair = text.substr(0, comma);
    const auto colon = pair.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    list.push_back(
        Json{{"output", std::string(pair.substr(0, colon))}, {"input", std::string(pair.substr(colon + 1))}});
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  return list.dump();
}

// The engine's reason why `key` cannot be read, or nothing when it can.
std::optional<std::string> channel_refusal(const DaqSession& s, std::string_view key) {
  // The key goes to the engine as a one-element JSON list; the replace handler keeps invalid UTF-8
  // in the user's key from throwing.
  const std::string one = Json::array({std::string(key)}).dump(-1, ' ', false, Json::error_handler_t::replace);
  const std::string answer = s.channel_stats(one, 0, -1);  // an empty range: only the key is looked up
  // Any answer that does not start with {"error": means the key resolved.
  if (!answer.starts_with("{\"error\":")) return std::nullopt;
  const Json j = Json::parse(answer, nullptr, false);
  return j.is_object() && j["error"].is_string() ? j["error"].get<std::string>() : answer;
}

// `a` holds the words after FILE at the positions given in each synopsis. The function only builds
// an Outcome; printing and exit status belong to the callers. The arity check comes first, so
// every later a[i] index lies within range.
Outcome run_query(const Command& c, std::span<const std::string_view> a, const Recording& r) {
  const DaqSession& s = r.session();
  if (static_cast<int>(a.size()) != c.arity) {
    return error_outcome(fmt::format("{} takes {} arguments, got {}: {}", c.name, c.arity, a.size(), c.synopsis),
                         true);
  }
  // Numbers by position; a position that must be a number and is not refuses.
  std::vector<double> num(a.size(), 0);
  // Parses the listed positions in order, and the first one that is not a number refuses as wrong
  // usage.
  const auto numbers = [&](std::initializer_list<std::pair<std::size_t, std::string_view>> which)
      -> std::optional<Outcome> {
    for (const auto& [i, name] : which) {
      const auto v = parse_number(a[i]);
      if (!v) return error_outcome(fmt::format("{} must be a number, got {}", name, a[i]), true);
      num[i] = *v;
    }
    return std::nullopt;
  };
  // A time range [T0, T1] at positions i, i + 1.
  const auto range = [&](std::size_t i) -> std::optional<Outcome> {
    // NaN bounds are refused, while infinite bounds pass. T0 equal to T1 is allowed, and T0 after
    // T1 is refused as an invalid query rather than as usage.
    if (auto bad = numbers({{i, "T0"}, {i + 1, "T1"}})) return bad;
    if (std::isnan(num[i]) || std::isnan(num[i + 1])) {
      return error_outcome(fmt::format("invalid query: T0 and T1 must be times in seconds, got {} and {}", a[i],
                                       a[i + 1]));
    }
    if (num[i] > num[i + 1]) {
      return error_outcome(fmt::format("invalid query: T0 ({} s) is after T1 ({} s)", a[i], a[i + 1]));
    }
    return std::nullopt;
  };
  // Returns the count or a refusal. A non-integer is wrong usage, while a count below 1 or beyond
  // int32 is an invalid query.
  const auto max_points = [&](std::size_t i) -> std::variant<int32_t, Outcome> {
    const auto n = parse_whole(a[i]);
    if (!n) return error_outcome(fmt::format("MAXPOINTS must be a whole number, got {}", a[i]), true);
    if (*n < 1 || *n > std::numeric_limits<int32_t>::max()) {
      return error_outcome(fmt::format("invalid query: MAXPOINTS must be at least 1, got {}", a[i]));
    }
    return static_cast<int32_t>(*n);
  };
  // The engine returns every x value followed by every y value in one flat vector, so halving it
  // splits the two; for example, 6 floats give 3 x and 3 y.
  const auto xy = [](std::span<const float> v) {
    const std::size_t n = v.size() / 2;
    return fmt::format("{{\"x\":{},\"y\":{}}}", list_text(v.first(n)), list_text(v.subspan(n)));
  };
  const std::string_view name = c.name;

  // The engine's duration goes through number_text, so a non-finite value prints as null.
  if (name == "duration") return Outcome{number_text(s.duration()), std::nullopt, false, std::nullopt};
  if (name == "flags") {
    const auto f = s.flags();
    return Outcome{list_text(std::span<const double>(f)), std::nullopt, false, std::nullopt};
  }
  if (name == "series" || name == "scatter") {
    const bool series = name == "series";
    // series is KEY T0 T1 MAXPOINTS AXIS, with T0 at 1; scatter is XKEY YKEY T0 T1 MAXPOINTS, with
    // T0 at 2. MAXPOINTS is at t0 + 2, which is 3 for series and 4 for scatter.
    const std::size_t t0 = series ? 1 : 2;
    if (auto bad = range(t0)) return *bad;
    auto points = max_points(t0 + 2);
    if (auto* bad = std::get_if<Outcome>(&points)) return *bad;
    // a[4] is AXIS only for series; for scatter it is the MAXPOINTS already parsed.
    if (series && a[4] != "time" && a[4] != "distance") {
      return error_outcome(fmt::format("invalid query: AXIS must be time or distance, got {}", a[4]));
    }
    // Keys are looked up first because series and scatter return bare floats that carry no reason;
    // the engine's own refusal text is reused here.
    for (std::size_t k = 0; k < (series ? 1u : 2u); ++k) {
      if (auto why = channel_refusal(s, a[k])) return engine_answer(Json{{"error", *why}}.dump(), r);
    }
    // The distance axis is checked with the same lookup, but its refusal gets its own wording that
    // names the need for a GPS track.
    if (series && a[4] == "distance") {
      if (auto why = channel_refusal(s, "distance")) {
        return error_outcome("invalid query: the distance axis needs a GPS track with ridden distance (" + *why + ")");
      }
    }
    // The range sits at num[1], num[2] for series and at num[2], num[3] for scatter.
    const std::vector<float> v = series ? s.series(a[0], num[1], num[2], std::get<int32_t>(points), a[4])
                                        : s.scatter(a[0], a[1], num[2], num[3], std::get<int32_t>(points));
    Outcome o{xy(v), std::nullopt, false, std::nullopt};
    // An empty result is still an answer, {"x":[],"y":[]}, with a warning that gives the
    // recording's length for comparison.
    if (v.empty()) o.warning = fmt::format("no samples lie between {} and {} s (the recording is {} s long)", a[t0],
                                           a[t0 + 1], number_text(s.duration()));
    return o;
  }
  if (name == "analysis") {
    if (auto bad = range(0)) return *bad;
    return engine_answer(s.analysis(num[0], num[1]), r);
  }
  if (name == "channel_stats" || name == "channel_histogram" || name == "spectrum") {
    // All three commands start with KEYS T0 T1, so the range sits at positions 1 and 2.
    if (auto bad = range(1)) return *bad;
    const std::string keys = keys_json(a[0]);
    if (name == "channel_stats") return engine_answer(s.channel_stats(keys, num[1], num[2]), r);
    if (name == "spectrum") {
      if (auto bad = numbers({{3, "FMAX"}})) return *bad;
      return engine_answer(s.spectrum(keys, num[1], num[2], num[3]), r);
    }
    // BINS only has to fit in int32 here; zero, negative and very large counts are left for the
    // engine to judge.
    const auto bins = parse_whole(a[3]);
    if (!bins || *bins < std::numeric_limits<int32_t>::min() || *bins > std::numeric_limits<int32_t>::max()) {
      return error_outcome(fmt::format("BINS must be a whole number, got {}", a[3]), true);
    }
    // LO and HI may be NaN, which the engine reads as "choose the span from the data".
    if (auto bad = numbers({{4, "LO"}, {5, "HI"}})) return *bad;
    return engine_answer(s.channel_histogram(keys, num[1], num[2], static_cast<int32_t>(*bins), num[4], num[5]), r);
  }
  if (name == "transmissibility") {
    if (auto bad = range(1)) return *bad;
    if (auto bad = numbers({{3, "FMAX"}})) return *bad;
    const auto pairs = pairs_json(a[0]);
    if (!pairs) {
      return error_outcome(fmt::format("PAIRS must be a JSON list or OUTPUT:INPUT pairs, got {}", a[0]), true);
    }
    return engine_answer(s.transmissibility(*pairs, num[1], num[2], num[3]), r);
  }
  if (name == "position_at") {
    if (auto bad = numbers({{0, "T"}})) return *bad;
    // Infinity and NaN pass parse_number and are refused here.
    if (!std::isfinite(num[0])) {
      return error_outcome(fmt::format("invalid query: T must be a time in seconds, got {}", a[0]));
    }
    const auto p = s.position_at(num[0]);
    // Two values mean latitude and longitude; any other size is taken as no position at that time.
    if (p.size() != 2) {
      return error_outcome(fmt::format("no GPS position at {} s: the recording has no GPS track, or the time lies "
                                       "before its first fix or past its end",
                                       a[0]));
    }
    return Outcome{fmt::format("{{\"latitude\":{},\"longitude\":{}}}", number_text(p[0]), number_text(p[1])),
                   std::nullopt, false, std::nullopt};
  }
  // time_near
  if (auto bad = numbers({{0, "LATITUDE"}, {1, "LONGITUDE"}, {2, "T"}})) return *bad;
  // All three must be finite before the engine is asked.
  if (!std::isfinite(num[0]) || !std::isfinite(num[1]) || !std::isfinite(num[2])) {
    return error_outcome("invalid query: LATITUDE, LONGITUDE and T must be finite numbers");
  }
  const auto t = s.time_near(num[0], num[1], num[2]);
  // Two values mean time and miss distance; any other size is taken as no pass within range.
  if (t.size() != 2) {
    return error_outcome(fmt::format("the ride did not pass within 25 m of {}, {}, or the recording has no GPS track",
                                     a[0], a[1]));
  }
  return Outcome{fmt::format("{{\"time\":{},\"miss\":{}}}", number_text(t[0]), number_text(t[1])), std::nullopt,
                 false, std::nullopt};
}

// Splits a query line into words; a word that starts with [ or { runs to its
// closing bracket, spaces and quoted text included.
std::optional<std::vector<std::string>> split_words(std::string_view line) {
  // Words are separated by space, tab or CR. A word starting with [ or { ends where its outermost
  // bracket closes, even if text follows directly, so "[1]x" gives "[1]" and "x".
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    if (line[i] == '[' || line[i] == '{') {
      int depth = 0;
      bool in_string = false;
      for (; i < line.size(); ++i) {
        const char ch = line[i];
        if (in_string) {
          // Skips the character after a backslash, so an escaped quote does not end the string.
          if (ch == '\\') ++i;
          else if (ch == '"') in_string = false;
        } else if (ch == '"') {
          in_string = true;
        } else if (ch == '[' || ch == '{') {
          ++depth;
        } else if ((ch == ']' || ch == '}') && --depth == 0) {
          ++i;
          break;
        }
      }
      // Reaching the end of the line with brackets still open refuses the whole line.
      if (depth != 0) return std::nullopt;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    }
    words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

// Reads standard input to its end. Every line that is not blank and not a comment gets exactly one
// JSON line, flushed at once so a reader on a pipe can pair answers with queries. Line numbers
// count skipped lines too, so they match the input. Only refusals set the exit status to 1.
int query_lines(const Recording& r) {
  std::string line;
  std::size_t number = 0;
  bool all_answered = true;
  while (std::getline(std::cin, line)) {
    ++number;
    const std::size_t first = line.find_first_not_of(" \t\r");
    // A line of only spaces, tabs and CRs is skipped, as is one whose first other character is #.
    if (first == std::string::npos || line[first] == '#') continue;
    Outcome o;
    const auto words = split_words(line);
    // A line that reaches here has a character other than space, tab or CR, so a successful split
    // yields at least one word.
    const Command* c = words && !words->empty() ? find_command((*words)[0]) : nullptr;
    if (!words) {
      o = error_outcome("a JSON argument is not closed", true);
    } else if (c == nullptr || !is_query(*c)) {
      o = error_outcome(fmt::format("{} is not a query; the queries are duration, flags, series, scatter, analysis, "
                                    "channel_stats, channel_histogram, spectrum, transmissibility, position_at and "
                                    "time_near",
                                    (*words)[0]),
                        true);
    } else {
      const std::vector<std::string_view> args(words->begin() + 1, words->end());
      o = run_query(*c, args, r);
    }
    // Refusals are printed too, as {"error": reason}, so every query keeps its line in the output.
    out(o.text + "\n");
    std::fflush(stdout);
    if (o.reason) {
      say("line {}: {}", number, *o.reason);
      all_answered = false;
    } else if (o.warning) {
      say("line {}: warning: {}", number, *o.warning);
    }
  }
  return all_answered ? 0 : 1;
}

// decode, process, query, and the single queries.
int run_recording_command(const Command& c, std::span<const std::string_view> args) {
  // Options may appear anywhere among the arguments; every other word is positional, and the first
  // positional is FILE.
  SourceOptions o;
  std::vector<std::string_view> positional;
  for (std::size_t k = 0; k < args.size(); ++k) {
    switch (take_source_option(args, k, o)) {
      case Taken::Yes: continue;
      case Taken::Bad: return usage_error(c, "an option has no usable value");
      case Taken::No: break;
    }
    // Any other word starting with -- is refused, while a lone "-" stays positional and means
    // standard input.
    if (args[k].starts_with("--")) {
      return usage_error(c, fmt::format("{} does not take the option {}", c.name, args[k]));
    }
    positional.push_back(args[k]);
  }
  if (positional.empty()) return usage_error(c, fmt::format("{} needs a recording FILE", c.name));
  const std::string_view file = positional.front();
  const std::span<const std::string_view> rest(positional.begin() + 1, positional.end());
  Recording r;
  if (c.name == "decode") {
    // decode takes no SETTINGS or MAP in either form.
    if (!rest.empty() || !o.settings.empty() || !o.map.empty()) {
      return usage_error(c, "decode takes only the recording FILE and decode options");
    }
    if (const int status = r.load(file, o, false); status != 0) return status;
    out(r.report() + "\n");
    return 0;
  }
  if (c.name == "process") {
    if (rest.size() != 2) return usage_error(c, "process takes FILE, SETTINGS and MAP");
    // process takes SETTINGS and MAP as positionals, so giving them as options as well would be
    // ambiguous.
    if (!o.settings.empty() || !o.map.empty()) return usage_error(c, "give SETTINGS and MAP once, as arguments");
    o.settings = std::string(rest[0]);
    o.map = std::string(rest[1]);
    return r.load(file, o, true);
  }
  if (c.name == "query") {
    if (!rest.empty()) return usage_error(c, "query takes the recording FILE; the queries come on standard input");
    // The queries arrive on standard input, so the recording and the JSON inputs cannot be read
    // from it too.
    if (file == "-" || o.settings == "-" || o.map == "-") {
      return usage_error(c, "query reads its queries from standard input, so no input can be -");
    }
    if (const int status = r.load(file, o, false); status != 0) return status;
    return query_lines(r);
  }
  // Arity is checked here as well as in run_query, so a miscount exits 2 with the synopsis before
  // the recording is read.
  if (static_cast<int>(rest.size()) != c.arity) {
    return usage_error(c, fmt::format("{} takes {} arguments after FILE, got {}", c.name, c.arity, rest.size()));
  }
  if (const int status = r.load(file, o, false); status != 0) return status;
  const Outcome result = run_query(c, rest, r);
  // A usage refusal prints nothing to standard output and exits 2. Other refusals print the
  // engine's answer and exit 1.
  if (result.usage) return usage_error(c, *result.reason);
  out(result.text + "\n");
  if (result.reason) {
    say("{}", *result.reason);
    return 1;
  }
  if (result.warning) say("warning: {}", *result.warning);
  return 0;
}

// ---------------------------------------------------------------------------
// generate

bool read_imu_groups(std::string_view list, std::vector<int>& groups) {
  // Clears the list first, so the last --imus given wins. Empty pieces are skipped: "frame,,bar"
  // gives two groups, and "" gives none. Any other unknown name answers false.
  groups.clear();
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (name == "rear") groups.push_back(sondrel::fixtures::kImuRear);
    else if (name == "frame") groups.push_back(sondrel::fixtures::kImuFrame);
    else if (name == "front") groups.push_back(sondrel::fixtures::kImuFront);
    else if (name == "bar") groups.push_back(sondrel::fixtures::kImuBar);
    else if (!name.empty()) return false;
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return true;
}

int generate(const Command& c, std::span<const std::string_view> args) {
  // args[0] is the kind and args[1] is OUT; options start at index 2.
  if (args.size() < 2) return usage_error(c, "generate takes the kind (v5, legacy or byb) and OUT");
  const std::string_view kind = args[0];
  if (kind != "v5" && kind != "legacy" && kind != "byb") {
    return usage_error(c, fmt::format("the kind must be v5, legacy or byb, got {}", kind));
  }
  sondrel::fixtures::CsvOptions csv;
  sondrel::fixtures::BybOptions byb;
  csv.legacy = kind == "legacy";
  for (std::size_t k = 2; k < args.size(); ++k) {
    const std::string_view a = args[k];
    if (a == "--no-gps") {
      csv.gps = false;
      byb.gps = false;
      continue;
    }
    if (a == "--brakes") {
      csv.brakes = true;
      continue;
    }
    // --no-gps and --brakes are the only options without a value, and they were handled above.
    // Every other word takes the next word as its value, so an unknown option at the end gets this
    // message while one with a value is refused below.
    if (k + 1 >= args.size()) return usage_error(c, fmt::format("{} is not a generator option with no value", a));
    const std::string_view v = args[++k];
    const auto n = parse_whole(v);
    // Whole and non-negative; each counting option accepts only such values.
    const bool count = n && *n >= 0;
    const auto bad = [&](std::string_view expected) {
      return usage_error(c, fmt::format("{} must be {}, got {}", a, expected, v));
    };
    if (a == "--rows") {
      if (!count) return bad("a whole number of rows");
      csv.rows = static_cast<std::size_t>(*n);
      // Both writers get the same row count, whichever kind is written.
      byb.records = csv.rows;
    } else if (a == "--rate") {
      const auto d = parse_number(v);
      if (!d || !std::isfinite(*d) || !(*d > 0)) return bad("a positive number of samples per second");
      csv.rate_hz = *d;
      // The BYB writer takes the rate as the text given, after it is checked to be a positive
      // finite number.
      byb.rate = std::string(v);
    } else if (a == "--imus") {
      if (!read_imu_groups(v, csv.imus)) return bad("a list of rear, frame, front and bar");
    } else if (a == "--seed" || a == "--first-sample" || a == "--bad-row" || a == "--gap" || a == "--stale" ||
               a == "--nul" || a == "--garbage" || a == "--partial") {
      if (!count) return bad("a whole number");
      const auto u = static_cast<std::size_t>(*n);
      if (a == "--seed") csv.seed = u;
      else if (a == "--first-sample") csv.first_sample = u;
      else if (a == "--bad-row") csv.bad_rows.push_back(u);
      else if (a == "--gap") csv.gaps.push_back(u);
      else if (a == "--stale") csv.stale_rows = u;
      else if (a == "--nul") csv.nul_padding = u;
      else if (a == "--garbage") byb.garbage = u;
      else if (u >= 48) return bad("a number of bytes below 48");
      else byb.partial = u;
    } else if (a == "--trailing") {
      csv.trailing = std::string(v);
    } else if (a == "--version") {
      byb.version = std::string(v);
    } else {
      return usage_error(c, fmt::format("{} is not a generator option", a));
    }
  }
  const std::string path(args[1]);
  // "-" writes to standard output, which is flushed below but not closed.
  std::FILE* file = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    say("cannot write {}: {}", path, std::strerror(errno));
    return 1;
  }
  // Reports success only when the whole piece was written; a short write makes the writer answer
  // false.
  const auto sink = [file](std::string_view piece) {
    return std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
  };
  bool ok = kind == "byb" ? sondrel::fixtures::write_byb(byb, sink) : sondrel::fixtures::write_csv(csv, sink);
  // errno is saved right after writing, before fflush and fclose can change it; the message uses
  // it when it is nonzero.
  const int saved = errno;
  // The flush happens even after a failed write, and a failure at any stage makes ok false.
  ok = std::fflush(file) == 0 && ok;
  if (file != stdout) ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    const std::string where = path == "-" ? std::string("standard output") : path;
    say("cannot write {}: {}", where, std::strerror(saved ? saved : errno));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Command and arguments as views into argv, without the program name.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kOverview.data(), stderr);
    return 2;
  }
  const std::string_view first = args[0];
  // Help is answered before any command lookup, and with at most one topic.
  if (first == "--help" || first == "-h" || first == "help") {
    if (args.size() > 2) {
      say("help takes at most one command or topic");
      return 2;
    }
    return help(args.size() == 2 ? args[1] : std::string_view{});
  }
  if (first == "--version") {
    out(fmt::format("sondrel {}\n", sondrel::engine_version()));
    return 0;
  }
  const Command* c = find_command(first);
  if (c == nullptr) {
    say("there is no command named {}; sondrel help lists them", first);
    return 2;
  }
  const std::span<const std::string_view> rest(args.begin() + 1, args.end());
  // --help anywhere after the command shows that command's help instead of running it, even when
  // it sits where an option's value belongs.
  if (std::find(rest.begin(), rest.end(), std::string_view("--help")) != rest.end()) return help(c->name);
  if (c->name == "generate") return generate(*c, rest);
  // Every command other than generate works on a recording FILE.
  return run_recording_command(*c, rest);
}
