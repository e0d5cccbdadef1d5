// pivrax: the suspension solver's exported operations on the command line.
//
// Each command reads its JSON inputs (files, or - for standard input), calls
// one operation of pivrax.hpp and prints the answer on standard output. The
// exit status is 0 only for an answer: a refusal of the solver prints the
// solver's answer as it stands, says why on standard error and exits 1; wrong
// usage exits 2. `pivrax help` and `pivrax help COMMAND` describe everything.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <kinetrix/cli_input.hpp>
#include <nlohmann/json.hpp>

#include "pivrax.hpp"

namespace {

using Json = nlohmann::json;

// The general help text. `help` prints it on standard output for `pivrax help` with no topic, and
// `main` prints it on standard error, with exit status 2, when no command is given at all.
constexpr std::string_view kOverview = R"T(pivrax: the Kinetrix suspension solver on the command line.

usage: pivrax COMMAND ARGUMENTS...
       pivrax help [COMMAND]      (also pivrax --help, pivrax COMMAND --help)

Commands:
  solve_bike BIKE              every suspension curve through the travel, with the
                               bike's selected flip chip applied
  solve BIKE                   the same without applying the flip chip
  solve_chip BIKE              the bike's points and geometry with the selected flip chip
  compute_geometry BIKE        the derived geometry of every size (stack, trail, ...)
  solve_sweep BIKE RESOLUTION  the linkage posed at every RESOLUTION mm of shock travel
  drivetrain_pose BIKE SAG_POINTS CURRENT_POINTS GEAR CHAIN_LINKS B_ANGLE
                               chainring, cassette, chain and derailleur at one pose
  drivetrain_shock_sag         the share of the shock stroke at which drivetrain checks
                               are taken
  pitch_radius TEETH           the pitch radius of a sprocket, mm

Inputs: BIKE, SAG_POINTS and CURRENT_POINTS are JSON files, or - for standard input
(once per call), of at most 16 MiB; a UTF-8 byte-order mark is accepted. Lengths are
in millimetres and angles in degrees. `pivrax help bike` describes the bike document;
examples/bike.json in the source tree is a complete one.

Exit status: 0 an answer on standard output; 1 a refusal (the solver's answer on
standard output, the reason on standard error) or an input that cannot be read;
2 wrong usage.

Example:
  pivrax solve_bike examples/bike.json > curves.json
)T";

// The description of the bike document. `help` prints it for the topic "bike", and appends it
// after the help of every command whose `takes_bike` is set.
constexpr std::string_view kBikeShape =
    R"T(The bike document (JSON object). Members the solver does not use are ignored, so a
