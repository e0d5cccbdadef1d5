/*
 * DaqSession carries one recording through three states: while loading, push hands file bytes to
 * the decoder; finish turns the decoded recording into a Session with its GPS track and per-row
 * distance and moves to ready or failed; once ready, process and the range queries read that
 * Session. Every public call checks state_ first, so a call made before a successful finish
 * answers an empty result or the JSON from not_ready_error. finish releases the decoder, so
 * decoding happens once per object.
 */
#include "session.hpp"

#include <cmath>

#include <kinetrix/check.hpp>

#include "json_util.hpp"
#include "number_format.hpp"
#include "range_queries.hpp"
#include "suspension_analysis.hpp"

namespace sondrel {

// Invalid arguments leave decoder_ null with state Failed. push then answers false and finish
// returns the stored error, so the checks below only ever meet a loading session that owns a
// decoder.
DaqSession::DaqSession(int adc_bits, double fallback_rate_hz) {
  if (adc_bits < 8 || adc_bits > 16) {
    state_ = State::Failed;
    error_ = "adcBits must be between 8 and 16, got " + std::to_string(adc_bits);
  } else if (!std::isfinite(fallback_rate_hz) || !(fallback_rate_hz > 0)) {
    state_ = State::Failed;
    error_ = "sample rate must be a positive number, got " + format_number(fallback_rate_hz);
  } else {
    decoder_ = std::make_unique<Decoder>(adc_bits, fallback_rate_hz);
  }
}

DaqSession::~DaqSession() = default;

bool DaqSession::push(const uint8_t* data, std::size_t size) {
  if (state_ != State::Loading) return false;
  KINETRIX_CHECK(decoder_ != nullptr, "a loading session has its decoder");
  return decoder_->push(data, size);
}

std::string DaqSession::finish() {
  // A second finish answers an error and leaves the existing session untouched.
  switch (state_) {
    case State::Ready: return error_json("finish() was already called");
    case State::Failed: return error_json(error_);
    case State::Loading: break;
  }
  KINETRIX_CHECK(decoder_ != nullptr, "a loading session has its decoder");
  auto decoded = decoder_->finish();
  // The decoder is dropped whether decoding succeeded or failed. Leaving the loading state below
  // is what keeps push from reaching the null pointer.
  decoder_.reset();
  if (!decoded) {
    state_ = State::Failed;
    error_ = decoded.error();
    return error_json(error_);
  }
  session_ = std::make_unique<Session>();
  session_->recording = std::move(decoded).value();
  const Recording& rec = session_->recording;
  session_->track = build_track(rec.gps, rec.rate_hz, rec.rows);
  // With no track, distance stays empty, and memory_bytes then adds only its capacity.
  if (session_->track) session_->distance = distance_channel(*session_->track);
  state_ = State::Ready;
  return report_json(session_->recording.report);
}

double DaqSession::duration() const {
  if (state_ != State::Ready) return 0;
  const Recording& r = session_->recording;
  // Duration is rows divided by rate; for example, 12000 rows at 200 Hz give 60 s.
  return static_cast<double>(r.rows) / r.rate_hz;
}

std::vector<double> DaqSession::flags() const {
  std::vector<double> out;
  if (state_ != State::Ready) return out;
  const Recording& r = session_->recording;
  out.reserve(r.flag_marks.size());
  // Flag marks are row indices; for example, row 500 at 250 Hz becomes 2 s.
  for (uint32_t row : r.flag_marks) out.push_back(static_cast<double>(row) / r.rate_hz);
  return out;
}

std::string DaqSession::process(std::string_view settings_json, std::string_view travel_map_json) {
  if (state_ != State::Ready) return not_ready_error();
  Session& s = *session_;
  auto plan = plan_process(s.recording, settings_json, travel_map_json);
  // Returning before the reset keeps the previous processed result when the settings or travel map
  // are invalid.
  if (!plan) return error_json(plan.error());
  s.processed.reset();
  auto processed = run_process(s.recording, std::move(plan).value());
  // After a run failure the reset above leaves the session unprocessed, so queries that need
  // processed channels find none.
  if (!processed) return error_json(processed.error());
  s.processed = std::move(processed).value();
  return process_report_json(s.recording, *s.processed, available_channels(s));
}

std::vector<float> DaqSession::series(std::string_view key, double t0, double t1, int32_t max_points,
                                      std::string_view axis) const {
  if (state_ != State::Ready) return {};
  return series_query(*session_, key, t0, t1, max_points, axis);
}

std::vector<float> DaqSession::scatter(std::string_view x_key, std::string_view y_key, double t0, double t1,
                                       int32_t max_points) const {
  if (state_ != State::Ready) return {};
  return scatter_query(*session_, x_key, y_key, t0, t1, max_points);
}

std::string DaqSession::analysis(double t0, double t1) const {
  if (state_ != State::Ready) return not_ready_error();
  return analysis_query(*session_, t0, t1);
}

std::string DaqSession::channel_histogram(std::string_view keys_json, double t0, double t1, int32_t bins,
                                          double lo, double hi) const {
  if (state_ != State::Ready) return not_ready_error();
  return channel_histogram_query(*session_, keys_json, t0, t1, bins, lo, hi);
}

std::string DaqSession::channel_stats(std::string_view keys_json, double t0, double t1) const {
  if (state_ != State::Ready) return not_ready_error();
  return channel_stats_query(*session_, keys_json, t0, t1);
}

std::string DaqSession::spectrum(std::string_view keys_json, double t0, double t1, double fmax) const {
  if (state_ != State::Ready) return not_ready_error();
  return spectrum_query(*session_, keys_json, t0, t1, fmax);
}

std::string DaqSession::transmissibility(std::string_view pairs_json, double t0, double t1, double fmax) const {
  if (state_ != State::Ready) return not_ready_error();
  return transmissibility_query(*session_, pairs_json, t0, t1, fmax);
}

std::vector<double> DaqSession::position_at(double t) const {
  // Position queries also need a track, which exists only when the recording had at least two GPS
  // positions.
  if (state_ != State::Ready || !session_->track) return {};
  return sondrel::position_at(&*session_->track, t);
}

std::vector<double> DaqSession::time_near(double latitude, double longitude, double t) const {
  if (state_ != State::Ready || !session_->track) return {};
  return sondrel::time_near(&*session_->track, latitude, longitude, t);
}

// The count uses vector capacities rather than sizes, so reserved but unused storage is included;
// the decoder itself is not counted.
std::size_t DaqSession::memory_bytes() const {
  std::size_t bytes = sizeof(DaqSession);
  if (session_) {
    bytes += sizeof(Session) + session_->recording.memory_bytes() + session_->distance.capacity() * sizeof(float);
    if (session_->track) bytes += session_->track->points.capacity() * sizeof(TrackPoint);
    if (session_->processed) bytes += session_->processed->memory_bytes();
  }
  return bytes;
}

std::string DaqSession::not_ready_error() const {
  switch (state_) {
    case State::Loading: return error_json("the recording is still loading; call finish() first");
    case State::Failed: return error_json(error_);
    case State::Ready: break;
  }
  // A ready session falls through to an error with empty text.
  return error_json("");
}

std::optional<ChannelSource> resolve_channel(const DaqSession& session, ChannelKey key) {
  const Session* s = session.session();
  // session() is null unless the state is ready, so a loading or failed session resolves no
  // channel.
  if (s == nullptr) return std::nullopt;
  return resolve_channel(*s, key);
}

}  // namespace sondrel
