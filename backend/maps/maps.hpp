// Map tiles from files: with maps/basemap.pmtiles (and maybe
// maps/terrain.pmtiles) in the data folder, GET "/core/maps/access" hands a
// signed-in caller short-lived addresses of those archives, and
// GET "/maps/files/{name}" serves them to whoever holds a valid address:
// byte ranges (206), an ETag, and CORS for the application's origins (as
// every answer of the back-end). Without a basemap file the access call
// answers 503 "maps-not-configured".
//
// An address is "<origin>/maps/files/<name>?u=<uid>&e=<expires>&s=<hmac>",
// the HMAC-SHA256 of path, user and expiry under a key drawn from the data
// folder's secret. The server logs paths only, never the query.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http.hpp"
#include "tokens.hpp"

namespace kinetrix::backend {
class Context;
}

namespace kinetrix::backend::maps {

inline constexpr std::int64_t kAddressLifetimeS = 7 * 86'400;
inline constexpr const char* kMapsFolder = "maps";
inline constexpr const char* kBasemapFile = "basemap.pmtiles";
inline constexpr const char* kTerrainFile = "terrain.pmtiles";
inline constexpr const char* kFilesPath = "/maps/files/";
// Ranges up to this size are read at once; longer answers are streamed.
inline constexpr std::uint64_t kWholeReadBytes = 8 * 1024 * 1024;

// Signs and checks file addresses with a key of their own.
class AddressSigner {
 public:
  explicit AddressSigner(const Secret& folder_secret);
  // The query of a signed address: "u=…&e=…&s=…".
  std::string query(std::string_view path, std::string_view uid, std::int64_t expires_s) const;
  // True when the query's signature matches the path and has not expired at `now_s`.
  bool valid(std::string_view path, std::string_view query, std::int64_t now_s) const;

 private:
  std::string mac(std::string_view path, std::string_view uid, std::int64_t expires_s) const;
  Secret key_{};
};

// A byte range of a file of `size` bytes, from a Range header. Nothing when
// the header is absent or not one "bytes=" range (the whole file is sent);
// `unsatisfiable` when it starts at or after the end.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  bool unsatisfiable = false;
};
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size);

class Files {
 public:
  explicit Files(Context& context);
  void add(Router& router);

 private:
  std::filesystem::path file(std::string_view name) const;
  Context& c_;
  AddressSigner signer_;
};

}  // namespace kinetrix::backend::maps
