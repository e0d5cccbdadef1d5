/*
 * Keeps DAQ sessions behind integer handles: daq_new creates a session and returns its handle,
 * each other daq_ call looks the handle up and forwards its arguments to that session, and
 * daq_free destroys it. A handle that is unknown or already freed never throws. String calls
 * answer an error JSON, vector calls an empty vector, daq_push false and daq_duration 0. All calls
 * share one registry. ignored_members is separate: it reports which members of the settings and
 * travel map JSON the ignored_ helpers name.
 */
#include "sondrel.hpp"

#include <memory>
#include <unordered_map>

#include "json_util.hpp"
#include "process.hpp"
#include "travel.hpp"

namespace sondrel {
namespace {

// The map owns every session through its unique_ptr. next is the first handle daq_new tries, and
// daq_new keeps it positive.
struct Registry {
  std::unordered_map<int32_t, std::unique_ptr<DaqSession>> sessions;
  int32_t next = 1;
};

// Built on first use and kept until the program exits, so handles stay valid between calls until
// daq_free.
Registry& registry() {
  static Registry r;
  return r;
}

// Gives a non-owning pointer, or null when no session has the handle. The pointer stays valid only
// until daq_free erases that handle.
DaqSession* find(int32_t handle) {
  auto& s = registry().sessions;
  auto it = s.find(handle);
  return it == s.end() ? nullptr : it->second.get();
}

}  // namespace

int engine_version() { return kEngineVersion; }

int32_t daq_new(int32_t adc_bits, double fallback_rate_hz) {
  Registry& r = registry();
  // Handles count up and skip any still in use after wrapping.
  int32_t handle = r.next;
  while (handle <= 0 || r.sessions.count(handle) != 0) handle = handle <= 0 ? 1 : handle + 1;
  // After handing out INT32_MAX the counter restarts at 1, so handles stay positive. For example,
  // if handles 1 and 2 are still live after the wrap, the loop above hands out 3.
  r.next = handle == INT32_MAX ? 1 : handle + 1;
  // The registry becomes the session's only owner. Callers see only the handle.
  r.sessions.emplace(handle, std::make_unique<DaqSession>(adc_bits, fallback_rate_hz));
  return handle;
}

bool daq_push(int32_t handle, const uint8_t* data, std::size_t size) {
  DaqSession* s = find(handle);
  // False covers both an unknown handle and a push the session itself rejects, so callers cannot
  // tell these apart.
  return s != nullptr && s->push(data, size);
}

std::string daq_finish(int32_t handle) {
  DaqSession* s = find(handle);
  return s != nullptr ? s->finish() : error_json("no session has this handle");
}

double daq_duration(int32_t handle) {
  DaqSession* s = find(handle);
  return s != nullptr ? s->duration() : 0.0;
}

std::vector<double> daq_flags(int32_t handle) {
  DaqSession* s = find(handle);
  return s != nullptr ? s->flags() : std::vector<double>{};
}

std::string daq_process(int32_t handle, const std::string& settings_json, const std::string& travel_map_json) {
  DaqSession* s = find(handle);
  return s != nullptr ? s->process(settings_json, travel_map_json) : error_json("no session has this handle");
}

std::vector<float> daq_series(int32_t handle, const std::string& key, double t0, double t1, int32_t max_points,
                              const std::string& axis) {
  DaqSession* s = find(handle);
  return s != nullptr ? s->series(key, t0, t1, max_points, axis) : std::vector<float>{};
}

std::vector<float> daq_scatter(int32_t handle, const std::string& x_key, const std::string& y_key, double t0,
                               double t1, int32_t max_points) {
  DaqSession* s = find(handle);
  return s != nullptr ? s->scatter(x_key, y_key, t0, t1, max_points) : std::vector<float>{};
}

std::string daq_analysis(int32_t handle, double t0, double t1) {
  DaqSession* s = find(handle);
  return s != nullptr ? s->analysis(t0, t1) : error_json("no session has this handle");
}

std::string daq_channel_histogram(int32_t handle, const std::string& keys_json, double t0, double t1, int32_t bins,
                                  double lo, double hi) {
  DaqSession* s = find(handle);
  return s != nullptr ? s->channel_histogram(keys_json, t0, t1, bins, lo, hi)
                      : error_json("no session has this handle");
}

std::string daq_channel_stats(int32_t handle, const std::string& keys_json, double t0, double t1) {
  DaqSession* s = find(handle);
  return s != nullptr ? s->channel_stats(keys_json, t0, t1) : error_json("no session has this handle");
}

std::string daq_spectrum(int32_t handle, const std::string& keys_json, double t0, double t1, double fmax) {
  DaqSession* s = find(handle);
  return s != nullptr ? s->spectrum(keys_json, t0, t1, fmax) : error_json("no session has this handle");
}

std::string daq_transmissibility(int32_t handle, const std::string& pairs_json, double t0, double t1, double fmax) {
  DaqSession* s = find(handle);
  return s != nullptr ? s->transmissibility(pairs_json, t0, t1, fmax) : error_json("no session has this handle");
}

std::vector<double> daq_position_at(int32_t handle, double t) {
  DaqSession* s = find(handle);
  return s != nullptr ? s->position_at(t) : std::vector<double>{};
}

std::vector<double> daq_time_near(int32_t handle, double latitude, double longitude, double t) {
  DaqSession* s = find(handle);
  return s != nullptr ? s->time_near(latitude, longitude, t) : std::vector<double>{};
}

// Erasing destroys the session. Erasing a handle that is absent does nothing, and a freed handle
// may be handed out again after the counter wraps.
void daq_free(int32_t handle) { registry().sessions.erase(handle); }

std::string ignored_members(const std::string& settings_json, const std::string& travel_map_json) {
  const auto list = [](const std::vector<std::string>& names) {
    OrderedJson a = OrderedJson::array();
    for (const auto& n : names) a.push_back(n);
    return a;
  };
  // A string that fails to parse does not fail the call. Its side of the answer is simply an empty
  // list.
  auto settings = parse_json(settings_json);
  auto maps = parse_json(travel_map_json);
  OrderedJson out;
  out["settings"] = list(settings ? ignored_settings_members(settings.value()) : std::vector<std::string>{});
  out["travelMap"] = list(maps ? ignored_travel_map_members(maps.value()) : std::vector<std::string>{});
  // The answer has the form {"settings":[...],"travelMap":[...]}, with the keys kept in that
  // order.
  return write_json(out);
}

}  // namespace sondrel
