// A forward-only JSON text writer for large answers whose shape is fixed:
// members in the order written, numbers in the shortest form that reads back
// to the same 64-bit value (as the JSON kit writes them), non-finite numbers
// as null. Keys and string values must be plain ASCII without quotes or
// backslashes (the engine's own names).
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kinetrix/check.hpp>
#include <nlohmann/json.hpp>

namespace sondrel {

class JsonText {
 public:
  void begin_object() {
    prefix();
    out_ += '{';
    first_.push_back(true);
  }
  void end_object() {
    KINETRIX_CHECK(!first_.empty(), "a JSON object closed that was never opened");
    out_ += '}';
    first_.pop_back();
  }
  void begin_array() {
    prefix();
    out_ += '[';
    first_.push_back(true);
  }
  void end_array() {
    KINETRIX_CHECK(!first_.empty(), "a JSON array closed that was never opened");
    out_ += ']';
    first_.pop_back();
  }
  JsonText& key(std::string_view k) {
    separate();
    out_ += '"';
    out_ += k;
    out_ += "\":";
    after_key_ = true;
    return *this;
  }
  void number(double v) {
    prefix();
    if (!std::isfinite(v)) {
      out_ += "null";
      return;
    }
    char buf[64];
    const char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, static_cast<std::size_t>(end - buf));
  }
  void number(const std::optional<double>& v) {
    if (v) number(*v);
    else null();
  }
  void integer(uint64_t v) {
    prefix();
    out_ += std::to_string(v);
  }
  void boolean(bool v) {
    prefix();
    out_ += v ? "true" : "false";
  }
  void string(std::string_view v) {
    prefix();
    out_ += '"';
    out_ += v;
    out_ += '"';
  }
  void null() {
    prefix();
    out_ += "null";
  }

  const std::string& text() const { return out_; }
  std::string take() {
    KINETRIX_CHECK(first_.empty(), "every JSON object and array is closed");
    return std::move(out_);
  }

 private:
  void separate() {
    if (first_.empty()) return;
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
  void prefix() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    separate();
  }

  std::string out_;
  std::vector<bool> first_;
  bool after_key_ = false;
};

}  // namespace sondrel