whole saved bike file can be given. Lengths in mm, frame fixed, x positive forward
(the rear axle has a negative x), y up.

  "points": 20 [x, y] pairs, in this order:
      0 BB               1 rear wheel axle    2 shock start       3 shock end
      4 frame-link 1     5 link 1-link 2      6 link 2-link 3     7 link 3-frame
      8 link 4 start     9 link 4-link 5     10 link 5 end       11 idler
     12 brake pivot     13 brake arm end     14 sensor end 1     15 sensor end 2
     16 lower idler     17 (unused)          18 rider's centre of gravity
     19 front wheel axle
  "solverInfo": {
      "resolution": shock travel step, mm (0.1 to 1),
      "linkageType": 0 single pivot, 1 four bar, 2 six bar,
      "bumpHeight": height of the square edge for leverage_bump, mm,
      "bbAttachedTo", "wheelAttachedTo", "shock1AttachedTo", "shock2AttachedTo",
      "link4AttachedTo", "link5AttachedTo", "brakeAttachedTo", "idlerAttachedTo",
      "DAQ1AttachedTo", "DAQ2AttachedTo": the member carrying the point,
          0 frame, 1 to 5 link 1 to link 5,
      "usesBrakeArm", "usesIdler", "usesPullShock": 0 or 1,
      "shockStroke": mm,
      "sliderRef": 0 none, 1 rotating slider, 2 frame slider,
      optional "usesLowerIdler", "lowerIdlerAttachedTo", "usesDAQ" (default 0),
      with the flip chip: "selectedChip" (index) and "chipConfigs" (a list of
          chips: "name", "primary" and "secondary" (20 [x, y] offsets each),
          "rearWheel", "frontWheel", "stemLength", "stemSpacers", "barHeight",
          "lowerHeadset", "hta", "reach", "forkLength", "offset",
          "shockLength", "shockStroke")
  },
  "drivetrainInfo": {
      "chainringSize", "idlerSize": teeth,
      "cassetteSize": [teeth of every cog, gear 1 first],
      "tireDiameter", "tireDiameter_front": mm,
      optional "chainLinks" (0: the solver sizes the chain), "lowerIdlerSize",
      "derailleur" (the derailleur record with its "geometry"; needed for poses)
  },
  with the flip chip: "selectedSize" (index), "modelName", and "geometry": one list
  per row with one value per size ("name", "reach", "hta", "htl", "forkLength",
  "offset", "lowerHeadset", "trail", "htt", "stack", "fc", "rc", "cs",
  "wheelbase", "sta_eff", "sta_act", "stl", "nsh", "insertion", "bbDrop",
  "bbHeight", "bbOffset", "upperHeadset", "stemLength", "stemSpacers",
  "stemStack", "barHeight", "seatedFit", "riderHeight", "riderWeight", "cogX",
  "cogY"; optional "chainLinks", "crankLength").
)T";

// One entry of the command table. `help` reads `synopsis` and `text`, and `usage_error` reads
// `synopsis`. `run` picks its branch by comparing `name` with fixed strings, so an entry is only
// reachable through the branch whose name it matches.
struct Command {
  std::string_view name;
  std::string_view synopsis;
  std::string_view text;  // what it does, its arguments and answer, an example
  // True makes `help` append the bike document. In `run`, a command with this set, other than
  // solve_sweep and drivetrain_pose, must take exactly one argument (the bike) and is answered by
  // the one-bike branch.
  bool takes_bike;
};

// Looked up by `find_command` in this order, so the first entry with a given name wins. A new
// entry needs its own branch in `run`: an entry without `takes_bike` that `run` does not name
// lands in the pitch_radius code at its end.
constexpr Command kCommands[] = {
    {"solve_bike", "pivrax solve_bike BIKE",
     R"T(Solves the bike through its shock stroke with its selected flip chip applied and
prints every suspension curve as one JSON object: arrays indexed by travel state
(state 0 is full extension), among them d_shock (shock travel, mm), d_wheel_vert
and d_wheel_path (wheel travel, mm), leverage, antisquat and antirise (%),
pedal_kickback (deg), chaingrowth (mm), per-cog curves (*_by_cog), forces, the
drivetrain report, invalidAttachments (attachments run as the frame),
sprocketClearance, and last "status": "ok" (a refusal's status is
"unreadable", "refused", "chipFailed" or "unsolvable").

Refusals (exit 1): unreadable JSON ("invalid bike JSON: ..." with its line and
column), refused values ("invalid parameters" and the names in "params"), a flip
chip that cannot be applied ("invalid flip chip config" and its "issue"), and a
linkage that cannot be solved ({"result": null, ...}).

Example:
  pivrax solve_bike examples/bike.json > curves.json
)T",
     true},
    {"solve", "pivrax solve BIKE",
     R"T(As solve_bike, but without applying the flip chip: the bike's own points, tyre
diameters and shock stroke are solved as they stand.

Example:
  pivrax solve examples/bike.json > curves.json
)T",
     true},
    {"solve_chip", "pivrax solve_chip BIKE",
     R"T(The flip-chip solution of the bike's selected chip: "points" (the linkage with the
chip's offsets, posed on level ground), "solvePoints", "geometry" (every row per
size), "shockStroke", "drivetrainInfo" (with the chip's tyres) and "error". A
solution whose "error" is true carries its "issue" and exits 1.

Example:
  pivrax solve_chip examples/bike.json
)T",
     true},
    {"compute_geometry", "pivrax compute_geometry BIKE",
     R"T(The derived geometry of every size: one list per row (cs, bbHeight, stack, fc,
trail, htt, wheelbase, seatedFit, ...; mm and deg) and the placed points.

