/*
 * Turns a stroke sweep into the record a solve answers with, then writes that record as JSON.
 * `finalize_for_client` takes the sweep by value. It clamps the five leverage curves to
 * ±kLeverageClamp, makes the vertical wheel travel non-negative, and derives the
 * leverage-minus-bump list and a list of zeros, both sized to the leverage curve. It then moves
 * the sweep, the drivetrain writer, the fallbacks and the clearance into the record.
 * `write_client_result` needs such a finished record, because it writes the derived lists along
 * with the curves. It writes the keys in a fixed order and puts the optional status last.
 */
#include "client_result.hpp"

#include <algorithm>
#include <cmath>

namespace pivrax::client_result {

namespace {

// NaN entries are passed over and stay NaN. For example 35 becomes 20 and -25 becomes -20.
void clamp_leverage(std::vector<double>& list) {
  for (double& v : list) {
    if (!std::isnan(v)) v = std::clamp(v, -kLeverageClamp, kLeverageClamp);
  }
}

// One JSON array holding one number array per list. No lists gives [].
void write_lists(json::Writer& w, const std::vector<std::vector<double>>& lists) {
  w.begin_array();
  for (const auto& list : lists) w.numbers(list);
  w.end_array();
}

}  // namespace

ClientSolveResult finalize_for_client(kinematic::StrokeSweep sweep, std::function<void(json::Writer&)> drivetrain,
                                      std::vector<FrameFallback> fallbacks,
                                      std::vector<SprocketClearance> clearance) {
  ClientSolveResult r;
  for (auto* list : {&sweep.leverage, &sweep.leverage_h, &sweep.leverage_bump, &sweep.leverage_daq,
                     &sweep.leverage_daq_shock}) {
    clamp_leverage(*list);
  }
  // Vertical wheel travel is reported as a magnitude, whatever the sign the solver gave it.
  for (double& v : sweep.d_wheel_vert) v = std::abs(v);
  r.leverage_diff.resize(sweep.leverage.size());
  for (std::size_t i = 0; i < sweep.leverage.size(); ++i) {
    // Where the bump curve is shorter, the difference is NaN. For example, leverage 2.8 against
    // bump leverage 2.5 gives 0.3.
    const double bump = i < sweep.leverage_bump.size() ? sweep.leverage_bump[i] : std::nan("");
    r.leverage_diff[i] = sweep.leverage[i] - bump;
  }
  // A single zero list, one entry per leverage state, that the writer repeats for six outputs.
  r.zeros.assign(sweep.leverage.size(), 0.0);
  // The sweep is moved into the record only after its leverage has been read above.
  r.curves = std::move(sweep);
  r.drivetrain = std::move(drivetrain);
  r.invalid_attachments = std::move(fallbacks);
  r.sprocket_clearance = std::move(clearance);
  return r;
}

void write_client_result(json::Writer& w, const ClientSolveResult& r, std::string_view status) {
  const kinematic::StrokeSweep& c = r.curves;
  // About 20 characters a number: the 29 curves, the pin forces and the
  // per-cog curves, with room for the drivetrain report.
  std::size_t numbers = 29 * c.size();
  for (const auto& f : c.forces) numbers += f.size();
  // Each of the six per-cog groups is assumed to be as large as the antisquat one.
  for (const auto& list : c.per_cog.antisquat) numbers += 6 * list.size();
  w.reserve(20 * numbers + 4096);
  w.begin_object();
  const std::pair<const char*, const std::vector<double>*> curves[] = {
      {"d_shock", &c.d_shock},
      {"d_shockRaw", &c.d_shock_raw},
      {"d_wheel_vert", &c.d_wheel_vert},
      {"d_wheel_path", &c.d_wheel_path},
      {"d_daq", &c.d_daq},
      {"leverage", &c.leverage},
      {"leverage_h", &c.leverage_h},
      {"leverage_bump", &c.leverage_bump},
      {"leverage_daq", &c.leverage_daq},
      {"leverage_daq_shock", &c.leverage_daq_shock},
      {"antisquat", &c.antisquat},
      {"antisquat_s", &c.antisquat_s},
      {"antirise", &c.antirise},
      {"antirise_s", &c.antirise_s},
      {"progression", &c.progression},
      {"progression_s", &c.progression_s},
      {"pedal_kickback", &c.pedal_kickback},
      {"pedal_kickback_s", &c.pedal_kickback_s},
      {"chaingrowth", &c.chaingrowth},
      {"chaingrowth_total", &c.chaingrowth_total},
      {"axle_path", &c.axle_path},
  };
  // The keys are written in this array's order.
  for (const auto& [key, list] : curves) w.key(key).numbers(*list);
  w.key("forces");
  write_lists(w, c.forces);
  w.key("leverage_diff").numbers(r.leverage_diff);
  // These six outputs are all written from the same list of zeros.
  for (const char* key : {"wheel_force", "wheel_rate", "wheel_rate_smooth", "wheel_prog", "energy", "spring_force"}) {
    w.key(key).numbers(r.zeros);
  }
  const std::pair<const char*, const std::vector<std::vector<double>>*> per_cog[] = {
      {"antisquat_by_cog", &c.per_cog.antisquat},
      {"antisquat_s_by_cog", &c.per_cog.antisquat_s},
      {"pedal_kickback_by_cog", &c.per_cog.pedal_kickback},
      {"pedal_kickback_s_by_cog", &c.per_cog.pedal_kickback_s},
      {"chaingrowth_by_cog", &c.per_cog.chaingrowth},
      {"chaingrowth_total_by_cog", &c.per_cog.chaingrowth_total},
  };
  for (const auto& [key, lists] : per_cog) {
    w.key(key);
    write_lists(w, *lists);
  }
  w.key("drivetrain");
  // A drivetrain writer that was never set writes null in its place.
  if (r.drivetrain) {
    r.drivetrain(w);
  } else {
    w.null();
  }
  w.key("invalidAttachments");
  write_frame_fallbacks(w, r.invalid_attachments);
  w.key("sprocketClearance");
  write_sprocket_clearance(w, r.sprocket_clearance);
  // An empty status writes no "status" key at all.
  if (!status.empty()) w.key("status").string(status);
  w.end_object();
}

}  // namespace pivrax::client_result
