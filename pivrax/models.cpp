/*
 * Reads the JSON bike document into the solver's typed records, then applies the attachment and
 * refusal rules to them. Each top-level read owns one json::Reader and passes it through the
 * record readers. A missing or bad value leaves a zero or empty default in place and reading goes
 * on, and the reader's error is turned into a kinetrix::Error only at the end. There are three
 * views of the same text: BikeInput, ChipBike and GeometryBike. parse_bike_text lets a caller
 * parse once and read more than one view. The drivetrain reader also enforces the kMax bounds from
 * the header.
 */
#include "models.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "linkage.hpp"

namespace pivrax {

using json::Reader;
using json::Value;

namespace {

// Yields 0.0 when the reader returns no value for the key, so the record still gets a number. The
// fault stays recorded in the reader.
double required_number(Reader& r, const Value& obj, std::string_view key) {
  const Value* v = r.required(obj, key);
  return v != nullptr ? r.number(*v) : 0.0;
}

double optional_number(Reader& r, const Value& obj, std::string_view key, double fallback) {
  const Value* v = r.optional(obj, key);
  return v != nullptr ? r.number(*v) : fallback;
}

std::uint8_t required_byte(Reader& r, const Value& obj, std::string_view key) {
  const Value* v = r.required(obj, key);
  return v != nullptr ? r.byte(*v) : 0;
}

// An absent optional byte reads as 0, so flags such as usesLowerIdler default to off.
std::uint8_t optional_byte(Reader& r, const Value& obj, std::string_view key) {
  const Value* v = r.optional(obj, key);
  return v != nullptr ? r.byte(*v) : 0;
}

// A missing key leaves value-initialised Points, which are all zero.
Points required_points(Reader& r, const Value& obj, std::string_view key) {
  const Value* v = r.required(obj, key);
  return v != nullptr ? r.points(*v) : Points{};
}

// Largest integer a double holds exactly; sizes and chip indices above it
// cannot come from the page.
constexpr std::uint64_t kMaxIndex = (std::uint64_t{1} << 53);

// A syntax fault is returned as json::parse reported it. A parsed value that is not an object
// returns the reader's message instead.
kinetrix::Result<Value> parse_object(std::string_view text, Reader& r, std::string_view what) {
  auto doc = json::parse(text);
  if (!doc) return doc;
  if (!r.expect_object(doc.value(), what)) return kinetrix::Error{r.error()};
  return doc;
}

// A cassette of more cogs than kMaxCogs fails the reader, before a cog is read.
void check_cog_count(Reader& r, const Value& cassette) {
  // The r.ok() guard keeps an earlier fault as the reported one. A non-array is left for the later
  // numbers() call to report. With kMaxCogs at 40, a 41-item array fails here at the array's end
  // position, before any cog is copied.
  if (r.ok() && cassette.is_array() && cassette.items.size() > kMaxCogs) {
    r.fail(fmt::format("invalid length {}, expected a cassette of at most {} cogs", cassette.items.size(), kMaxCogs),
           cassette.end);
  }
}

// Only the two tyre diameters are typed here. cassetteSize is looked up with find, so a missing
// cassette is not a fault in this view.
ChipDrivetrainInfo read_chip_drivetrain(Reader& r, const Value& v) {
  ChipDrivetrainInfo d;
  if (!r.expect_object(v, "drivetrain settings")) return d;
  // The chip view echoes the other drivetrain keys; a crafted cassette is
  // refused before it is copied.
  if (const Value* cassette = v.find("cassetteSize")) check_cog_count(r, *cassette);
  d.tire_diameter = required_number(r, v, "tireDiameter");
  d.tire_diameter_front = required_number(r, v, "tireDiameter_front");
  // Every member except the two tyre keys goes to rest, so cassetteSize is kept there as it came.
  for (const auto& m : v.members) {
    if (m.first != "tireDiameter" && m.first != "tireDiameter_front") d.rest.push_back(m);
  }
  return d;
}

Geometry read_geometry(Reader& r, const Value& v) {
  Geometry g;
  if (!r.expect_object(v, "a geometry table")) return g;
  // The name row is read first. The number rows follow in number_rows order, which also decides
  // which bad row is reported.
  if (const Value* names = r.required(v, "name")) g.name = r.texts(*names);
  for (const auto& row : Geometry::number_rows()) {
    // Assigns through the pointer-to-member of the row. The loop breaks at the first fault, so
    // later rows stay empty.
    if (const Value* values = r.required(v, row.key)) g.*(row.values) = r.numbers(*values);
    if (!r.ok()) break;
  }
  return g;
}

ChipConfig read_chip_config(Reader& r, const Value& v) {
  ChipConfig c;
  if (!r.expect_object(v, "a chip configuration")) return c;
  // Every field is attempted even after a fault. Per read_attachment_codes' note, the first fault
  // found is the one reported.
  if (const Value* name = r.required(v, "name")) c.name = r.text(*name);
  c.primary = required_points(r, v, "primary");
  c.secondary = required_points(r, v, "secondary");
  c.rear_wheel = required_number(r, v, "rearWheel");
  c.front_wheel = required_number(r, v, "frontWheel");
  c.stem_length = required_number(r, v, "stemLength");
  c.stem_spacers = required_number(r, v, "stemSpacers");
  c.bar_height = required_number(r, v, "barHeight");
  c.lower_headset = required_number(r, v, "lowerHeadset");
  c.hta = required_number(r, v, "hta");
  c.reach = required_number(r, v, "reach");
  c.fork_length = required_number(r, v, "forkLength");
  c.offset = required_number(r, v, "offset");
  c.shock_length = required_number(r, v, "shockLength");
  c.shock_stroke = required_number(r, v, "shockStroke");
  return c;
}

// The attachment codes and the brake-arm flag, in the order both solver
// views read them (the first fault found is the one reported).
void read_attachment_codes(Reader& r, const Value& v, AttachmentCodes& s) {
  s.bb_attached_to = required_byte(r, v, "bbAttachedTo");
  s.wheel_attached_to = required_byte(r, v, "wheelAttachedTo");
  s.shock1_attached_to = required_byte(r, v, "shock1AttachedTo");
  s.shock2_attached_to = required_byte(r, v, "shock2AttachedTo");
  s.link4_attached_to = required_byte(r, v, "link4AttachedTo");
  s.link5_attached_to = required_byte(r, v, "link5AttachedTo");
  s.brake_attached_to = required_byte(r, v, "brakeAttachedTo");
  s.idler_attached_to = required_byte(r, v, "idlerAttachedTo");
  s.daq1_attached_to = required_byte(r, v, "DAQ1AttachedTo");
  s.daq2_attached_to = required_byte(r, v, "DAQ2AttachedTo");
  s.uses_brake_arm = required_byte(r, v, "usesBrakeArm");
}

ChipSolverInfo read_chip_solver_info(Reader& r, const Value& v) {
  ChipSolverInfo s;
  if (!r.expect_object(v, "solver settings")) return s;
  s.shock_stroke = required_number(r, v, "shockStroke");
  s.linkage_type = required_byte(r, v, "linkageType");
  read_attachment_codes(r, v, s);
  s.uses_pull_shock = required_byte(r, v, "usesPullShock");
  s.slider_ref = required_byte(r, v, "sliderRef");
  if (const Value* chip = r.required(v, "selectedChip")) {
    // The bound 0xFFFFFFFF keeps the cast to uint32_t lossless. "u32" is the expected-type text
    // used in the reader's message.
    s.selected_chip = static_cast<std::uint32_t>(r.unsigned_integer(*chip, 0xFFFFFFFFu, "u32"));
  }
  if (const Value* configs = r.required(v, "chipConfigs")) {
    // A non-array value fails with its described type at the end of that value.
    if (!configs->is_array()) {
      r.fail("invalid type: " + json::describe(*configs) + ", expected a sequence of chip configurations",
             configs->end);
    } else {
      for (const auto& c : configs->items) {
        // A config that failed is still pushed, but the loop stops, so no later config is read.
        s.chip_configs.push_back(read_chip_config(r, c));
        if (!r.ok()) break;
      }
    }
  }
  // These keys are optional and read as 0 when absent, after every required key.
  s.uses_lower_idler = optional_byte(r, v, "usesLowerIdler");
  s.lower_idler_attached_to = optional_byte(r, v, "lowerIdlerAttachedTo");
  return s;
}

// Uses its own Reader, so a geometry fault never reaches the caller's reader. Any fault, or any
// non-object in the path, means no geometry.
std::optional<DerailleurGeometry> read_derailleur_geometry(const Value& v) {
  Reader r;
  if (!v.is_object()) return std::nullopt;
  DerailleurGeometry g;
  g.upper_pulley_teeth = required_number(r, v, "upperPulleyTeeth");
  g.lower_pulley_teeth = required_number(r, v, "lowerPulleyTeeth");
  if (const Value* path = r.required(v, "cagePivotPath")) {
    // An empty or non-array path is refused, which keeps cage_pivot_path non-empty.
    if (!path->is_array() || path->items.empty()) return std::nullopt;
    for (const auto& item : path->items) {
      if (!item.is_object()) return std::nullopt;
      CagePivot p;
      p.teeth = required_number(r, item, "teeth");
      if (const Value* pv = r.required(item, "pivot")) p.pivot = r.pair(*pv);
      g.cage_pivot_path.push_back(p);
    }
  }
  if (const Value* u = r.required(v, "upperPulleyOffset")) g.upper_pulley_offset = r.pair(*u);
  if (const Value* l = r.required(v, "lowerPulleyOffset")) g.lower_pulley_offset = r.pair(*l);
  g.wound_cage_angle_deg = required_number(r, v, "woundCageAngleDeg");
  if (const Value* src = r.required(v, "geometrySource")) g.geometry_source = r.text(*src);
  if (r.ok() && g.geometry_source != "measured" && g.geometry_source != "estimated") return std::nullopt;
  // A null value is treated as absent, so the optional field stays empty.
  if (const Value* gap = r.optional(v, "bTensionGapMm"); gap != nullptr && !gap->is_null()) {
    g.b_tension_gap_mm = r.number(*gap);
  }
  if (const Value* extra = r.optional(v, "idlerAngleTurnExtra"); extra != nullptr && !extra->is_null()) {
    g.idler_angle_turn_extra = r.number(*extra);
  }
  if (!r.ok()) return std::nullopt;
  return g;
}

}  // namespace

// ----- geometry rows -----

const std::vector<Geometry::Row>& Geometry::number_rows() {
  // Built once on first call. The vector's order is the table order the geometry reader walks.
  static const std::vector<Row> rows = {
      {"reach", &Geometry::reach},
      {"hta", &Geometry::hta},
      {"htl", &Geometry::htl},
      {"forkLength", &Geometry::fork_length},
      {"offset", &Geometry::offset},
      {"lowerHeadset", &Geometry::lower_headset},
      {"trail", &Geometry::trail},
      {"htt", &Geometry::htt},
      {"stack", &Geometry::stack},
      {"fc", &Geometry::fc},
      {"rc", &Geometry::rc},
      {"cs", &Geometry::cs},
      {"wheelbase", &Geometry::wheelbase},
      {"sta_eff", &Geometry::sta_eff},
      {"sta_act", &Geometry::sta_act},
      {"stl", &Geometry::stl},
      {"nsh", &Geometry::nsh},
      {"insertion", &Geometry::insertion},
      {"bbDrop", &Geometry::bb_drop},
      {"bbHeight", &Geometry::bb_height},
      {"bbOffset", &Geometry::bb_offset},
      {"upperHeadset", &Geometry::upper_headset},
      {"stemLength", &Geometry::stem_length},
      {"stemSpacers", &Geometry::stem_spacers},
      {"stemStack", &Geometry::stem_stack},
      {"barHeight", &Geometry::bar_height},
      {"seatedFit", &Geometry::seated_fit},
      {"riderHeight", &Geometry::rider_height},
      {"riderWeight", &Geometry::rider_weight},
      {"cogX", &Geometry::cog_x},
      {"cogY", &Geometry::cog_y},
  };
  return rows;
}

// ----- record readers -----

SolverInfo read_solver_info(Reader& r, const Value& v) {
  SolverInfo s;
  if (!r.expect_object(v, "solver settings")) return s;
  // Keys are read in this order, so the first fault in this sequence is the one reported.
  // usesLowerIdler, lowerIdlerAttachedTo and usesDAQ default to 0 when absent.
  s.resolution = required_number(r, v, "resolution");
  s.linkage_type = required_byte(r, v, "linkageType");
  s.bump_height = required_number(r, v, "bumpHeight");
  read_attachment_codes(r, v, s);
  s.uses_idler = required_byte(r, v, "usesIdler");
  s.uses_lower_idler = optional_byte(r, v, "usesLowerIdler");
  s.lower_idler_attached_to = optional_byte(r, v, "lowerIdlerAttachedTo");
  s.uses_pull_shock = required_byte(r, v, "usesPullShock");
  s.uses_daq = optional_byte(r, v, "usesDAQ");
  s.shock_stroke = required_number(r, v, "shockStroke");
  s.slider_ref = required_byte(r, v, "sliderRef");
  return s;
}

std::optional<DerailleurSetup> read_derailleur(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  // A private reader, so a bad derailleur makes only this setup absent and never fails the
  // drivetrain.
  Reader r;
  DerailleurSetup d;
  if (const Value* id = r.required(v, "presetId")) d.preset_id = r.text(*id);
  if (const Value* family = r.required(v, "family")) d.family = r.text(*family);
  // Returns before the family check so a family that was not read is never compared.
  if (!r.ok()) return std::nullopt;
  // The family must match an entry exactly. For example, "sram-eagle" passes and any other
  // spelling gives nullopt.
  if (std::find(std::begin(kDerailleurFamilies), std::end(kDerailleurFamilies), d.family) ==
      std::end(kDerailleurFamilies)) {
    return std::nullopt;
  }
  d.rated_max_cog = required_number(r, v, "ratedMaxCog");
  if (const Value* t = r.optional(v, "toleratedMaxCog"); t != nullptr && !t->is_null()) {
    d.tolerated_max_cog = r.number(*t);
  }
  if (const Value* c = r.optional(v, "ratedCapacity"); c != nullptr && !c->is_null()) {
    d.rated_capacity = r.number(*c);
  }
  if (!r.ok()) return std::nullopt;
  // Found with find, not required: an absent geometry leaves the optional empty, and an unreadable
  // one also leaves it empty without refusing the setup.
  if (const Value* g = v.find("geometry")) d.geometry = read_derailleur_geometry(*g);
  return d;
}

namespace {

// A number of the drivetrain (`v` as found, null when absent) that must not
// exceed `max` `unit`.
double bounded_number(Reader& r, const Value* v, std::string_view key, double fallback, double max,
                      std::string_view unit) {
  // A null pointer means the key was absent, or that a required lookup produced no value. The
  // fallback is then returned unchecked.
  if (v == nullptr) return fallback;
  const double n = r.number(*v);
  // The bound applies only when the number itself was read. With max 1000, a value of 1000 passes
  // and 1000.5 fails at the value's end position.
  if (r.ok() && n > max) {
    r.fail(fmt::format("invalid value: `{}` for {}, expected at most {} {}", v->text, key, max, unit), v->end);
  }
  return n;
}

}  // namespace

DrivetrainInfo read_drivetrain_info(Reader& r, const Value& v) {
  DrivetrainInfo d;
  if (!r.expect_object(v, "drivetrain settings")) return d;
  d.chainring_size = bounded_number(r, r.required(v, "chainringSize"), "chainringSize", 0.0, kMaxSprocketTeeth, "teeth");
  if (const Value* cassette = r.required(v, "cassetteSize")) {
    // The cog count is checked before numbers() copies the array, so a huge cassette is refused
    // without being copied.
    check_cog_count(r, *cassette);
    d.cassette_size = r.numbers(*cassette);
    // The loop stops at the first over-large cog, because r.fail makes r.ok() false. The message
    // numbers cogs from 1.
    for (std::size_t i = 0; i < d.cassette_size.size() && r.ok(); ++i) {
      if (d.cassette_size[i] > kMaxSprocketTeeth) {
        const Value& cog = cassette->items[i];
        r.fail(fmt::format("invalid value: `{}` for cog {} of cassetteSize, expected at most {} teeth", cog.text,
                           i + 1, kMaxSprocketTeeth),
               cog.end);
      }
    }
  }
  d.idler_size = bounded_number(r, r.required(v, "idlerSize"), "idlerSize", 0.0, kMaxSprocketTeeth, "teeth");
  d.tire_diameter = required_number(r, v, "tireDiameter");
  d.tire_diameter_front = required_number(r, v, "tireDiameter_front");
  // chainLinks and lowerIdlerSize are optional. When absent they stay 0.0 and are not bounded.
  d.chain_links = bounded_number(r, r.optional(v, "chainLinks"), "chainLinks", 0.0, kMaxChainLinks, "links");
  d.lower_idler_size = bounded_number(r, r.optional(v, "lowerIdlerSize"), "lowerIdlerSize", 0.0, kMaxSprocketTeeth, "teeth");
  // The derailleur is read only when all other fields were read. Its own faults only leave it
  // absent.
  if (r.ok()) {
    if (const Value* der = v.find("derailleur")) d.derailleur = read_derailleur(*der);
  }
  return d;
}

kinetrix::Result<json::Value> parse_bike_text(std::string_view text) {
  // This reader serves only the object check. The views read fields with their own readers.
  Reader r;
  return parse_object(text, r, "a bike");
}

kinetrix::Result<BikeInput> read_bike(const Value& doc) {
  Reader r;
  BikeInput bike;
  // All three required parts are attempted. The reader's first fault, with its position, becomes
  // the Error.
  bike.points = required_points(r, doc, "points");
  if (const Value* si = r.required(doc, "solverInfo")) bike.solver_info = read_solver_info(r, *si);
  if (const Value* di = r.required(doc, "drivetrainInfo")) bike.drivetrain_info = read_drivetrain_info(r, *di);
  if (!r.ok()) return kinetrix::Error{r.error()};
  return bike;
}

kinetrix::Result<BikeInput> read_bike(std::string_view text) {
  const auto doc = parse_bike_text(text);
  // A parse or non-object fault is passed on unchanged.
  if (!doc) return kinetrix::Error{doc.error()};
  return read_bike(doc.value());
}

kinetrix::Result<ChipBike> read_chip_bike(const Value& doc) {
  Reader r;
  ChipBike bike;
  bike.points = required_points(r, doc, "points");
  if (const Value* si = r.required(doc, "solverInfo")) bike.solver_info = read_chip_solver_info(r, *si);
  if (const Value* di = r.required(doc, "drivetrainInfo")) bike.drivetrain_info = read_chip_drivetrain(r, *di);
  if (const Value* g = r.required(doc, "geometry")) bike.geometry = read_geometry(r, *g);
  if (const Value* s = r.required(doc, "selectedSize")) {
    // kMaxIndex is 2^53, so any accepted index is exact as a page number.
    bike.selected_size = r.unsigned_integer(*s, kMaxIndex, "a non-negative integer");
  }
  // A null modelName is treated as absent.
  if (const Value* name = r.optional(doc, "modelName"); name != nullptr && !name->is_null()) {
    bike.model_name = r.text(*name);
  }
  if (!r.ok()) return kinetrix::Error{r.error()};
  return bike;
}

kinetrix::Result<ChipBike> read_chip_bike(std::string_view text) {
  const auto doc = parse_bike_text(text);
  if (!doc) return kinetrix::Error{doc.error()};
  return read_chip_bike(doc.value());
}

kinetrix::Result<GeometryBike> read_geometry_bike(std::string_view text) {
  Reader r;
  // The same reader checks the object and then reads the fields, so a parse fault returns before
  // any field is read.
  const auto parsed = parse_object(text, r, "a bike");
  if (!parsed) return kinetrix::Error{parsed.error()};
  const Value& doc = parsed.value();
  GeometryBike bike;
  if (const Value* g = r.required(doc, "geometry")) bike.geometry = read_geometry(r, *g);
  bike.points = required_points(r, doc, "points");
  if (const Value* di = r.required(doc, "drivetrainInfo")) bike.drivetrain_info = read_chip_drivetrain(r, *di);
  if (const Value* s = r.required(doc, "selectedSize")) {
    bike.selected_size = r.unsigned_integer(*s, kMaxIndex, "a non-negative integer");
  }
  if (!r.ok()) return kinetrix::Error{r.error()};
  return bike;
}

kinetrix::Result<Points> read_points(std::string_view text) {
  const auto doc = json::parse(text);
  if (!doc) return kinetrix::Error{doc.error()};
  Reader r;
  // No object check here: points() validates the whole document as the point list.
  const Points pts = r.points(doc.value());
  if (!r.ok()) return kinetrix::Error{r.error()};
  return pts;
}

// ----- attachments -----

bool is_refused_code(std::uint8_t code, std::uint8_t linkage_type, std::uint8_t slider_ref) {
  // A code above the linkage class's highest link is refused. So is code 3 on any slider bike
  // (slider_ref non-zero), even when the class has a link 3.
  return code > linkage::max_link(linkage_type) || (code == 3 && slider_ref != 0);
}

std::uint8_t cleaned_attachment(std::uint8_t code, const SolverInfo& si) {
  // A refused code becomes kFrame and an accepted code passes unchanged.
  return is_refused_code(code, si.linkage_type, si.slider_ref) ? kFrame : code;
}

std::uint8_t cleaned_follower_attachment(std::uint8_t code, const SolverInfo& si) {
  // This does not depend on linkage_type. For example, code 4 becomes kFrame, and code 3 becomes
  // kFrame only when slider_ref is non-zero.
  return (code > 3 || (code == 3 && si.slider_ref != 0)) ? kFrame : code;
}

// Indexes the names table by the enum value, so the table must follow the enum's order.
std::string_view name_of(FrameFallback f) { return kFrameFallbackNames[static_cast<std::size_t>(f)]; }

// The push order follows the enum order. The shock codes are always checked. The idler, brake, DAQ
// and lower-idler codes are checked only when their use flag is set.
std::vector<FrameFallback> frame_fallbacks(const SolverInfo& si) {
  std::vector<FrameFallback> out;
  const auto refused = [&](std::uint8_t code) { return is_refused_code(code, si.linkage_type, si.slider_ref); };
  if (refused(si.shock1_attached_to)) out.push_back(FrameFallback::Shock1);
  if (refused(si.shock2_attached_to)) out.push_back(FrameFallback::Shock2);
  if (si.uses_idler != 0 && refused(si.idler_attached_to)) out.push_back(FrameFallback::Idler);
  if (si.uses_brake_arm != 0 && refused(si.brake_attached_to)) out.push_back(FrameFallback::Brake);
  if (si.uses_daq != 0 && refused(si.daq1_attached_to)) out.push_back(FrameFallback::Daq1);
  if (si.uses_daq != 0 && refused(si.daq2_attached_to)) out.push_back(FrameFallback::Daq2);
  if (si.uses_lower_idler != 0 && refused(si.lower_idler_attached_to)) out.push_back(FrameFallback::LowerIdler);
  // Links 4 and 5 are checked only for linkage type 2. A code that cleaning changes is one the
  // solve runs as the frame.
  if (si.linkage_type == 2) {
    if (cleaned_follower_attachment(si.link4_attached_to, si) != si.link4_attached_to) {
      out.push_back(FrameFallback::Link4);
    }
    if (cleaned_follower_attachment(si.link5_attached_to, si) != si.link5_attached_to) {
      out.push_back(FrameFallback::Link5);
    }
  }
  return out;
}

// ----- refusal -----

std::vector<std::string> validate(const BikeInput& bike) {
  // Collects every refused field rather than stopping at the first.
  std::vector<std::string> names;
  const auto& d = bike.drivetrain_info;
  const auto& s = bike.solver_info;
  // A chainring of 2 teeth or more passes.
  if (d.chainring_size < 2) names.emplace_back("chainringSize");
  if (d.tire_diameter <= 0) names.emplace_back("tireDiameter");
  if (d.tire_diameter_front <= 0) names.emplace_back("tireDiameter_front");
  // An empty cassette or any cog under 2 teeth refuses the whole cassetteSize once.
  if (d.cassette_size.empty() ||
      std::any_of(d.cassette_size.begin(), d.cassette_size.end(), [](double cog) { return cog < 2; })) {
    names.emplace_back("cassetteSize");
  }
  // Idler sizes are checked only when that idler is in use.
  if (s.uses_idler != 0 && d.idler_size < 2) names.emplace_back("idlerSize");
  if (s.uses_lower_idler != 0 && d.lower_idler_size < 2) names.emplace_back("lowerIdlerSize");
  if (is_refused_code(s.wheel_attached_to, s.linkage_type, s.slider_ref)) names.emplace_back("wheelAttachedTo");
  if (is_refused_code(s.bb_attached_to, s.linkage_type, s.slider_ref)) names.emplace_back("bbAttachedTo");
  // Link lengths are checked only for linkage type 1 and above on non-slider bikes. The four
  // distances are the links that meet at FR_L1, L1_L2 and L2_L3.
  if (s.linkage_type >= 1 && s.slider_ref == 0) {
    const auto& p = bike.points;
    std::vector<double> lengths = {distance(p[L3_FR], p[FR_L1]), distance(p[L1_L2], p[FR_L1]),
                                   distance(p[L2_L3], p[L1_L2]), distance(p[L3_FR], p[L2_L3])};
    // Type 2 and above adds the two follower links 4 and 5.
    if (s.linkage_type >= 2) {
      lengths.push_back(distance(p[L4_L5], p[L4_START]));
      lengths.push_back(distance(p[L5_END], p[L4_L5]));
    }
    // Any link shorter than 1.0 adds a single "linkLength" entry, however many links are short.
    if (std::any_of(lengths.begin(), lengths.end(), [](double len) { return len < 1.0; })) {
      names.emplace_back("linkLength");
    }
  }
  return names;
}

}  // namespace pivrax