Example:
  pivrax compute_geometry examples/bike.json
)T",
     true},
    {"solve_sweep", "pivrax solve_sweep BIKE RESOLUTION [--buffer]",
     R"T(Poses the linkage, with the selected flip chip, at every RESOLUTION mm of shock
travel (at least 0.1) from full extension to the end of the stroke. Prints
{"states", "error", "termination" ("full", "lock" or "inversion"), "shockStroke"
(mm), "shockDir" (+1 push, -1 pull shock), "shockLengths" (eye to eye, mm, per
state), "points" (20 [x, y] per state), "transforms" (per state, the rigid motion
of each moving link since state 0: {"link", "rot" (rad), "disp" [dx, dy] (mm)}),
"instantCenters" (the rear wheel's, [x, y] per state)}. With --buffer it prints
the solver's packed buffer (version 2) as a JSON list instead.

A sweep that stops early (the linkage locks or inverts) is an answer with a
warning; a bike that cannot be read or whose chip cannot be applied gives no
states and exits 1 with the reason.

Example:
  pivrax solve_sweep examples/bike.json 0.5
)T",
     true},
    {"drivetrain_pose", "pivrax drivetrain_pose BIKE SAG_POINTS CURRENT_POINTS GEAR CHAIN_LINKS B_ANGLE",
     R"T(Poses the drivetrain: the chainring, every cog, the chain path and the derailleur
cage for the linkage at CURRENT_POINTS, with the derailleur mounted as at
SAG_POINTS.
  SAG_POINTS, CURRENT_POINTS  JSON files of 20 [x, y] pairs in mm, in the bike's
                              point order (for example one state of solve_sweep)
  GEAR         1 is the largest cog; at most the number of cogs
  CHAIN_LINKS  chain length in links, above 0
  B_ANGLE      b-tension angle of the derailleur, degrees
The bike needs a derailleur record with its geometry in drivetrainInfo. Prints
{"pose": {...}}: "chainState" ("ok", "pulleyOnCog", "bottomedOut", "slack" or
"unbuildable"), "chainStretchMm", the circles, "chainPath" and "derailleur".
When no pose exists (a gear the cassette does not have, no derailleur geometry,
points that cannot be posed) it prints {"pose":null}, says why and exits 1.

Example:
  pivrax drivetrain_pose examples/bike.json examples/sag-points.json examples/sag-points.json 1 118 0
)T",
     true},
    {"drivetrain_shock_sag", "pivrax drivetrain_shock_sag",
     R"T(Prints the sag point as a share of the shock stroke (0.3) at which drivetrain
checks and poses are taken.

Example:
  pivrax drivetrain_shock_sag
)T",
     false},
    {"pitch_radius", "pivrax pitch_radius TEETH",
     R"T(Prints the pitch radius in mm of a sprocket with TEETH teeth (a number, not
necessarily whole): 12.7 / (2 sin(pi / TEETH)) for the 12.7 mm chain pitch.

Example:
  pivrax pitch_radius 32
)T",
     false},
};

// Linear scan with an exact, case-sensitive match on the name. It returns nullptr for an unknown
// name, and callers report that as wrong usage (exit 2).
const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Writes the bytes as they are, adding no newline and doing no formatting, so braces in the help
// texts are printed literally.
void out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

