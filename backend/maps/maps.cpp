/*
 * Gives callers time-limited addresses for the installed map files and serves those files with
 * HTTP byte ranges. The access route builds each address from the origin, the file path and a
 * query whose HMAC covers path, uid and expiry, keyed by a key derived from the folder secret. The
 * file route checks that query before touching the file. parse_range then sets the status and the
 * bytes sent: lengths up to kWholeReadBytes are read at once, longer ones are streamed through
 * FileSource a piece at a time on the reader pool.
 */
#include "maps.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <charconv>
#include <fstream>

#include "accounts.hpp"
#include "rest/rest.hpp"
#include "context.hpp"

namespace kinetrix::backend::maps {

namespace {

// The message HMAC'd with the folder secret to derive the signing key, so addresses never use the
// secret itself as a key.
constexpr std::string_view kKeyLabel = "kinetrix map file addresses v1";
constexpr std::uint64_t kPieceBytes = 1024 * 1024;

std::string to_hex(const unsigned char* bytes, std::size_t n) {
  std::string out(n * 2, '\0');
  // sodium_bin2hex writes a terminating NUL, so it gets size + 1; std::string keeps room for that
  // terminator past its size.
  sodium_bin2hex(out.data(), out.size() + 1, bytes, n);
  return out;
}

std::optional<std::uint64_t> read_number(std::string_view text) {
  // 19 digits always fit in 64 bits; signs, spaces and trailing text are rejected, so "12a" gives
  // nothing.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The bytes [first, last] of a file, a piece at a time on the readers.
class FileSource : public BodySource, public std::enable_shared_from_this<FileSource> {
 public:
  // end_ is one past last, so the range is inclusive.
  FileSource(WorkerPool& readers, std::filesystem::path path, std::uint64_t first, std::uint64_t last)
      : readers_(readers), path_(std::move(path)), at_(first), end_(last + 1) {}

  void next(std::function<void(std::optional<std::string>)> deliver) override {
    // An empty string marks the end of the body.
    if (at_ >= end_) return deliver(std::string());
    // The worker holds a shared reference, so the source lives until its piece is delivered.
    readers_.run([self = shared_from_this(), deliver = std::move(deliver)](Db&) {
      std::ifstream in(self->path_, std::ios::binary);
      // Example: bytes 0 to 2,499,999 come as 1,048,576, 1,048,576 and 402,848 bytes, then an
      // empty string.
      const std::uint64_t n = std::min(kPieceBytes, self->end_ - self->at_);
      std::string piece(n, '\0');
      in.seekg(static_cast<std::streamoff>(self->at_));
      // A failed or short read delivers nullopt and leaves at_ unchanged.
      if (!in.read(piece.data(), static_cast<std::streamsize>(n))) return deliver(std::nullopt);
      self->at_ += n;
      deliver(std::move(piece));
    });
  }

 private:
  WorkerPool& readers_;
  std::filesystem::path path_;
  std::uint64_t at_;
  std::uint64_t end_;
};

// One answer for a bad signature and for an expired one, so the two cannot be told apart.
ApiError forbidden() { return ApiError(403, "invalid-map-address", "The map file address is not valid or has expired."); }

}  // namespace

AddressSigner::AddressSigner(const Secret& folder_secret) {
  // key_ becomes HMAC-SHA256 of the label under the folder secret.
  crypto_auth_hmacsha256(key_.data(), reinterpret_cast<const unsigned char*>(kKeyLabel.data()), kKeyLabel.size(),
                         folder_secret.data());
}

std::string AddressSigner::mac(std::string_view path, std::string_view uid, std::int64_t expires_s) const {
  // The path is covered too, so an address made for one file does not verify for another.
  const std::string message = std::string(path) + "\n" + std::string(uid) + "\n" + std::to_string(expires_s);
  unsigned char out[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(out, reinterpret_cast<const unsigned char*>(message.data()), message.size(), key_.data());
  return to_hex(out, sizeof out);
}

std::string AddressSigner::query(std::string_view path, std::string_view uid, std::int64_t expires_s) const {
  // uids are letters and digits, so they need no escaping.
  return "u=" + std::string(uid) + "&e=" + std::to_string(expires_s) + "&s=" + mac(path, uid, expires_s);
}

bool AddressSigner::valid(std::string_view path, std::string_view query, std::int64_t now_s) const {
  const auto uid = rest::query_value(query, "u");
  const auto expires = rest::query_value(query, "e");
  const auto sig = rest::query_value(query, "s");
  // All three parameters are required, and uid must not be empty.
  if (!uid || uid->empty() || !expires || !sig) return false;
  const auto e = read_number(*expires);
  // An expiry equal to now already counts as expired.
  if (!e || static_cast<std::int64_t>(*e) <= now_s) return false;
  const std::string want = mac(path, *uid, static_cast<std::int64_t>(*e));
  // Constant-time comparison after a length check; only the lowercase hex that mac produces
  // matches.
  return sig->size() == want.size() && sodium_memcmp(sig->data(), want.data(), want.size()) == 0;
}

// One range only; nullopt means the header is ignored and the whole file sent. With size 1000:
// "bytes=-500" gives 500-999, "bytes=-5000" 0-999, "bytes=100-" 100-999, "bytes=1000-" is
// unsatisfiable, "bytes=5-2" and "bytes=0-1,5-6" are ignored.
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size) {
  constexpr std::string_view prefix = "bytes=";
  if (!header.starts_with(prefix)) return std::nullopt;
  header.remove_prefix(prefix.size());
  const auto dash = header.find('-');
  if (dash == std::string_view::npos || header.find(',') != std::string_view::npos) return std::nullopt;
  const std::string_view a = header.substr(0, dash);
  const std::string_view b = header.substr(dash + 1);
  ByteRange r;
  if (a.empty()) {  // the last n bytes
    const auto n = read_number(b);
    if (!n) return std::nullopt;
    // A zero-length suffix or an empty file has no bytes to give.
    if (*n == 0 || size == 0) return ByteRange{0, 0, true};
    r.first = *n >= size ? 0 : size - *n;
    r.last = size - 1;
    return r;
  }
  const auto first = read_number(a);
  if (!first) return std::nullopt;
  // An open end reaches the file's last byte through the clamp below.
  const std::optional<std::uint64_t> last = b.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : read_number(b);
  if (!last || *last < *first) return std::nullopt;
  if (*first >= size) return ByteRange{0, 0, true};
  r.first = *first;
  r.last = std::min(*last, size - 1);
  return r;
}

Files::Files(Context& context) : c_(context), signer_(context.folder().secret()) {}

std::filesystem::path Files::file(std::string_view name) const {
  return c_.folder().root() / kMapsFolder / std::string(name);
}

void Files::add(Router& router) {
  router.add("GET", "/core/maps/access", [this](Request& req, Reply reply) {
    c_.on(c_.readers(), std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& reply) {
      const Account account = c_.caller(db, r);
      std::error_code ec;
      // The basemap is required; without it no addresses are given.
      if (!std::filesystem::is_regular_file(file(kBasemapFile), ec)) {
        throw ApiError(503, "maps-not-configured",
                       "No map tiles are installed: put maps/basemap.pmtiles (and optionally maps/terrain.pmtiles) "
                       "in the back-end's data folder.");
      }
      // Expiry in whole seconds, the unit valid compares against.
      const std::int64_t expires = c_.now_ms() / 1000 + kAddressLifetimeS;
      const auto address = [&](const char* name) {
        const std::string path = std::string(kFilesPath) + name;
        return Json{{"url", c_.origin() + path + "?" + signer_.query(path, account.uid, expires)},
                    {"expires", expires}};
      };
      // Terrain is optional: JSON null when it is not installed.
      Json terrain = nullptr;
      if (std::filesystem::is_regular_file(file(kTerrainFile), ec)) terrain = address(kTerrainFile);
      Response out = Response::json(200, Json{{"basemap", address(kBasemapFile)}, {"terrain", terrain}});
      // Keeps the signed addresses out of caches.
      out.headers.emplace_back("Cache-Control", "no-store");
      reply(std::move(out));
    });
  });

