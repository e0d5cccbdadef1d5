/*
 * Wraps SQLite for the back-end and turns every failed call into a DbError. Stmt owns one prepared
 * statement with chained binds, row stepping and column reads. Db opens a connection, registers
 * kx_contains and keeps two statement caches: an unbounded map keyed by SQL text and a short
 * most-recently-used list for shaped statements. Cached statements are reset before they are
 * handed out. Transaction begins when constructed and rolls back when destroyed unless commit()
 * ran.
 */
#include "sqlite.hpp"

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <memory>

#include <sqlite3.h>

namespace kinetrix::backend {

namespace {

// kx_contains(text, needle): whether the bytes of `needle` occur in `text`
// (a fast substring test; SQLite's instr() counts characters as it goes).
void contains_function(sqlite3_context* context, int, sqlite3_value** args) {
  // The blob is fetched before its size, as SQLite requires, so the byte count matches the
  // pointer.
  const void* hay = sqlite3_value_blob(args[0]);
  const int hay_size = sqlite3_value_bytes(args[0]);
  const void* needle = sqlite3_value_blob(args[1]);
  const int needle_size = sqlite3_value_bytes(args[1]);
  // A zero-length or NULL value gives a null pointer, so the answer rests on the needle alone:
  // needle "" gives 1, and text "" with needle "a" gives 0.
  if (!hay || !needle) {
    sqlite3_result_int(context, needle_size == 0);
    return;
  }
  sqlite3_result_int(context, memmem(hay, static_cast<std::size_t>(hay_size), needle,
                                     static_cast<std::size_t>(needle_size)) != nullptr);
}

// Prefers the connection's own message and falls back to the code's generic text when there is no
// connection.
[[noreturn]] void fail(sqlite3* db, int rc) {
  throw DbError(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

}  // namespace

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  // The persistent flag fits statements kept for reuse in the caches.
  const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_,
                                    nullptr);
  if (rc != SQLITE_OK) fail(db, rc);
}

// The moved-from object keeps a null statement, and finalizing a null statement does nothing.
Stmt::Stmt(Stmt&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

Stmt& Stmt::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end before step().
  const int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

Stmt& Stmt::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

Stmt& Stmt::bind(int index, double value) {
  const int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

Stmt& Stmt::bind_blob(int index, std::string_view bytes) {
  const int rc = sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

Stmt& Stmt::bind_null(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

bool Stmt::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // fail() never returns, so every path out of this function is covered.
  fail(db_, rc);
}

void Stmt::run() {
  while (step()) {
  }
  // Reset clears the row state and bindings so the statement is ready for reuse.
  reset();
}

void Stmt::reset() {
  sqlite3_reset(stmt_);
  // Clearing sets every parameter back to NULL, so no value is carried into the next use.
  sqlite3_clear_bindings(stmt_);
}

std::int64_t Stmt::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Stmt::real(int column) const { return sqlite3_column_double(stmt_, column); }
bool Stmt::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string_view Stmt::text_view(int column) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // A NULL column gives an empty view. The view lasts only until the next step, reset or finalize.
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string_view();
}

std::string Stmt::text(int column) const { return std::string(text_view(column)); }

struct Db::Cache {
  std::map<std::string, std::unique_ptr<Stmt>, std::less<>> statements;
  // Shaped statements, the most recently used first.
  std::list<std::pair<std::string, std::unique_ptr<Stmt>>> shaped;
};

Db::Db(const std::filesystem::path& file, Mode mode) : cache_(new Cache) {
  // NOMUTEX leaves serialising to the caller. EXRESCODE puts extended result codes into DbError.
  const int flags = (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(file.c_str(), &handle_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // Open can allocate a handle even when it fails. The destructor will not run after a throw, so
    // the handle and cache are freed here.
    std::string message = handle_ ? sqlite3_errmsg(handle_) : sqlite3_errstr(rc);
    sqlite3_close(handle_);
    delete cache_;
    throw DbError(rc, message);
  }
  // Waits up to ten seconds on another connection's lock before a call fails as busy.
  sqlite3_busy_timeout(handle_, 10'000);
  sqlite3_create_function_v2(handle_, "kx_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                             nullptr, contains_function, nullptr, nullptr, nullptr);
}

Db::~Db() {
  // All statements are finalized before the close, since closing with live statements fails.
  delete cache_;  // statements first
  sqlite3_close(handle_);
}

void Db::exec(std::string_view sql) {
  char* error = nullptr;
  const std::string text(sql);
  const int rc = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw DbError(rc, message);
  }
}

Stmt& Db::cached(std::string_view sql) {
  // std::less<> lets the string_view find its entry without building a string.
  auto it = cache_->statements.find(sql);
  if (it == cache_->statements.end()) {
    it = cache_->statements.emplace(std::string(sql), std::make_unique<Stmt>(handle_, sql)).first;
  }
  it->second->reset();
  return *it->second;
}

Stmt& Db::cached_shape(std::string_view sql) {
  auto& list = cache_->shaped;
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.first == sql; });
  if (it != list.end()) {
    list.splice(list.begin(), list, it);
  } else {
    list.emplace_front(std::string(sql), std::make_unique<Stmt>(handle_, sql));
    // The least recently used statement at the back is dropped and finalized.
    if (list.size() > kMaxShapedStatements) list.pop_back();
  }
  list.front().second->reset();
  return *list.front().second;
}

std::size_t Db::cached_count() const { return cache_->statements.size() + cache_->shaped.size(); }

std::int64_t Db::changes() const { return sqlite3_changes64(handle_); }

// IMMEDIATE takes the write lock at the start, so a writer waits there and cannot fail when a read
// would later be upgraded.
Transaction::Transaction(Db& db, bool write) : db_(db) { db_.exec(write ? "BEGIN IMMEDIATE" : "BEGIN"); }

Transaction::~Transaction() {
  if (open_) {
    try {
      db_.exec("ROLLBACK");
    } catch (...) {
      // the transaction is gone already (the connection rolled it back)
    }
  }
}

void Transaction::commit() {
  db_.exec("COMMIT");
  // If COMMIT throws, open_ stays true, so the destructor still attempts a rollback.
  open_ = false;
}

}  // namespace kinetrix::backend
