// Processing settings and travel maps of any text, on one small recording:
// the input is the settings JSON, a NUL byte, and the travel-map JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fixtures.hpp"
#include "sondrel.hpp"

namespace {

// Builds the recording once, on the first call, and hands the same bytes to every later run, so
// the CSV is not regenerated per input.
const std::string& recording() {
  static const std::string bytes = [] {
    sondrel::fixtures::CsvOptions o;
    o.rows = 600;
    o.rate_hz = 200;
    o.seed = 5;
    o.brakes = true;
    o.imus = {sondrel::fixtures::kImuFrame, sondrel::fixtures::kImuBar};
    return sondrel::fixtures::csv(o).bytes;
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // With no NUL, substr(0, npos) makes the whole input the settings and the maps fall back to a
  // fixed scalar map. With a NUL at index k, the settings are the first k bytes and the maps are
  // everything after it, further NULs included.
  const std::size_t nul = input.find('\0');
  const std::string settings(input.substr(0, nul));
  const std::string maps =
      nul == std::string_view::npos
          ? std::string(R"({"sensor":{"kind":"scalar","leverage":2.5},"shock":{"kind":"scalar","leverage":2.5}})")
          : std::string(input.substr(nul + 1));
  (void)sondrel::ignored_members(settings, maps);
  sondrel::DaqSession session(12, 200);
  session.push(recording());
  (void)session.finish();
  const std::string report = session.process(settings, maps);
  // rfind at position 0 only tests for a prefix: an answer that opens as an error object skips the
  // queries, and any other answer runs them.
  if (report.rfind("{\"error\"", 0) != 0) {
    (void)session.analysis(0, session.duration());
    (void)session.series("balance", 0, session.duration(), 50, "time");
  }
  return 0;
}