template <typename... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
  const std::string line = fmt::format(format, std::forward<Args>(args)...);
  std::fprintf(stderr, "pivrax: %s\n", line.c_str());
}

// The topic "bike" is checked before the command names, so it always shows the bike document. An
// unknown topic is wrong usage and gives exit 2.
int help(std::string_view topic) {
  if (topic.empty()) {
    out(kOverview);
    return 0;
  }
  if (topic == "bike") {
    out(kBikeShape);
    return 0;
  }
  const Command* c = find_command(topic);
  if (c == nullptr) {
    say("there is no command named {}; pivrax help lists them", topic);
    return 2;
  }
  // The synopsis and text go in as arguments, not as the format string, so braces in them are not
  // read as fmt fields.
  out(fmt::format("usage: {}\n\n{}", c->synopsis, c->text));
  // The texts end with a newline, so the leading "\n" leaves one blank line before the bike
  // document.
  if (c->takes_bike) out(fmt::format("\nBIKE: {}", kBikeShape));
  return 0;
}

// Prints the problem, then the command's synopsis and where its help is. It uses %.*s because a
// string_view need not end in a NUL. It always returns 2 so that callers can return it directly.
int usage_error(const Command& c, std::string_view problem) {
  say("{}", problem);
  std::fprintf(stderr, "usage: %.*s\n(pivrax help %.*s describes it)\n", static_cast<int>(c.synopsis.size()),
               c.synopsis.data(), static_cast<int>(c.name.size()), c.name.data());
  return 2;
}

// A JSON input, without a byte-order mark; nothing (and the reason said) when
// it cannot be read.
std::optional<std::string> read_json(std::string_view path, std::string_view what) {
  // `text` carries either the whole input or an error message. Any failure to read is reported
  // here, and the caller turns the nullopt into exit 1.
  auto text = kinetrix::cli::read_whole(path, kinetrix::cli::kJsonLimitBytes, what);
  if (!text) {
    say("{}", text.error());
    return std::nullopt;
  }
  const std::string_view body = kinetrix::cli::without_bom(text.value());
  // When no byte-order mark was removed, the string that was read is moved out rather than copied.
  // Otherwise only the shorter view is copied.
  if (body.size() == text.value().size()) return std::move(text).value();
  return std::string(body);
}

// Copies the argument to get a NUL-terminated string for strtod. It refuses an empty text,
// anything left over after the number, and ERANGE. For example "0.5" gives 0.5, "0.5mm" stops at
// 'm' and is refused, and "1e-400" underflows to ERANGE and is refused. strtod also accepts "inf"
// and "nan", so callers that need a finite value check it themselves.
std::optional<double> read_number(std::string_view text, std::string_view what) {
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(s.c_str(), &end);
  if (s.empty() || end != s.c_str() + s.size() || errno == ERANGE) {
    say("{} must be a number, got {}", what, text);
    return std::nullopt;
  }
  return value;
}

