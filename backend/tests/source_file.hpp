// A JSON file of the source tree (an example bike, a fixture), for tests and
// benchmarks built with KINETRIX_SOURCE_DIR.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace kinetrix::backend::testing {

inline nlohmann::json source_json(const std::string& relative) {
  std::ifstream in(std::string(KINETRIX_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

}  // namespace kinetrix::backend::testing
