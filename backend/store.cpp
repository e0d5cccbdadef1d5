/*
 * Opens or creates the back-end's SQLite file so that a start either gets a connection to a file
 * holding this schema or stops with a StartError and leaves the file as it was. open_writer runs
 * check_existing on a file that is already there, or calls create to build one under a ".new" name
 * and rename it into place. Either way it then opens the writing connection and runs prepare,
 * which sets WAL and full sync and lays down the schema idempotently. Reader connections are
 * opened after that and made query-only. The meta table holds two numbers: the schema number and
 * the commit version that current_version reads.
 */
#include "store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sqlite3.h>

namespace kinetrix::backend {

namespace {

// Stored in meta under 'schema'. check_existing refuses a file whose stored number is above this
// one and accepts one that is equal or lower.
constexpr int kSchemaVersion = 1;

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS docs(
  parent TEXT NOT NULL,
  id TEXT NOT NULL,
  data TEXT NOT NULL,
  created INTEGER NOT NULL,
  updated INTEGER NOT NULL,
  version INTEGER NOT NULL,
  PRIMARY KEY(parent, id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS users(
  uid TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL DEFAULT '',
  photo_url TEXT NOT NULL DEFAULT '',
  password_hash TEXT,
  email_verified INTEGER NOT NULL DEFAULT 0,
  disabled INTEGER NOT NULL DEFAULT 0,
  claims TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL,
  last_sign_in INTEGER);
CREATE TABLE IF NOT EXISTS refresh_tokens(
  hash TEXT PRIMARY KEY,
  uid TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS refresh_tokens_uid ON refresh_tokens(uid);
CREATE TABLE IF NOT EXISTS custom_tokens(
  hash TEXT PRIMARY KEY,
  uid TEXT NOT NULL,
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS blobs(
  path TEXT PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  content_type TEXT NOT NULL,
  size INTEGER NOT NULL,
  updated INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS mail(
  id INTEGER PRIMARY KEY,
  to_addr TEXT NOT NULL,
  subject TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at INTEGER NOT NULL);
)SQL";

// Every failure found while opening an existing file is worded through this, so the one line also
// says the file was not changed.
std::string describe(const std::filesystem::path& file, const std::string& problem) {
  return "the database " + file.string() + " cannot be used (" + problem + "); it was left as it is";
}

// Runs SQLite's own check on an existing file. The connection never writes:
// no checkpoint on close, no journal change.
void check_existing(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::string problem;
  if (rc == SQLITE_OK) {
    // Without this, closing the last connection to a WAL database would checkpoint, which writes
    // into the main file.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      // Only the first line that isn't "ok" is kept, since quick_check can return many lines. The
      // loop still steps through the rest so that it normally ends on SQLITE_DONE.
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const auto* line = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        if (line && std::string_view(line) != "ok" && problem.empty()) problem = line;
      }
      // A step that ends in an error instead of SQLITE_DONE counts as the problem only when
      // quick_check has not already reported one.
      if (rc != SQLITE_DONE && problem.empty()) problem = sqlite3_errmsg(db);
      sqlite3_finalize(stmt);
    } else {
      problem = sqlite3_errmsg(db);
    }
    if (problem.empty()) {
      // A new database is made whole under another name before it takes this
      // one (create() below), so a file here without our schema, an empty one
      // included, is damage or not ours.
      rc = sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key = 'schema'", -1, &stmt, nullptr);
      // Prepare fails when there is no meta table at all, and step finds no row when the table
      // exists without the 'schema' key. Both cases are reported as a file that isn't ours.
      if (rc == SQLITE_OK) {
        if (sqlite3_step(stmt) != SQLITE_ROW) {
          problem = "it holds no back-end data";
        } else if (sqlite3_column_int(stmt, 0) > kSchemaVersion) {
          problem = "it was written by a newer version of the back-end";
        }
        sqlite3_finalize(stmt);
      } else {
        problem = "it holds no back-end data";
      }
    }
  } else {
    // sqlite3_open_v2 can hand back a handle even when it fails, and that handle carries a fuller
    // message. Without a handle, only the generic text for the code is left.
    problem = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  }
  // Closed on every path before any throw. sqlite3_close treats a null handle as a no-op, so a
  // failed open is covered too.
  sqlite3_close(db);
  if (!problem.empty()) throw StartError(describe(file, problem));
}

void prepare(Db& db) {
  // WAL lets the reader connections read committed data while the writer connection is writing.
  db.exec("PRAGMA journal_mode=WAL");
  db.exec("PRAGMA synchronous=FULL");
  db.exec(kSchema);
  // INSERT OR IGNORE keeps a row that already exists, so reopening never overwrites the stored
  // schema number or puts the commit counter back to 0.
  db.exec("INSERT OR IGNORE INTO meta(key, value) VALUES('schema', " + std::to_string(kSchemaVersion) + ")");
  db.exec("INSERT OR IGNORE INTO meta(key, value) VALUES('version', 0)");
}

// Makes a new database under a temporary name and moves it into place once
// its schema is on disk: a start cut short never leaves a half-made file
// that a later start would take for an empty database.
void create(const std::filesystem::path& file) {
  auto fresh = file;
  fresh += ".new";
  std::error_code ec;
  // Clears what an earlier, cut-short create left behind, including SQLite's side files. Errors
  // are ignored because the files are usually absent.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(fresh.string() + suffix, ec);
  // Made here so that it starts private; SQLite gives its journal files the same mode.
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // O_EXCL makes the open fail if the name still exists. This throw therefore covers a leftover
  // that could not be removed as well as any other failure to create the file.
  if (fd < 0) throw StartError("cannot create the database " + file.string());
  ::close(fd);
  // A DbError from opening or preparing becomes a StartError. The ".new" file stays behind, and
  // the next create removes it.
  try {
    Db db(fresh, Db::Mode::ReadWrite);
    prepare(db);
  } catch (const DbError& e) {
    throw StartError("cannot create the database " + file.string() + ": " + e.what());
  }
  // rename swaps the name in one step, so the real name either doesn't exist or holds the full
  // schema.
  if (::rename(fresh.c_str(), file.c_str()) != 0) throw StartError("cannot create the database " + file.string());
  // Syncing the directory makes the rename itself durable. If the directory can't be opened, the
  // sync is skipped.
  const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

std::unique_ptr<Db> open_writer(const std::filesystem::path& file) {
  std::error_code ec;
  // When exists fails it sets ec and returns false, so the create path is taken.
  if (std::filesystem::exists(file, ec)) {
    check_existing(file);
  } else {
    create(file);
  }
  // prepare also runs on an existing file. Its statements use IF NOT EXISTS and OR IGNORE, so
  // existing tables and rows are kept.
  try {
    auto db = std::make_unique<Db>(file, Db::Mode::ReadWrite);
    prepare(*db);
    return db;
  } catch (const DbError& e) {
    throw StartError(describe(file, e.what()));
  }
}

std::unique_ptr<Db> open_reader(const std::filesystem::path& file) {
  // The connection is opened in ReadWrite mode, but query_only makes any statement that would
  // write fail on it.
  auto db = std::make_unique<Db>(file, Db::Mode::ReadWrite);
  db->exec("PRAGMA query_only=1");
  return db;
}

std::int64_t current_version(Db& db) {
  auto& stmt = db.cached("SELECT value FROM meta WHERE key = 'version'");
  // With no 'version' row, the result is 0.
  const std::int64_t v = stmt.step() ? stmt.integer(0) : 0;
  // Resetting lets the next call step the cached statement from the start again.
  stmt.reset();
  return v;
}

void keep_mail(Db& db, const std::string& to, const std::string& subject, const std::string& text,
               std::int64_t now_ms) {
  auto& stmt = db.cached("INSERT INTO mail(to_addr, subject, body, created_at) VALUES(?1, ?2, ?3, ?4)");
  // The values are bound to ?1 to ?4, so mail text is never spliced into SQL.
  stmt.bind(1, to).bind(2, subject).bind(3, text).bind(4, now_ms);
  stmt.run();
}

void wipe(Db& db) {
  // The six deletes form a single commit. If exec throws, the Transaction destructor rolls back
  // and no table is emptied.
  Transaction tx(db);
  db.exec(
      "DELETE FROM docs; DELETE FROM users; DELETE FROM refresh_tokens; DELETE FROM custom_tokens; "
      "DELETE FROM blobs; DELETE FROM mail;");
  tx.commit();
}

}  // namespace kinetrix::backend
