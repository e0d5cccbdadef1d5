// The solver's JSON reader and its three views of a bike (the bike, the flip
// chip's and the geometry's), and the point-list reader, on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bike_json.hpp"
#include "models.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto doc = pivrax::json::parse(text)) {
    (void)pivrax::read_bike(doc.value());
    (void)pivrax::read_chip_bike(doc.value());
  }
  (void)pivrax::read_geometry_bike(text);
  (void)pivrax::read_points(text);
  return 0;
}
