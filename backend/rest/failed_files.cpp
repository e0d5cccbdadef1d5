// Recordings the page could not read, sent in for diagnosis. The report
// (POST /core/daq/failed-files) answers a one-time upload address of this
// back-end's own; the file then arrives there with a PUT. Files are kept 30
// days; a user may report a few files an hour.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bike_files.hpp"
#include "rest.hpp"
#include "context.hpp"

namespace kinetrix::backend::rest {

namespace {

// The upload address is this prefix followed by the raw token; is_failed_file_upload and
// upload_expected both match on it.
constexpr const char* kUploadPrefix = "/core/daq/failed-files/upload/";

// Each received file is kept under this folder, named by its report id.
std::filesystem::path files_dir(const DataFolder& folder) { return folder.root() / "failed-files"; }

// `object[key]` as text of 1 (or 0) to `max` characters.
std::string bounded_text(const Json& object, const char* key, std::size_t min, std::size_t max) {
  // Length is counted in code points, not bytes, so "é" counts as 1. A min of 0 lets the reason be
  // empty.
  const std::string text = require_string(object, key);
  const std::size_t length = text_length(text);
  if (length < min || length > max) {
    throw invalid_argument(key, "must have " + std::to_string(min) + " to " + std::to_string(max) + " characters");
  }
  return text;
}

// O_NOFOLLOW refuses a symbolic link at the path, and mode 0600 keeps the file to the server's
// user. The loop resumes after partial writes and EINTR. On any other failure, including a write
// of zero bytes, the partial file is removed before the 500 error.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw ApiError(500, "internal", "The file could not be stored.");
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      std::error_code ec;
      std::filesystem::remove(path, ec);
      throw ApiError(500, "internal", "The file could not be stored.");
    }
    at += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// The encoded length includes a terminating NUL. For example, 3 bytes give 4 characters plus the
// NUL, so the string is sized 5 and then cut to 4.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

bool is_failed_file_upload(std::string_view path) { return path.starts_with(kUploadPrefix); }

// Maps each pending keyed hash to its deadline in milliseconds; raw tokens are never stored, only
// their keyed hashes.
void Routes::load_expected_uploads(Db& db) {
  auto& rows = db.cached("SELECT upload_hash, upload_until FROM failed_files WHERE upload_hash IS NOT NULL");
  std::lock_guard lock(uploads_mutex_);
  while (rows.step()) expected_uploads_[rows.text(0)] = rows.integer(1);
  rows.reset();
}

// Hashes the token part of the path and answers true only while that hash's deadline lies ahead;
// it reads only the in-memory map, not the database.
bool Routes::upload_expected(std::string_view path) const {
  if (!is_failed_file_upload(path)) return false;
  const std::string hash = keyed_hash(path.substr(std::string_view(kUploadPrefix).size()));
  std::lock_guard lock(uploads_mutex_);
  const auto it = expected_uploads_.find(hash);
  return it != expected_uploads_.end() && it->second > now();
}

// Ids are collected before the rows are deleted with the same cutoff, so each deleted report's
// file can then be removed; removal errors are ignored through ec.
void Routes::purge_failed_files(Db& db) {
  auto& old = db.cached("SELECT id FROM failed_files WHERE created_at < ?1");
  old.bind(1, now() - kFailedFileKeptMs);
  std::vector<std::string> ids;
  while (old.step()) ids.push_back(old.text(0));
  old.reset();
  if (ids.empty()) return;
  auto& drop = db.cached("DELETE FROM failed_files WHERE created_at < ?1");
  drop.bind(1, now() - kFailedFileKeptMs);
  drop.run();
  for (const auto& id : ids) {
    std::error_code ec;
    std::filesystem::remove(files_dir(c_.folder()) / id, ec);
  }
}

// Name and reason are checked before the transaction. Purging and counting run inside it, so a
// report sent in the window counts even after its file has arrived. Once sent reaches
// kFailedFilesPerWindow, the answer is 429.
void Routes::add_failed_files(Router& router) {
  signed_in(router, "POST", "/core/daq/failed-files", c_.writer(), Access::Verified,
            [this](Request& r, Db& db, Reply& reply, const Account& me) {
              const Json body = parse_json(r.body);
              if (!body.is_object()) throw invalid_argument("body", "must be a JSON object");
              const std::string name = bounded_text(body, "fileName", 1, kFailedFileNameChars);
              const std::string reason = bounded_text(body, "reason", 0, kFailedFileReasonChars);
              Transaction tx(db);
              purge_failed_files(db);
              auto& recent = db.cached("SELECT COUNT(*) FROM failed_files WHERE uid = ?1 AND created_at > ?2");
              recent.bind(1, me.uid).bind(2, now() - kFailedFileWindowMs);
              recent.step();
              const std::int64_t sent = recent.integer(0);
              recent.reset();
              if (sent >= kFailedFilesPerWindow) {
                throw ApiError(429, "rate-limited", "You have sent several files recently. Try again in an hour.");
              }
              // The raw token appears only in the reply's address; the table and the map hold its
              // keyed hash.
              const std::string id = random_id(24);
              const std::string token = random_token(32);
              auto& put = db.cached(
                  "INSERT INTO failed_files(id, uid, file_name, reason, upload_hash, upload_until, created_at) "
                  "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
              put.bind(1, id).bind(2, me.uid).bind(3, name).bind(4, reason).bind(5, keyed_hash(token));
              put.bind(6, now() + kFailedFileUploadMs).bind(7, now());
              put.run();
              // The map gains the hash only after the row is committed, so an expected upload
              // always has a stored report.
              tx.commit();
              {
                std::lock_guard lock(uploads_mutex_);
                // Expired entries are dropped on every new report, so addresses that are never
                // used do not pile up in the map.
                std::erase_if(expected_uploads_, [&](const auto& e) { return e.second <= now(); });
                expected_uploads_[keyed_hash(token)] = now() + kFailedFileUploadMs;
              }
              reply(Response::json(200, Json{{"url", c_.origin() + kUploadPrefix + token},
                                             {"headers", Json{{"Content-Type", "application/octet-stream"}}}}));
            });

  // The address itself is the permission: it names one report and works once.
  open(router, "PUT", "/core/daq/failed-files/upload/{token}", c_.writer(), [this](Request& r, Db& db, Reply& reply) {
    // A row matches only while its deadline lies ahead and nothing has been received. The update
    // below nulls upload_hash, so a second PUT to the same address gets 404.
    const std::string token = r.params["token"];
    Transaction tx(db);
    auto& find = db.cached(
        "SELECT id FROM failed_files WHERE upload_hash = ?1 AND upload_until > ?2 AND received_at IS NULL");
    find.bind(1, keyed_hash(token)).bind(2, now());
    std::string id;
    if (find.step()) id = find.text(0);
    find.reset();
    if (id.empty()) throw ApiError(404, "not-found", "This upload address is unknown, used or expired.");
    const auto dir = files_dir(c_.folder());
    ::mkdir(dir.c_str(), 0700);
    // A large file arrived in a file of its own (written as it came, off this
    // thread): moving it is all that is left.
    std::uint64_t size = r.body.size();
    // The size comes from body_file in this branch, and from the in-memory body otherwise.
    if (r.body_file) {
      if (::rename(r.body_file->path.c_str(), (dir / id).c_str()) != 0) {
        throw ApiError(500, "internal", "The file could not be stored.");
      }
      size = r.body_file->size;
    } else {
      write_file(dir / id, r.body);
    }
    // The row is marked received and its hash removed in the same transaction as the lookup; the
    // in-memory entry is erased after the commit.
    auto& done = db.cached("UPDATE failed_files SET upload_hash = NULL, received_at = ?2, size = ?3 WHERE id = ?1");
    done.bind(1, id).bind(2, now()).bind(3, static_cast<std::int64_t>(size));
    done.run();
    tx.commit();
    {
      std::lock_guard lock(uploads_mutex_);
      expected_uploads_.erase(keyed_hash(token));
    }
    reply(Response::json(200, Json::object()));
  });

  // The test route is added only when test_control is set.
  if (!c_.options().test_control) return;
  // The received files, for the tests (behind the test-control token).
  c_.add_test_route(router, "GET", "/__test/failed-files", c_.readers(), [this](Request&, Db& db, Reply& reply) {
    // data stays null until received_at is set; after that, the stored file is read whole and sent
    // as base64.
    auto& rows = db.cached(
        "SELECT id, uid, file_name, reason, created_at, received_at FROM failed_files ORDER BY created_at, id");
    Json files = Json::array();
    while (rows.step()) {
      Json f{{"id", rows.text(0)}, {"uid", rows.text(1)}, {"fileName", rows.text(2)},
             {"reason", rows.text(3)}, {"createdAt", rows.integer(4)}, {"data", nullptr}};
      if (!rows.is_null(5)) {
        std::ifstream in(files_dir(c_.folder()) / rows.text(0), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        f["data"] = base64(bytes.str());
      }
      files.push_back(std::move(f));
    }
    rows.reset();
    reply(Response::json(200, Json{{"files", files}}));
  });
}

}  // namespace kinetrix::backend::rest
