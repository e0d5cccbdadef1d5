// Fixture access for the solver tests.
#pragma once

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

namespace pivrax::testing {

inline std::string fixture_path(const std::string& relative) {
  return std::string(KINETRIX_SOURCE_DIR) + "/pivrax/tests/fixtures/" + relative;
}

inline std::string read_fixture(const std::string& relative) {
  std::ifstream in(fixture_path(relative), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The four-bar fixture as an editable document (key order kept).
inline nlohmann::ordered_json four_bar() {
  return nlohmann::ordered_json::parse(read_fixture("bikes/four-bar.json"));
}

}  // namespace pivrax::testing
