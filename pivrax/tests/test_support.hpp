// Fixture access for the solver tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "bike_json.hpp"
#include "models.hpp"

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

// A derailleur preset as the page sends it, read from the page's own catalogue
// data (the same records the solver receives).
inline DerailleurSetup catalogue_derailleur(const std::string& preset_id) {
  std::ifstream in(std::string(KINETRIX_SOURCE_DIR) + "/web/bike/catalogues/data/derailleurs.json");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto doc = json::parse(text);
  EXPECT_TRUE(doc.ok()) << doc.error();
  if (!doc.ok()) return {};
  for (const auto& preset : doc.value().find("presets")->items) {
    const auto* id = preset.find("presetId");
    if (id && id->text == preset_id) {
      const auto setup = read_derailleur(preset);
      EXPECT_TRUE(setup && setup->geometry) << preset_id;
      return setup ? *setup : DerailleurSetup{};
    }
  }
  ADD_FAILURE() << "no derailleur preset " << preset_id;
  return {};
}

}  // namespace pivrax::testing
