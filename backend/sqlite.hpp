// A thin RAII layer over SQLite: one connection, prepared statements with
// bound parameters (outside text never becomes SQL), and transactions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace kinetrix::backend {

struct DbError : std::runtime_error {
  int code;
  DbError(int code_, const std::string& message) : std::runtime_error(message), code(code_) {}
};

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql);
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, std::int64_t value);
  Stmt& bind(int index, double value);
  Stmt& bind_blob(int index, std::string_view bytes);
  Stmt& bind_null(int index);

  bool step();  // true while a row is there
  void run();   // steps to the end
  void reset();

  std::int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::string_view text_view(int column) const;  // valid until the next step
  bool is_null(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Db {
 public:
  enum class Mode { ReadWrite, ReadOnly };
  Db(const std::filesystem::path& file, Mode mode);
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  void exec(std::string_view sql);
  Stmt prepare(std::string_view sql) { return Stmt(handle_, sql); }
  // A statement kept for the connection's life, prepared once: for texts
  // written in the code.
  Stmt& cached(std::string_view sql);
  // A statement whose text is put together from a request (a query's shape):
  // kept among the kMaxShapedStatements used last, so the cache never grows
  // with what clients send. Valid until that many other such texts are asked for.
  Stmt& cached_shape(std::string_view sql);
  static constexpr std::size_t kMaxShapedStatements = 32;
  std::size_t cached_count() const;
  std::int64_t changes() const;
  sqlite3* handle() { return handle_; }

 private:
  sqlite3* handle_ = nullptr;
  struct Cache;
  Cache* cache_;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when left without commit().
class Transaction {
 public:
  explicit Transaction(Db& db, bool write = true);
  ~Transaction();
  void commit();

 private:
  Db& db_;
  bool open_ = true;
};

}  // namespace kinetrix::backend