// strtoll reads base 10 into a long long, and the value is then range-checked against int32. For
// example "3000000000" parses, but it exceeds 2147483647 and is refused. "1.5" stops at '.' and is
// refused.
std::optional<std::int32_t> read_int32(std::string_view text, std::string_view what) {
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(s.c_str(), &end, 10);
  if (s.empty() || end != s.c_str() + s.size() || errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    say("{} must be a whole number, got {}", what, text);
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

// Prints an answer on standard output; `reason`, when given, on standard error
// with exit status 1.
int answer(std::string_view text, const std::optional<std::string>& reason) {
  out(text);
  out("\n");
  if (!reason) return 0;
  say("{}", *reason);
  return 1;
}

// Turns the solver's issue object into a sentence chosen by its "kind". A missing kind becomes
// "unknown" and falls through to the last line. Missing numeric or text members take the defaults
// given to `value`.
std::string issue_text(const Json& issue) {
  const std::string kind = issue.value("kind", std::string("unknown"));
  if (kind == "closureFailed") return "the linkage does not close with the chip's offsets (closureFailed)";
  if (kind == "followerSeparated") return "links 4 and 5 cannot meet with the chip's offsets (followerSeparated)";
  if (kind == "brakeArmSeparated") return "the brake arm cannot meet with the chip's offsets (brakeArmSeparated)";
  if (kind == "shockTargetUnreachable") {
    return fmt::format("the shock cannot reach its length of {} mm with the chip; it stops at {} mm "
                       "(shockTargetUnreachable)",
                       issue.value("targetLength", 0.0), issue.value("reachedLength", 0.0));
  }
  if (kind == "invalidAttachment") {
    return fmt::format("{} {} is not a member of this linkage (invalidAttachment)",
                       issue.value("attachment", std::string("an attachment")), issue.value("code", 0));
  }
  return "the chip's shock fit could not start (" + kind + ")";
}

// Why a solve answer is a refusal; nothing for a solved bike.
std::optional<std::string> refusal_of(const std::string& text) {
  // Prefix test on the solver's compact output: only texts that begin exactly with {"error" or
  // {"result":null are parsed. A solved answer is returned as nullopt without parsing what may be
  // a large document.
  if (!text.starts_with("{\"error\"") && !text.starts_with("{\"result\":null")) return std::nullopt;
  // With exceptions off, text that does not parse gives a discarded value instead of throwing.
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return "the solver answered text that is not JSON";
  // Only the unsolvable form has a "result" member, so its presence alone picks that reason.
  if (j.contains("result")) return "the linkage cannot be solved through its travel";
  // An "error" member that is not a string is reported as its JSON text.
  const std::string error = j["error"].is_string() ? j["error"].get<std::string>() : j["error"].dump();
  if (error == "invalid parameters" && j.contains("params") && j["params"].is_array()) {
    std::string names;
    // Joins the refused names with ", ". For example ["resolution","shockStroke"] gives "invalid
    // parameters: resolution, shockStroke".
    for (const auto& p : j["params"]) names += (names.empty() ? "" : ", ") + p.get<std::string>();
    return "invalid parameters: " + names;
  }
  if (error == "invalid flip chip config") {
    // A flip-chip error without an "issue" means the selected index names no chip.
    if (j.contains("issue")) return "invalid flip chip config: " + issue_text(j["issue"]);
    return "invalid flip chip config: the selected chip does not exist";
  }
  return error;
}

// solve_chip: an {"error": text} answer, or a solution flagged as failed.
std::optional<std::string> chip_refusal(const std::string& text) {
  // The two error forms of solve_chip differ in the character after "error":. A quote means a
  // string message, which is read as a solve refusal. true means a solution that was flagged as
  // failed. Any other start, including "error":false, is an answer.
  if (text.starts_with("{\"error\":\"")) return refusal_of(text);
  if (!text.starts_with("{\"error\":true")) return std::nullopt;
  const Json j = Json::parse(text, nullptr, false);
  // A flagged solution that does not parse or has no "issue" still counts as a refusal, with the
  // generic reason.
  if (j.is_object() && j.contains("issue")) return "the flip chip cannot be applied: " + issue_text(j["issue"]);
  return std::string("the flip chip cannot be applied");
}

// JSON has no NaN or infinity, so non-finite values become null. fmt's "{}" gives the shortest
// text that reads back as the same float.
std::string number_text(float v) { return std::isfinite(v) ? fmt::format("{}", v) : std::string("null"); }

// The floats as one JSON array. An empty span gives "[]".
std::string buffer_text(std::span<const float> values) {
  std::string s = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) s += ',';
    s += number_text(values[i]);
  }
  return s + "]";
}

