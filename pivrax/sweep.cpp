#include "sweep.hpp"

#include <cmath>
#include <optional>

#include "instant_center.hpp"
#include "kinematic.hpp"
#include "kinetrix/check.hpp"

namespace pivrax::sweep {

namespace {

Vec2 wheel_centre(const Points& p, const ChipSolverInfo& si) {
  return instant_center::wheel_instant_center(
      p, {si.wheel_attached_to, si.link4_attached_to, si.link5_attached_to, slider::kind_from_ref(si.slider_ref)});
}

void one_state(SweepRecord& r, const Points& p, const ChipSolverInfo& si, Termination termination) {
  r.states = {p};
  r.shock_lengths = {chip::shock_length(p)};
  r.transforms = {chip::TransformSet{}};
  r.instant_centers = {wheel_centre(p, si)};
  r.error = true;
  r.termination = termination;
}

bool acceptable(const chip::LinkageStep& probe) {
  if (probe.failed) return false;
  for (const auto& t : probe.transforms) {
    if (!(std::fabs(t.rot) <= 0.1)) return false;
  }
  return !(probe.rate1 == 0.0 && probe.rate3 == 0.0);
}

// Lock, or inversion when the leverage was still growing over the last two
// states.
Termination by_magnitude(const std::vector<std::optional<double>>& v, std::size_t states) {
  if (states < 2 || !v[states - 1] || !v[states - 2]) return Termination::Lock;
  return std::fabs(*v[states - 1]) > std::fabs(*v[states - 2]) ? Termination::Inversion : Termination::Lock;
}

// The rates of the first step: link 1 turned a little one way, or the other
// way when that step is refused (a failed solve, a link turning by more than
// 0.1 rad, or a shock that does not move).
chip::LinkageStep probe_rates(const Points& s0, const chip::SolveConfig& config, double resolution) {
  chip::LinkageStep probe = chip::four_bar_solve(s0, config, resolution, 0.001, 0.0);
  if (!acceptable(probe)) {
    chip::LinkageStep other = chip::four_bar_solve(s0, config, resolution, -0.001, 0.0);
    if (acceptable(other)) probe = other;
  }
  return probe;
}

// The vertical leverage of every state, up to the first state whose leverage
// has the opposite sign of state 0's (by more than 1e-9 of it). The check is
// abandoned at a state whose force system has no rows for the wheel's load.
struct LeverageCheck {
  std::vector<std::optional<double>> leverages;
  bool abandoned = false;
  std::optional<std::size_t> sign_change;

  // Lock, or inversion when the leverage was still growing over the last two
  // of `states` states; lock without leverages.
  Termination by_magnitude(std::size_t states) const {
    if (abandoned) return Termination::Lock;
    return sweep::by_magnitude(leverages, states);
  }
};

LeverageCheck check_leverage(const std::vector<Points>& states, const ChipSolverInfo& si,
                             const chip::SolveConfig& config) {
  const bool slider_bike = config.slider.has_value();
  const forces::MemberList members =
      kinematic::member_attachments(si.linkage_type, slider_bike, si.shock1_attached_to, si.shock2_attached_to,
                                    si.link4_attached_to, si.link5_attached_to);
  const std::uint8_t wheel = linkage::valid_member(si.wheel_attached_to, si.linkage_type, slider_bike);
  LeverageCheck check;
  check.leverages.resize(states.size());
  for (std::size_t k = 0; k < states.size(); ++k) {
    check.leverages[k] = kinematic::vertical_leverage(states[k], si.linkage_type, members, config.slider, wheel);
    if (!check.leverages[k]) {
      check.abandoned = true;
      break;
    }
    const double V0 = *check.leverages[0];
    const double V = *check.leverages[k];
    if (k > 0 && std::fabs(V) > 1e-9 * std::fabs(V0) && V * V0 < 0.0) {
      check.sign_change = k;
      break;
    }
  }
  return check;
}

// How the sweep ends: before a leverage sign change; complete when the walk
// reached the stroke; else by why the walk stopped (the shock turning back is
// an inversion, the shock and the wheel turning back together are judged by
// the leverage's growth, anything else is a lock).
void settle_end(SweepRecord& r, const LeverageCheck& check, const chip::TravelMove& move) {
  if (check.sign_change && !check.abandoned) {
    r.states.resize(*check.sign_change);
    r.error = true;
    r.termination = check.by_magnitude(r.states.size());
    return;
  }
  if (!move.stopped) {
    r.error = false;
    r.termination = Termination::Full;
    return;
  }
  r.error = true;
  switch (move.kind) {
    case chip::kStopShockReversed:
      r.termination = Termination::Inversion;
      break;
    case chip::kStopBothReversed:
      r.termination = check.by_magnitude(r.states.size());
      break;
    default:
      r.termination = Termination::Lock;
      break;
  }
}

// Each state's shock length, its links' motion from state 0 (the step
// transforms summed; state 0 moves nothing) and the wheel's instant centre.
void describe_states(SweepRecord& r, const chip::TransformSet& zero, const std::vector<chip::TransformSet>& steps,
                     const ChipSolverInfo& si) {
  const std::size_t count = r.states.size();
  KINETRIX_CHECK(count <= steps.size() + 1, "every state after the first has its step");
  r.shock_lengths.reserve(count);
  r.transforms.reserve(count);
  r.instant_centers.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    r.shock_lengths.push_back(chip::shock_length(r.states[k]));
    if (k == 0) {
      r.transforms.push_back(zero);
    } else {
      chip::TransformSet t = r.transforms[k - 1];
      const chip::TransformSet& step = steps[k - 1];
      for (std::uint8_t i = 0; i < t.count && i < step.count; ++i) {
        t.entries[i].rot += step.entries[i].rot;
        t.entries[i].dx += step.entries[i].dx;
        t.entries[i].dy += step.entries[i].dy;
      }
      r.transforms.push_back(t);
    }
    r.instant_centers.push_back(wheel_centre(r.states[k], si));
  }
}

}  // namespace

