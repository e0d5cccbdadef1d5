// Documents: JSON objects under slash paths, read one at a time, found by
// equality queries over one collection, and changed by atomic batches of
// writes (set, merge, field-path update, field delete, delete, server
// timestamps) with preconditions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "paths.hpp"
#include "sqlite.hpp"
#include "util.hpp"

namespace kinetrix::backend {

inline constexpr std::size_t kMaxWritesPerCommit = 500;
inline constexpr std::size_t kMaxDocumentBytes = 1024 * 1024;
inline constexpr std::size_t kMaxQueryFilters = 16;

struct DocSnapshot {
  std::string path;
  bool exists = false;
  Json data;  // an object when the document exists
  std::int64_t create_time = 0;
  std::int64_t update_time = 0;
  std::int64_t version = 0;  // the commit that last wrote it

  // {path, id, exists, data, createTime, updateTime, version}
  Json to_json() const;
};

DocSnapshot read_doc(Db& db, const std::string& path);

struct Filter {
  std::string field_text;  // as the client wrote it
  FieldPath field;
  std::string json_path;   // the same in SQLite's syntax
  Json value;
};

struct Query {
  CollectionPath collection;
  std::vector<Filter> filters;
  std::int64_t limit = 0;  // 0: no limit

  // A text that is equal for equal queries.
  std::string key() const;
  // True when the document's data meets every filter (values compared by
  // type: 1 is not "1", true is not 1).
  bool matches(const Json& data) const;
};

// {collection, where: [{field, value}], limit?}
Query parse_query(const Json& body);
std::vector<DocSnapshot> run_query(Db& db, const Query& query);

struct Precondition {
  std::optional<bool> exists;
  std::vector<std::pair<FieldPath, Json>> fields;  // each must equal, on an existing document
};

struct Write {
  enum class Kind { Set, Update, Delete };
  Kind kind = Kind::Set;
  DocPath path;
  bool merge = false;
  Json data;                                        // set: the object
  std::vector<std::pair<FieldPath, Json>> fields;   // update: path → value
  std::vector<FieldPath> delete_fields;             // merge and update
  std::vector<FieldPath> server_timestamps;
  Precondition precondition;
};

// {writes: [{op: "set" | "update" | "delete", path, data?, merge?, fields?,
//   deleteFields?, serverTimestamps?, precondition?: {exists?, fields?}}]}
std::vector<Write> parse_writes(const Json& body);

// A set of the whole document at `path` (a merge with `merge`).
Write set_doc(const std::string& path, Json data, bool merge = false);

struct Change {
  std::string path;
  std::optional<Json> before;  // the data before the commit, when it existed
  std::optional<Json> after;   // the data after it, when it exists
};

struct CommitResult {
  std::int64_t version = 0;
  std::int64_t time = 0;
  std::vector<Change> changes;  // one per document, in first-written order
  Json to_json() const;         // {version, commitTime, writes: [{path, exists, updateTime}]}
};

// Asked for every write before it is applied, with the document as it stands
// in the batch so far and as it would become (nullptr when missing or
// deleted); throws ApiError to refuse the whole batch.
using WriteCheck = std::function<void(const DocPath& path, const Json* before, const Json* after)>;

// Asked once every write is applied, before anything is stored: each document
// the batch writes, as it stood before the batch and as the batch leaves it
// (the database still holds the state before the batch); throws ApiError to
// refuse the whole batch.
using BatchCheck = std::function<void(const std::vector<Change>& changes)>;

// Applies the writes in order in one transaction: all or nothing. Throws
// ApiError (not-found, already-exists, failed-precondition, invalid-argument,
// or whatever a check throws). With `own_transaction` false the caller
// holds the transaction.
CommitResult commit(Db& db, const std::vector<Write>& writes, std::int64_t now_ms, const WriteCheck& check,
                    bool own_transaction = true, const BatchCheck& batch_check = nullptr);

// The value a server timestamp field takes: {seconds, nanoseconds}.
Json timestamp_value(std::int64_t ms);

}  // namespace kinetrix::backend