// The packed sweep (version 2) as an object. `states` is 0 for the error form.
std::string sweep_text(std::span<const float> b) {
  // Negative counts become 0 and fractions are truncated. The offsets below are only in range
  // because `sweep_well_formed` has already checked the total size.
  const auto count = [&](std::size_t i) { return static_cast<std::size_t>(std::max(0.0f, b[i])); };
  const std::size_t states = count(2), d = count(3), q = count(4);
  const std::size_t links_at = 8, lengths_at = links_at + q, points_at = lengths_at + states,
                    transforms_at = points_at + 2 * states * d, centres_at = transforms_at + 3 * states * q;
  static constexpr std::string_view kTermination[] = {"full", "lock", "inversion"};
  // Codes past 2, and negative ones (clamped to 0), are reported as "full".
  const std::size_t t = count(7);
  std::string s = fmt::format(
      "{{\"states\":{},\"error\":{},\"termination\":\"{}\",\"shockStroke\":{},\"shockDir\":{},\"shockLengths\":{}",
      states, b[1] != 0 ? "true" : "false", t < 3 ? kTermination[t] : "full", number_text(b[5]), number_text(b[6]),
      buffer_text(b.subspan(lengths_at, states)));
  s += ",\"points\":[";
  for (std::size_t k = 0; k < states; ++k) {
    s += k ? ",[" : "[";
    for (std::size_t p = 0; p < d; ++p) {
      // The points are stored state by state, each point as x then y.
      const std::size_t at = points_at + (k * d + p) * 2;
      s += fmt::format("{}[{},{}]", p ? "," : "", number_text(b[at]), number_text(b[at + 1]));
    }
    s += "]";
  }
  s += "],\"transforms\":[";
  for (std::size_t k = 0; k < states; ++k) {
    s += k ? ",[" : "[";
    for (std::size_t l = 0; l < q; ++l) {
      // Each link of each state has rot, dx and dy. Its "link" value is the id at the same
      // position in the header's list.
      const std::size_t at = transforms_at + (k * q + l) * 3;
      s += fmt::format("{}{{\"link\":{},\"rot\":{},\"disp\":[{},{}]}}", l ? "," : "", number_text(b[links_at + l]),
                       number_text(b[at]), number_text(b[at + 1]), number_text(b[at + 2]));
    }
    s += "]";
  }
  s += "],\"instantCenters\":[";
  for (std::size_t k = 0; k < states; ++k) {
    // One [x, y] instant centre per state.
    s += fmt::format("{}[{},{}]", k ? "," : "", number_text(b[centres_at + 2 * k]),
                     number_text(b[centres_at + 2 * k + 1]));
  }
  return s + "]}";
}

// A NaN count fails `!(b[i] >= 0)`. The 1e7 bound, together with doing the sum in double, keeps
// the expected size exact and free of size_t overflow. The size must equal the layout that
// `sweep_text` reads, for example 115 for states 2, d 20 and q 3.
bool sweep_well_formed(std::span<const float> b) {
  if (b.size() < 8) return false;
  for (std::size_t i : {2, 3, 4}) {
    if (!(b[i] >= 0) || b[i] > 1e7f) return false;
  }
  const double states = b[2], d = b[3], q = b[4];
  return static_cast<double>(b.size()) == 8 + q + states * (1 + 2 * d + 3 * q + 2);
}