  router.add("GET", std::string(kFilesPath) + "{name}", [this](Request& req, Reply reply) {
    c_.on(c_.readers(), std::move(req), std::move(reply), [this](Request& r, Db&, Reply& reply) {
      const std::string& name = r.params["name"];
      // Only the two known names are served, checked before the signature.
      if (name != kBasemapFile && name != kTerrainFile) throw ApiError(404, "not-found", "No such map file.");
      // Checked against the request's own path, so the query must have been made for this file.
      if (!signer_.valid(r.path, r.query, c_.now_ms() / 1000)) throw forbidden();
      const auto path = file(name);
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw ApiError(404, "not-found", "The map file is not installed.");
      }
      const auto size = static_cast<std::uint64_t>(st.st_size);
      // Size plus nanosecond modification time, so replacing the file changes the tag.
      const std::string etag = "\"" + std::to_string(size) + "-" + std::to_string(st.st_mtim.tv_sec) + "." +
                               std::to_string(st.st_mtim.tv_nsec) + "\"";
      Response out;
      out.content_type = "application/octet-stream";
      out.headers = {{"Accept-Ranges", "bytes"},
                     {"ETag", etag},
                     {"Cache-Control", "private, max-age=3600"},
                     {"X-Content-Type-Options", "nosniff"}};
      const auto range = parse_range(r.header("range"), size);
      if (range && range->unsatisfiable) {
        // The unsatisfiable answer carries the full size in Content-Range.
        out.status = 416;
        out.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return reply(std::move(out));
      }
      const std::uint64_t first = range ? range->first : 0;
      // Without a range the whole file; an empty file returns below before length is used.
      const std::uint64_t last = range ? range->last : (size ? size - 1 : 0);
      if (range) {
        out.status = 206;
        out.headers.emplace_back("Content-Range",
                                 "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
      }
      // An empty file gets an empty body; the length formula would otherwise give 1.
      if (size == 0) return reply(std::move(out));
      const std::uint64_t length = last - first + 1;
      // Long bodies are streamed so a request holds one piece in memory at a time.
      if (length > kWholeReadBytes) {
        out.source = std::make_shared<FileSource>(c_.readers(), path, first, last);
        return reply(std::move(out));
      }
      std::ifstream in(path, std::ios::binary);
      out.body.resize(length);
      in.seekg(static_cast<std::streamoff>(first));
      if (!in.read(out.body.data(), static_cast<std::streamsize>(length))) {
        throw ApiError(500, "internal", "The map file could not be read.");
      }
      reply(std::move(out));
    });
  });
}

}  // namespace kinetrix::backend::maps
