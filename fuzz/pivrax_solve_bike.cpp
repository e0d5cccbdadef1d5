// A whole solve of any text: read, refuse, apply the flip chip, solve the
// stroke, build the drivetrain report and write the answer. The answer must
// always be a JSON object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pivrax.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string answer = pivrax::solve_bike(text);
  if (answer.empty() || answer.front() != '{' || answer.back() != '}') std::abort();
  return 0;
}