// The buffer is validated before any header index is read. A malformed one prints nothing on
// standard output and exits 1.
int solve_sweep(const std::string& bike, double resolution, bool as_buffer) {
  const std::vector<float> buffer = pivrax::solve_sweep(bike, resolution);
  if (!sweep_well_formed(buffer)) {
    say("the solver answered a sweep buffer of {} values that does not add up", buffer.size());
    return 1;
  }
  // The text is built before the state count is checked, so an empty sweep still prints its
  // header-only form.
  const std::string text = as_buffer ? buffer_text(buffer) : sweep_text(buffer);
  if (buffer[2] == 0) {
    // The empty sweep carries no reason; the chip solution of the same bike does.
    const std::string chip = pivrax::solve_chip(bike);
    const auto why = chip_refusal(chip);
    return answer(text, "the sweep has no states: " + why.value_or("the bike's flip chip cannot be solved"));
  }
  // A sweep with states and the error flag set is still an answer (exit 0). Code 1 is a lock, code
  // 2 an inversion, and any other code means no step past the first state.
  if (buffer[1] != 0) {
    const std::size_t t = static_cast<std::size_t>(buffer[7]);
    if (t == 1 || t == 2) {
      say("warning: the linkage {} after {} states, before the end of the stroke", t == 1 ? "locks" : "inverts",
          static_cast<std::size_t>(buffer[2]));
    } else {
      say("warning: the linkage could not be stepped from its first state");
    }
  }
  return answer(text, std::nullopt);
}

// Why drivetrain_pose answered null, as far as the inputs tell.
std::string no_pose_reason(const std::string& bike_text, std::int32_t gear, std::int32_t chain_links) {
  const Json bike = Json::parse(bike_text, nullptr, false);
  const Json* dt = nullptr;
  // `contains` is checked before `operator[]` because the const JSON cannot insert a missing key.
  // The pointer stays valid while `bike` lives.
  if (bike.is_object() && bike.contains("drivetrainInfo") && bike["drivetrainInfo"].is_object()) {
    dt = &bike["drivetrainInfo"];
  }
  if (dt != nullptr && dt->contains("cassetteSize") && (*dt)["cassetteSize"].is_array()) {
    const std::size_t cogs = (*dt)["cassetteSize"].size();
    if (gear < 1 || static_cast<std::size_t>(gear) > cogs) {
      return fmt::format("gear {} does not exist: the cassette has {} cogs (gears 1 to {})", gear, cogs, cogs);
    }
  }
  if (chain_links <= 0) return fmt::format("the chain needs a length above 0 links, got {}", chain_links);
  const Json* derailleur = nullptr;
  if (dt != nullptr && dt->contains("derailleur") && (*dt)["derailleur"].is_object()) derailleur = &(*dt)["derailleur"];
  if (derailleur == nullptr) return "the bike has no derailleur record (drivetrainInfo.derailleur)";
  if (!derailleur->contains("geometry") || !(*derailleur)["geometry"].is_object()) {
    return "the bike's derailleur has no geometry (drivetrainInfo.derailleur.geometry)";
  }
  return "the drivetrain cannot be posed at these points: its geometry is incomplete, a number is not finite, or "
         "the chain cannot run from the chainring over the cog";
}

