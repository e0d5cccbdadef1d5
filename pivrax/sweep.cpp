#include "sweep.hpp"

#include <cmath>
#include <optional>

#include "instant_center.hpp"
#include "kinematic.hpp"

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

}  // namespace

SweepRecord build_travel_sweep(const Points& S0, const ChipSolverInfo& si, double shock_stroke,
                               double resolution) {
  SweepRecord r;
  r.shock_stroke = shock_stroke;
  r.shock_dir = si.uses_pull_shock != 0 ? -1.0 : 1.0;
  if (!std::isfinite(resolution) || resolution < 0.1) {
    one_state(r, S0, si, Termination::Full);
    return r;
  }
  auto config = chip::SolveConfig::from_solver_info(si, S0);
  if (!config) {
    one_state(r, S0, si, Termination::Full);
    return r;
  }

  chip::LinkageStep probe = chip::four_bar_solve(S0, *config, resolution, 0.001, 0.0);
  if (!acceptable(probe)) {
    chip::LinkageStep other = chip::four_bar_solve(S0, *config, resolution, -0.001, 0.0);
    if (acceptable(other)) probe = other;
  }
  if (probe.failed) {
    one_state(r, S0, si, Termination::Full);
    return r;
  }
  if (probe.rate1 == 0.0 && probe.rate3 == 0.0) {
    one_state(r, S0, si, Termination::Lock);
    return r;
  }

  chip::TransformSet zero;
  for (const auto& t : probe.transforms) zero.push({t.link, 0.0, 0.0, 0.0});

  const double L0 = chip::shock_length(S0);
  chip::Recorder rec;
  const double expected = shock_stroke / resolution + 12.0;
  if (expected < 1e5) {
    rec.states.reserve(static_cast<std::size_t>(expected));
    rec.steps.reserve(static_cast<std::size_t>(expected));
  }
  const chip::TravelMove move = chip::move_to_travel(S0, *config, L0 - shock_stroke * r.shock_dir, resolution,
                                                     probe.rate1, probe.rate3, &rec);
  r.states = std::move(rec.states);
  r.states.push_back(move.points);
  std::size_t B = r.states.size();

  // Leverage check: the sweep ends where the vertical leverage changes sign.
  const bool slider_bike = config->slider.has_value();
  const forces::MemberList members =
      kinematic::member_attachments(si.linkage_type, slider_bike, si.shock1_attached_to, si.shock2_attached_to,
                                    si.link4_attached_to, si.link5_attached_to);
  const std::uint8_t wheel = linkage::valid_member(si.wheel_attached_to, si.linkage_type, slider_bike);
  std::vector<std::optional<double>> lev(B);
  bool abandoned = false;
  std::optional<std::size_t> sign_change;
  for (std::size_t k = 0; k < B; ++k) {
    lev[k] = kinematic::vertical_leverage(r.states[k], si.linkage_type, members, config->slider, wheel);
    if (!lev[k]) {
      abandoned = true;
      break;
    }
    const double V0 = *lev[0];
    const double V = *lev[k];
    if (k > 0 && std::fabs(V) > 1e-9 * std::fabs(V0) && V * V0 < 0.0) {
      sign_change = k;
      break;
    }
  }
  const auto magnitude = [&](std::size_t states) {
    return abandoned ? Termination::Lock : by_magnitude(lev, states);
  };
  if (sign_change && !abandoned) {
    B = *sign_change;
    r.states.resize(B);
    r.error = true;
    r.termination = magnitude(B);
  } else if (!move.stopped) {
    r.error = false;
    r.termination = Termination::Full;
  } else {
    r.error = true;
    switch (move.kind) {
      case chip::kStopShockReversed:
        r.termination = Termination::Inversion;
        break;
      case chip::kStopBothReversed:
        r.termination = magnitude(B);
        break;
      default:
        r.termination = Termination::Lock;
        break;
    }
  }

  r.shock_lengths.reserve(B);
  r.transforms.reserve(B);
  r.instant_centers.reserve(B);
  for (std::size_t k = 0; k < B; ++k) {
    r.shock_lengths.push_back(chip::shock_length(r.states[k]));
    if (k == 0) {
      r.transforms.push_back(zero);
    } else {
      chip::TransformSet t = r.transforms[k - 1];
      const chip::TransformSet& step = rec.steps[k - 1];
      for (std::uint8_t i = 0; i < t.count && i < step.count; ++i) {
        t.entries[i].rot += step.entries[i].rot;
        t.entries[i].dx += step.entries[i].dx;
        t.entries[i].dy += step.entries[i].dy;
      }
      r.transforms.push_back(t);
    }
    r.instant_centers.push_back(wheel_centre(r.states[k], si));
  }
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
