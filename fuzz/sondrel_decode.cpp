// The recording decoders on any bytes, cut into chunks of random sizes: the
// answer must not depend on the cut. A recording that decodes is processed and
// queried as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sondrel.hpp"

namespace {

// FNV-1a: the chunk sizes and ADC bits follow from the bytes themselves, so a
// found input replays the same way.
std::uint64_t hash_of(std::string_view bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string decode(sondrel::DaqSession& session, std::string_view bytes, std::uint64_t seed) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    // Mostly short chunks, now and then a long one.
    const std::size_t n = (seed & 3) == 0 ? 1 + seed % 4096 : 1 + seed % 64;
    const std::string_view chunk = bytes.substr(at, n);
    at += chunk.size();
    if (!session.push(chunk)) break;
  }
  return session.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::uint64_t h = hash_of(bytes);
  const int bits = 8 + static_cast<int>((h >> 60) % 9);

  sondrel::DaqSession whole(bits, 500);
  whole.push(bytes);
  const std::string expected = whole.finish();
  sondrel::DaqSession cut(bits, 500);
  if (decode(cut, bytes, h | 1) != expected) std::abort();
  if (cut.state() != sondrel::DaqSession::State::Ready) return 0;

  const double end = cut.duration();
  (void)cut.process("{}", R"({"sensor":{"kind":"scalar","leverage":2.5},
                              "shock":{"kind":"table","sensor":[0,55],"wheel":[0,140]}})");
  (void)cut.analysis(0, end);
  (void)cut.channel_stats(R"(["front_filtered","shock_speed","harsh_frame","lat_g","distance","brake_front"])", 0, end);
  (void)cut.series("gps_speed", 0, end, 64, "distance");
  (void)cut.position_at(end / 2);
  return 0;
}
