#include "sondrel.hpp"

#include <memory>
#include <unordered_map>

#include "json_util.hpp"

namespace sondrel {
namespace {

struct Registry {
  std::unordered_map<int32_t, std::unique_ptr<DaqSession>> sessions;
  int32_t next = 1;
};

Registry& registry() {
  static Registry r;
  return r;
}

DaqSession* find(int32_t handle) {
  auto& s = registry().sessions;
  auto it = s.find(handle);
  return it == s.end() ? nullptr : it->second.get();
}

}  // namespace

int32_t daq_new(int32_t adc_bits, double fallback_rate_hz) {
  Registry& r = registry();
  // Handles count up and skip any still in use after wrapping.
  int32_t handle = r.next;
  while (handle <= 0 || r.sessions.count(handle) != 0) handle = handle <= 0 ? 1 : handle + 1;
  r.next = handle == INT32_MAX ? 1 : handle + 1;
  r.sessions.emplace(handle, std::make_unique<DaqSession>(adc_bits, fallback_rate_hz));
  return handle;
}

bool daq_push(int32_t handle, const uint8_t* data, std::size_t size) {
  DaqSession* s = find(handle);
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

void daq_free(int32_t handle) { registry().sessions.erase(handle); }

}  // namespace sondrel