int run(const Command& c, std::span<const std::string_view> args) {
  // Each command needs an exact argument count; extra arguments are wrong usage.
  const auto need = [&](std::size_t n) { return args.size() == n; };
  const std::string_view name = c.name;
  // The commands that take only the bike share one argument check and one read.
  if (c.takes_bike && name != "solve_sweep" && name != "drivetrain_pose") {
    if (!need(1)) return usage_error(c, fmt::format("{} takes one argument, the bike", name));
    const auto bike = read_json(args[0], "a bike's JSON");
    if (!bike) return 1;
    if (name == "solve_chip") {
      const std::string text = pivrax::solve_chip(*bike);
      // solve_chip has its own refusal test, because its failed solutions start with "error":true,
      // not with a message.
      return answer(text, chip_refusal(text));
    }
    // Any one-bike command other than solve_bike and solve is answered as compute_geometry.
    const std::string text = name == "solve_bike"         ? pivrax::solve_bike(*bike)
                             : name == "solve"            ? pivrax::solve(*bike)
                                                          : pivrax::compute_geometry(*bike);
    return answer(text, refusal_of(text));
  }
  if (name == "solve_sweep") {
    std::vector<std::string_view> rest;
    bool as_buffer = false;
    // --buffer may come anywhere and may repeat. The remaining two arguments are taken in order,
    // bike first.
    for (auto a : args) {
      if (a == "--buffer") as_buffer = true;
      else rest.push_back(a);
    }
    if (rest.size() != 2) return usage_error(c, "solve_sweep takes the bike and the resolution");
    const auto resolution = read_number(rest[1], "RESOLUTION");
    // A resolution that is not a number is wrong usage (exit 2). A number that is not finite or is
    // below 0.1 is refused with exit 1 below. Both checks happen before the bike is read, so
    // standard input is left unread on bad arguments.
    if (!resolution) return 2;
    if (!std::isfinite(*resolution) || *resolution < 0.1) {
      say("RESOLUTION must be a number of at least 0.1 mm, got {}", rest[1]);
      return 1;
    }
    const auto bike = read_json(rest[0], "a bike's JSON");
    if (!bike) return 1;
    return solve_sweep(*bike, *resolution, as_buffer);
  }
  if (name == "drivetrain_pose") {
    if (!need(6)) return usage_error(c, "drivetrain_pose takes six arguments");
    // All three numbers are parsed first, so each bad one is reported, and no file is read when
    // any is bad. The files are then read in the order bike, sag, current, and "-" can stand for
    // only one of them.
    const auto gear = read_int32(args[3], "GEAR");
    const auto links = read_int32(args[4], "CHAIN_LINKS");
    const auto b_angle = read_number(args[5], "B_ANGLE");
    if (!gear || !links || !b_angle) return 2;
    const auto bike = read_json(args[0], "a bike's JSON");
    if (!bike) return 1;
    const auto sag = read_json(args[1], "a point list");
    if (!sag) return 1;
    const auto current = read_json(args[2], "a point list");
    if (!current) return 1;
    const std::string text = pivrax::drivetrain_pose(*bike, *sag, *current, *gear, *links, *b_angle);
    // Compared with the exact compact text of the null pose. Any other answer is checked as a
    // solve refusal.
    if (text == "{\"pose\":null}") return answer(text, "no drivetrain pose: " + no_pose_reason(*bike, *gear, *links));
    return answer(text, refusal_of(text));
  }
  if (name == "drivetrain_shock_sag") {
    if (!need(0)) return usage_error(c, "drivetrain_shock_sag takes no arguments");
    // The value is printed with fmt's default formatting for its type.
    return answer(fmt::format("{}", pivrax::drivetrain_shock_sag()), std::nullopt);
  }
  // pitch_radius
  if (!need(1)) return usage_error(c, "pitch_radius takes the number of teeth");
  const auto teeth = read_number(args[0], "TEETH");
  if (!teeth) return 2;
  const double radius = pivrax::pitch_radius(*teeth);
  // `!(radius > 0)` also catches NaN, so any value that is not a finite positive radius exits 1.
  if (!std::isfinite(radius) || !(radius > 0)) {
    say("a sprocket of {} teeth has no pitch radius", args[0]);
    return 1;
  }
  return answer(fmt::format("{}", radius), std::nullopt);
}

}  // namespace

// argv[0] is dropped, so `args` holds only the command and its arguments.
int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kOverview.data(), stderr);
    return 2;
  }
  const std::string_view first = args[0];
  // The three help spellings take an optional topic. More than one topic is wrong usage.
  if (first == "--help" || first == "-h" || first == "help") {
    if (args.size() > 2) {
      say("help takes at most one command");
      return 2;
    }
    return help(args.size() == 2 ? args[1] : std::string_view{});
  }
  const Command* c = find_command(first);
  if (c == nullptr) {
    say("there is no command named {}; pivrax help lists them", first);
    return 2;
  }
  const std::span<const std::string_view> rest(args.begin() + 1, args.end());
  // --help anywhere after the command shows that command's help instead of running it, even where
  // it stands in the place of a file name.
  if (std::find(rest.begin(), rest.end(), std::string_view("--help")) != rest.end()) return help(c->name);
  return run(*c, rest);
}
