// One recording per object: the streaming decode, then the decoded session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channels.hpp"
#include "decode.hpp"
#include "session_data.hpp"

namespace sondrel {

class DaqSession {
 public:
  enum class State { Loading, Ready, Failed };

  // A session in state loading, or failed when the arguments are invalid.
  DaqSession(int adc_bits, double fallback_rate_hz);
  ~DaqSession();
  DaqSession(const DaqSession&) = delete;
  DaqSession& operator=(const DaqSession&) = delete;

  // Feeds file bytes in order. Answers whether the decoder wants more; false
  // in any state but loading.
  bool push(const uint8_t* data, std::size_t size);
  bool push(std::string_view bytes) { return push(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }

  // The DecodeReport as JSON text, or {"error": text}.
  std::string finish();

  // rows / rate in seconds; 0 unless ready.
  double duration() const;
  // Time of every flag mark in seconds; empty unless ready.
  std::vector<double> flags() const;

  // Processes the recording: ProcessReport JSON or {"error": text}. Invalid
  // settings or travel maps keep the previous processed result; a failure past
  // validation leaves the recording unprocessed.
  std::string process(std::string_view settings_json, std::string_view travel_map_json);

  // Range queries. Array queries answer an empty array on any failure; JSON
  // queries answer {"error": text}.
  std::vector<float> series(std::string_view key, double t0, double t1, int32_t max_points,
                            std::string_view axis) const;
  std::vector<float> scatter(std::string_view x_key, std::string_view y_key, double t0, double t1,
                             int32_t max_points) const;
  std::string analysis(double t0, double t1) const;
  std::string channel_histogram(std::string_view keys_json, double t0, double t1, int32_t bins, double lo,
                                double hi) const;
  std::string channel_stats(std::string_view keys_json, double t0, double t1) const;
  std::string spectrum(std::string_view keys_json, double t0, double t1, double fmax) const;
  std::string transmissibility(std::string_view pairs_json, double t0, double t1, double fmax) const;
  // [latitude, longitude] at time t, or empty.
  std::vector<double> position_at(double t) const;
  // [time s, miss m] of the nearest pass by the point, or empty.
  std::vector<double> time_near(double latitude, double longitude, double t) const;

  // Bytes held by the decoded recording and its processed channels.
  std::size_t memory_bytes() const;

  State state() const { return state_; }
  // The decoded session; null unless ready.
  const Session* session() const { return session_.get(); }
  // The error answer of a JSON operation in a state other than ready.
  std::string not_ready_error() const;

 private:
  State state_ = State::Loading;
  std::string error_;
  std::unique_ptr<Decoder> decoder_;
  std::unique_ptr<Session> session_;
};

// The source of a channel key in a ready session; nothing in any other state
// or when the session cannot serve the key now.
std::optional<ChannelSource> resolve_channel(const DaqSession& session, ChannelKey key);

}  // namespace sondrel
