#include "session.hpp"

#include <cmath>

#include "json_util.hpp"
#include "number_format.hpp"
#include "sondrel.hpp"

namespace sondrel {

int engine_version() { return kEngineVersion; }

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
  return decoder_->push(data, size);
}

std::string DaqSession::finish() {
  switch (state_) {
    case State::Ready: return error_json("finish() was already called");
    case State::Failed: return error_json(error_);
    case State::Loading: break;
  }
  auto decoded = decoder_->finish();
  decoder_.reset();
  if (!decoded) {
    state_ = State::Failed;
    error_ = decoded.error();
    return error_json(error_);
  }
  session_ = std::make_unique<Session>(Session{std::move(decoded).value()});
  state_ = State::Ready;
  return report_json(session_->recording.report);
}

double DaqSession::duration() const {
  if (state_ != State::Ready) return 0;
  const Recording& r = session_->recording;
  return static_cast<double>(r.rows) / r.rate_hz;
}

std::vector<double> DaqSession::flags() const {
  std::vector<double> out;
  if (state_ != State::Ready) return out;
  const Recording& r = session_->recording;
  out.reserve(r.flag_marks.size());
  for (uint32_t row : r.flag_marks) out.push_back(static_cast<double>(row) / r.rate_hz);
  return out;
}

std::string DaqSession::not_ready_error() const {
  switch (state_) {
    case State::Loading: return error_json("the recording is still loading; call finish() first");
    case State::Failed: return error_json(error_);
    case State::Ready: break;
  }
  return error_json("");
}

}  // namespace sondrel
