// The database file of a data folder: opening it (a damaged file stops the
// start and is left as it is), the schema, and the commit counter.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "sqlite.hpp"

namespace kinetrix::backend {

// A start that cannot go on; `what()` is the one line to show.
struct StartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kDatabaseFile = "kinetrix.db";

// Checks an existing database file without changing it, then opens the
// writing connection: WAL, synchronous FULL, the schema in place.
std::unique_ptr<Db> open_writer(const std::filesystem::path& file);
// A reading connection of the same file (the writer must have opened it first).
std::unique_ptr<Db> open_reader(const std::filesystem::path& file);

// The number of the last commit (0 for a new database).
std::int64_t current_version(Db& db);

// Puts a mail into the outbox (the mail table), the one place mail is kept.
void keep_mail(Db& db, const std::string& to, const std::string& subject, const std::string& text,
               std::int64_t now_ms);

// Empties every table (test control).
void wipe(Db& db);

}  // namespace kinetrix::backend
