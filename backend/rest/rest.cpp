/*
 * Holds the shared plumbing of the REST routes. It creates the REST tables and loads expected
 * uploads on the writer before any route runs, then registers every route group. signed_in and
 * open wrap each handler so that it runs on a worker pool; signed_in first resolves the caller and
 * enforces e-mail verification. It also provides helpers the routes share: query-string decoding,
 * listing a document subtree, HMAC hashing of codes, keeping mail locally, and finishing a batch.
 * finish commits writes, then tells listeners and removes dropped blobs.
 */
#include "rest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <future>

#include "context.hpp"
#include "store.hpp"

namespace kinetrix::backend::rest {

namespace {

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS rest_codes(
  hash TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  uid TEXT NOT NULL,
  data TEXT NOT NULL DEFAULT '{}',
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS email_codes(
  uid TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  hash TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  sent_at INTEGER NOT NULL,
  wrong_tries INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS team_invites(
  uid TEXT PRIMARY KEY,
  team_id TEXT NOT NULL,
  permissions INTEGER NOT NULL,
  message_id TEXT NOT NULL,
  invited_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS shares(
  id TEXT PRIMARY KEY,
  uid TEXT NOT NULL,
  bike_id TEXT NOT NULL,
  title TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  payload TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS shares_by_owner ON shares(uid, created_at DESC, id DESC);
CREATE TABLE IF NOT EXISTS usage_events(
  id INTEGER PRIMARY KEY,
  uid TEXT,
  at INTEGER NOT NULL,
  event TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS error_reports(
  id INTEGER PRIMARY KEY,
  uid TEXT,
  at INTEGER NOT NULL,
  report TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS failed_files(
  id TEXT PRIMARY KEY,
  uid TEXT NOT NULL,
  file_name TEXT NOT NULL,
  reason TEXT NOT NULL,
  upload_hash TEXT UNIQUE,
  upload_until INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  received_at INTEGER,
  size INTEGER);
CREATE INDEX IF NOT EXISTS failed_files_by_user ON failed_files(uid, created_at);
)SQL";

// Returns -1 for a non-hex character, which percent_decode uses to leave a bad escape as it is.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form-style: '+' becomes a space, and "%41" becomes 'A'. A '%' without two hex digits
// after it, as in "%zz" or a trailing "%4", is copied literally.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

void Routes::reset_limits() {
  // Covers only the send and report limiters. The import limiters are cleared by
  // reset_test_answers.
  for (RateLimiter* limiter : {&sends_by_sender_, &sends_by_recipient_, &reports_by_address_, &reports_overall_}) {
    limiter->clear();
  }
}

Write delete_doc(const std::string& path) {
  Write w;
  w.kind = Write::Kind::Delete;
  w.path = parse_doc_path(path);
  return w;
}

// Matches the document itself by parent and id, plus every row whose parent begins with doc_path +
// "/". For "users/u1" the range is "users/u1/" up to "users/u10", which holds every parent
// starting "users/u1/" but not "users/u10".
std::vector<std::string> documents_under(Db& db, const std::string& doc_path) {
  const auto slash = doc_path.rfind('/');
  auto& stmt = db.cached(
      "SELECT parent, id FROM docs WHERE (parent = ?1 AND id = ?2) OR (parent >= ?3 AND parent < ?4) "
      "ORDER BY parent, id");
  stmt.bind(1, std::string_view(doc_path).substr(0, slash))
      .bind(2, std::string_view(doc_path).substr(slash + 1))
      .bind(3, doc_path + "/")
      .bind(4, doc_path + "0");  // '0' follows '/'
  std::vector<std::string> out;
  while (stmt.step()) out.push_back(stmt.text(0) + "/" + stmt.text(1));
  // Resets the cached statement so the next caller can bind it again.
  stmt.reset();
  return out;
}

// Returns the first pair whose decoded key matches. A key with no '=' yields an empty string. For
// "a=1&b=x%20y" and key "b" the result is "x y".
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq)) == key) {
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

Routes::Routes(Context& context) : c_(context) {
  // In place before the first request can reach a reader.
  std::promise<void> ready;
  // Runs on the writer and blocks until it finishes. The wait keeps `ready` alive for the task,
  // and get() rethrows any schema or loading error from the constructor.
  c_.writer().run([this, &ready](Db& db) {
    try {
      db.exec(kSchema);
      load_expected_uploads(db);
      ready.set_value();
    } catch (...) {
      ready.set_exception(std::current_exception());
    }
  });
  ready.get_future().get();
}

// Static and limited to table rows; the rate limiters and queued answers are reset separately.
void Routes::wipe(Db& db) {
  db.exec(
      "DELETE FROM rest_codes; DELETE FROM email_codes; DELETE FROM team_invites; DELETE FROM shares; "
      "DELETE FROM usage_events; DELETE FROM error_reports; DELETE FROM failed_files;");
}

void Routes::add(Router& router) {
  add_auth(router);
  add_users(router);
  add_team(router);
  add_sharing(router);
  add_bulk(router);
  add_telemetry(router);
  add_cad(router);
  add_import(router);
  add_failed_files(router);
}

std::int64_t Routes::now() const { return c_.now_ms(); }

// Without an authorization header there is no caller. With one, Context::caller resolves it.
std::optional<Account> Routes::optional_caller(Db& db, const Request& request) const {
  if (request.header("authorization").empty()) return std::nullopt;
  return c_.caller(db, request);
}

// The caller is resolved inside the pool task, on that task's Db. The Verified check happens
// before the step runs, so no step sees an unverified account when access is Verified.
void Routes::signed_in(Router& router, const char* method, const char* path, WorkerPool& pool, Access access,
                       CallerStep step) {
  router.add(method, path, [this, &pool, access, step = std::move(step)](Request& req, Reply reply) {
    c_.on(pool, std::move(req), std::move(reply), [this, access, step](Request& r, Db& db, Reply& reply) {
      const Account account = c_.caller(db, r);
      if (access == Access::Verified && !account.email_verified) {
        throw ApiError(403, "email-not-verified", "Verify your e-mail address before using this.");
      }
      step(r, db, reply, account);
    });
  });
}

// Runs the step on the pool with no caller lookup.
void Routes::open(Router& router, const char* method, const char* path, WorkerPool& pool, Step step) {
  router.add(method, path, [this, &pool, step = std::move(step)](Request& req, Reply reply) {
    c_.on(pool, std::move(req), std::move(reply), step);
  });
}

// HMAC-SHA256 gives 32 bytes, written as 64 hex characters plus a terminator in `hex`.
std::string Routes::keyed_hash(std::string_view code) const {
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state state;
  const auto& key = c_.folder().secret();
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(code.data()), code.size());
  crypto_auth_hmacsha256_final(&state, mac);
  char hex[sizeof(mac) * 2 + 1];
  sodium_bin2hex(hex, sizeof(hex), mac, sizeof(mac));
  return hex;
}

void Routes::send_mail(Db& db, const std::string& to, const std::string& subject, const std::string& text) {
  // With local_mail or test_control the mail is stored as a row. Only local_mail returns early;
  // under test_control alone it is also written to a file.
  if (c_.options().local_mail || c_.options().test_control) {
    auto& stmt = db.cached("INSERT INTO mail(to_addr, subject, body, created_at) VALUES(?1, ?2, ?3, ?4)");
    stmt.bind(1, to).bind(2, subject).bind(3, text).bind(4, now());
    stmt.run();
  }
  if (c_.options().local_mail) return;
  // No mail leaves this machine: the operator reads it from the folder.
  const auto dir = c_.folder().root() / "mail";
  ::mkdir(dir.c_str(), 0700);
  const auto file = dir / (std::to_string(now()) + "-" + random_id(8) + ".txt");
  // O_EXCL never overwrites an existing file. The name joins the time with a random id, and the
  // file is readable only by the owner.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    c_.log("could not keep a mail in " + dir.string());
    return;
  }
  const std::string content = "To: " + to + "\nSubject: " + subject + "\n\n" + text + "\n";
  std::size_t at = 0;
  // Loops over partial writes. On an error it stops and leaves whatever was written.
  while (at < content.size()) {
    const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// The transaction is committed even when the batch has no writes. Listeners, account changes and
// blob removal all come after the commit, so a throw before it leaves files and notifications
// untouched.
void Routes::finish(Db& db, Transaction& tx, Batch& batch) {
  std::optional<CommitResult> result;
  if (!batch.writes.empty()) result = commit(db, batch.writes, now(), nullptr, false);
  tx.commit();
  if (result) c_.after_commit(*result);
  for (const auto& uid : batch.changed_accounts) c_.account_changed(uid);
  for (const auto& name : batch.removed_blobs) {
    std::error_code ec;
    // Removal errors are swallowed through ec.
    std::filesystem::remove(c_.folder().blobs() / name, ec);
  }
}

}  // namespace kinetrix::backend::rest