SweepRecord build_travel_sweep(const Points& s0, const ChipSolverInfo& si, double shock_stroke,
                               double resolution) {
  SweepRecord r;
  r.shock_stroke = shock_stroke;
  r.shock_dir = si.uses_pull_shock != 0 ? -1.0 : 1.0;
  auto config = std::isfinite(resolution) && resolution >= 0.1 ? chip::SolveConfig::from_solver_info(si, s0)
                                                                : std::nullopt;
  if (!config) {
    one_state(r, s0, si, Termination::Full);
    return r;
  }
  const chip::LinkageStep probe = probe_rates(s0, *config, resolution);
  if (probe.failed || (probe.rate1 == 0.0 && probe.rate3 == 0.0)) {
    one_state(r, s0, si, probe.failed ? Termination::Full : Termination::Lock);
    return r;
  }
  chip::TransformSet zero;
  for (const auto& t : probe.transforms) zero.push({t.link, 0.0, 0.0, 0.0});

  chip::Recorder rec;
  const double expected = shock_stroke / resolution + 12.0;
  if (expected < 1e5) {
    rec.states.reserve(static_cast<std::size_t>(expected));
    rec.steps.reserve(static_cast<std::size_t>(expected));
  }
  const double target = chip::shock_length(s0) - shock_stroke * r.shock_dir;
  const chip::TravelMove move =
      chip::move_to_travel(s0, *config, target, resolution, probe.rate1, probe.rate3, &rec);
  r.states = std::move(rec.states);
  r.states.push_back(move.points);
  settle_end(r, check_leverage(r.states, si, *config), move);
  describe_states(r, zero, rec.steps, si);
  return r;
}

std::vector<float> pack_travel_sweep(const SweepRecord& r) {
  const std::size_t B = r.states.size();
  const std::size_t Q = B == 0 ? 0 : r.transforms[0].count;
  std::vector<float> out;
  out.reserve(8 + Q + B * (43 + 3 * Q));
  const auto put = [&](double v) { out.push_back(static_cast<float>(v)); };
  put(2);
  put(r.error ? 1 : 0);
  put(static_cast<double>(B));
  put(kPointCount);
  put(static_cast<double>(Q));
  put(r.shock_stroke);
  put(r.shock_dir);
  put(static_cast<double>(static_cast<std::uint8_t>(r.termination)));
  for (std::size_t i = 0; i < Q; ++i) put(r.transforms[0].entries[i].link);
  for (double L : r.shock_lengths) put(L);
  for (const Points& p : r.states) {
    for (const Vec2& v : p) {
      put(v.x);
      put(v.y);
    }
  }
  for (const auto& set : r.transforms) {
    for (std::size_t i = 0; i < Q; ++i) {
      put(set.entries[i].rot);
      put(set.entries[i].dx);
      put(set.entries[i].dy);
    }
  }
  for (const Vec2& c : r.instant_centers) {
    put(c.x);
    put(c.y);
  }
  return out;
}

}  // namespace pivrax::sweep
