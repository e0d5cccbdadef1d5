// The embedded front-end catalogue: every file of the web build, brotli-compressed
// in static storage, looked up by exact path and decompressed when served.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kinetrix::config {

struct Asset {
  std::string_view path;  // begins with "/"
  const unsigned char* packed = nullptr;  // one complete brotli stream
  std::size_t packed_size = 0;
  std::size_t size = 0;  // decoded size
};

// Path → per-page hashes of inline content. Carried, never filled.
struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

struct Catalogue {
  std::span<const Asset> assets;  // sorted by path, byte order
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;

  // Exact, case-sensitive lookup; nullptr when the path is not in the catalogue.
  const Asset* find(std::string_view path) const;
};

// The catalogue compiled into this executable.
Catalogue embedded_catalogue();

// The decoded bytes of an asset, or nothing when its stream is damaged.
std::optional<std::vector<unsigned char>> decode(const Asset& asset);

// "'sha256-<base64>'" of the given bytes.
std::string script_hash(std::span<const unsigned char> bytes);

// The content type served for a path, from its extension.
std::string_view content_type_for(std::string_view path);

// The asset that answers a request of the page origin, after the fallbacks:
// the path itself, then with ".html", then with "/index.html", then the start
// page. `target` is the request's path (a query and a fragment are ignored).
const Asset* resolve_request(const Catalogue& catalogue, std::string_view target);

// The request path reduced to a catalogue key: query and fragment dropped,
// percent-decoded, a trailing "/" dropped, a leading "/" added; "" means the
// start page.
std::string normalise_request_path(std::string_view target);

inline constexpr std::string_view kStartPage = "/index.html";

}  // namespace kinetrix::config
