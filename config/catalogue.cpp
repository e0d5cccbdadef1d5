/*
 * Serves and describes the web build that is compiled into the program as Brotli-compressed
 * assets. A request target is normalised, with the query removed, percent-escapes decoded and one
 * leading '/' ensured. It is then resolved against the catalogue using the same fallbacks as the
 * folder server, and the asset found is unpacked by decode. content_type_for and script_hash
 * derive the HTTP type and a content-security hash source from a path or from bytes.
 */
#include "catalogue.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include <sodium.h>

namespace kinetrix::config {

const Asset* Catalogue::find(std::string_view path) const {
  // Binary search: assets must be sorted by path, ascending, or lookups miss.
  const auto it = std::lower_bound(assets.begin(), assets.end(), path,
                                   [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::vector<unsigned char>> decode(const Asset& asset) {
  std::vector<unsigned char> out(asset.size);
  std::size_t decoded = asset.size;
  const auto status = BrotliDecoderDecompress(asset.packed_size, asset.packed, &decoded, out.data());
  // The output must come out to exactly the recorded size; a shorter result also fails.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
  return out;
}

namespace {

std::string base64(std::span<const unsigned char> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Whole three-byte groups become four characters each. A remainder of one byte ends in "==", and
  // a remainder of two bytes ends in one "=".
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t v = bytes[i] << 16;
    if (i + 1 < bytes.size()) v |= bytes[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string script_hash(std::span<const unsigned char> bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  // The result takes the form 'sha256-<base64>', quoted as a content-security source.
  return "'sha256-" + base64(digest) + "'";
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  // Module scripts run only when served as JavaScript.
  static constexpr std::array<Type, 12> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".txt", "text/plain"},
      {".json", "application/json"},
      {".wasm", "application/wasm"},
      {".ico", "image/x-icon"},
  }};
  // The first suffix that matches wins, so table order matters; ".mjs" is already caught by ".js",
  // which gives the same type.
  for (const auto& t : kTypes) {
    if (ends_with(path, t.extension)) return t.type;
  }
  return "application/octet-stream";
}

std::string normalise_request_path(std::string_view target) {
  const auto cut = target.find_first_of("?#");
  if (cut != std::string_view::npos) target = target.substr(0, cut);
  std::string path;
  path.reserve(target.size() + 1);
  for (std::size_t i = 0; i < target.size(); ++i) {
    // Only a '%' followed by two hex digits is decoded: "/a%20b?x=1" becomes "/a b", while "/50%"
    // stays as it is.
    if (target[i] == '%' && i + 2 < target.size()) {
      const int hi = hex_value(target[i + 1]);
      const int lo = hex_value(target[i + 2]);
      if (hi >= 0 && lo >= 0) {
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    path += target[i];
  }
  // Only one trailing '/' is removed, so "/" and "" both become the start page.
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) return std::string(kStartPage);
  if (path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

const Asset* resolve_request(const Catalogue& catalogue, std::string_view target) {
  const std::string path = normalise_request_path(target);
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (const Asset* asset = catalogue.find(candidate)) return asset;
  }
  // Anything that does not resolve falls back to the start page, so routes handled inside the page
  // still load. The result is null only when the catalogue has no start page.
  return catalogue.find(kStartPage);
}

}  // namespace kinetrix::config
