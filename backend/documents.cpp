/*
 * Keeps JSON documents in a docs table keyed by (parent, id), and reads, queries and commits them.
 * parse_query and parse_writes validate request JSON into Query and Write values, naming bad input
 * by its position in the JSON. run_query builds SQL whose text depends on the kinds of the filter
 * values. commit replays a batch per path in memory, running preconditions and the hooks. It then
 * stores each path's final state under one new version. read_doc and run_query share
 * row_to_snapshot, so both select the same five columns in the same order.
 */
#include "documents.hpp"

#include <map>

#include "store.hpp"

namespace kinetrix::backend {

// The id is the text after the last slash, or the whole path if there is none. data and both times
// are null for a missing document, while version is always emitted.
Json DocSnapshot::to_json() const {
  const auto slash = path.rfind('/');
  Json out{{"path", path},
           {"id", path.substr(slash == std::string::npos ? 0 : slash + 1)},
           {"exists", exists},
           {"data", exists ? data : Json(nullptr)},
           {"createTime", exists ? Json(create_time) : Json(nullptr)},
           {"updateTime", exists ? Json(update_time) : Json(nullptr)},
           {"version", version}};
  return out;
}

namespace {

// Expects the columns full path, data, created, updated, version, and throws if the stored data is
// not JSON.
DocSnapshot row_to_snapshot(const Stmt& row) {
  DocSnapshot s;
  s.path = row.text(0);
  s.exists = true;
  auto data = read_json(row.text_view(1));
  if (!data) throw std::runtime_error("the stored document " + s.path + " is not readable JSON");
  s.data = std::move(*data);
  s.create_time = row.integer(2);
  s.update_time = row.integer(3);
  s.version = row.integer(4);
  return s;
}

}  // namespace

// Splits at the last slash into parent and id. A missing document yields only its path with exists
// false. reset() frees the cached statement for its next use.
DocSnapshot read_doc(Db& db, const std::string& path) {
  const auto slash = path.rfind('/');
  auto& stmt = db.cached("SELECT parent || '/' || id, data, created, updated, version FROM docs "
                         "WHERE parent = ?1 AND id = ?2");
  stmt.bind(1, std::string_view(path).substr(0, slash)).bind(2, std::string_view(path).substr(slash + 1));
  DocSnapshot s;
  if (stmt.step()) {
    s = row_to_snapshot(stmt);
  } else {
    s.path = path;
  }
  stmt.reset();
  return s;
}

// ---- queries -----------------------------------------------------------------

std::string Query::key() const {
  // Holds the collection, the limit, and each filter's JSON path with its value. The same filters
  // in another order give a different key.
  Json k = Json::array({collection.text, limit});
  for (const auto& f : filters) k.push_back(Json::array({f.json_path, f.value}));
  return k.dump();
}

// Every filter must hold, and a missing field never matches, even for a null filter value.
bool Query::matches(const Json& data) const {
  for (const auto& f : filters) {
    const Json* v = find_field(data, f.field);
    if (!v || *v != f.value) return false;
  }
  return true;
}

// "where" and "limit" are optional. Each filter needs a string field and a value, and errors name
// the item, e.g. where[2].field.
Query parse_query(const Json& body) {
  Query q;
  q.collection = parse_collection_path(require_string(body, "collection"));
  if (body.contains("where")) {
    const Json& where = require(body, "where", Json::value_t::array, "an array");
    if (where.size() > kMaxQueryFilters) throw invalid_argument("where", "has more than 16 filters");
    for (std::size_t i = 0; i < where.size(); ++i) {
      const std::string name = "where[" + std::to_string(i) + "]";
      const Json& item = where[i];
      if (!item.is_object()) throw invalid_argument(name, "must be an object {field, value}");
      if (!item.contains("field") || !item["field"].is_string()) {
        throw invalid_argument(name + ".field", "must be a string");
      }
      if (!item.contains("value")) throw invalid_argument(name + ".value", "is missing");
      Filter f;
      f.field_text = item["field"].get<std::string>();
      f.field = parse_field_path(f.field_text, name + ".field");
      f.json_path = sqlite_json_path(f.field, name + ".field");
      f.value = item["value"];
      q.filters.push_back(std::move(f));
    }
  }
  if (body.contains("limit")) {
    const Json& limit = body["limit"];
    // Values such as 0, 2.5 or "10" are rejected.
    if (!limit.is_number_integer() || limit.get<std::int64_t>() < 1) {
      throw invalid_argument("limit", "must be a whole number of at least 1");
    }
    q.limit = limit.get<std::int64_t>();
  }
  return q;
}

std::vector<DocSnapshot> run_query(Db& db, const Query& query) {
  // The statement's text depends only on the kinds of the filter values, so
  // a few texts serve every query; paths and values are bound.
  // Documents are kept in the order (collection, id): one collection is one
  // contiguous range of the table.
  std::string sql = "SELECT parent || '/' || id, data, created, updated, version FROM docs WHERE parent = ?1";
  // ?1 is the collection, so numbering starts at 2. Each filter takes one to three placeholders in
  // turn.
  int next = 2;
  struct Binding {
    int index;
    const Json* value;  // a scalar bound as itself, or
    std::string text;   // a text bound as given
  };
  std::vector<Binding> bindings;
  // A stored document is JSON text written the same way as a value's own
  // text, so a text value that is not in a document's text cannot match it:
  // a cheap substring test runs before any JSON is parsed.
  std::string prefilter;
  // Kept apart so that every substring prefilter comes before the typed conditions in the SQL
  // text.
  std::string typed;
  for (const auto& f : query.filters) {
    const Json& v = f.value;
    // Only these kinds have dumped text that can be searched for in the stored text.
    if (v.is_string() || v.is_object() || v.is_array()) {
      const int i = next++;
      prefilter += " AND kx_contains(data, ?" + std::to_string(i) + ")";
      bindings.push_back({i, nullptr, v.dump()});
    }
    // One bound path serves both json_type and json_extract.
    const int p = next++;
    bindings.push_back({p, nullptr, f.json_path});
    const std::string type_of = "json_type(data, ?" + std::to_string(p) + ")";
    const std::string value_of = "json_extract(data, ?" + std::to_string(p) + ")";
    // For "A" this gives json_type = 'text' AND json_extract = ?n. The type test keeps a string
    // filter off numbers, and a number filter accepts integer or real.
    if (v.is_string() || v.is_number()) {
      const int i = next++;
      typed += " AND " + type_of + (v.is_string() ? " = 'text'" : " IN ('integer', 'real')") + " AND " + value_of +
               " = ?" + std::to_string(i);
      bindings.push_back({i, &v, {}});
    } else if (v.is_boolean()) {
      // json_type tells true, false and null apart, so these need no value binding.
      typed += " AND " + type_of + (v.get<bool>() ? " = 'true'" : " = 'false'");
    } else if (v.is_null()) {
      typed += " AND " + type_of + " = 'null'";
    } else {
      // Objects and arrays are compared as the filter's dumped text against what json_extract
      // returns.
      const int i = next++;
      typed += " AND " + type_of + (v.is_object() ? " = 'object'" : " = 'array'") + " AND " + value_of + " = ?" +
               std::to_string(i);
      bindings.push_back({i, nullptr, v.dump()});
    }
  }
  sql += prefilter + typed;
  // The limit is bound too (-1: none), so it does not make texts of its own.
  const int limit_index = next++;
  // Within one parent, rows come back in id order.
  sql += " ORDER BY id LIMIT ?" + std::to_string(limit_index);

  auto& stmt = db.cached_shape(sql);
  stmt.bind(1, query.collection.text);
  // A limit of 0 or below binds -1, which SQLite reads as no limit.
  stmt.bind(limit_index, query.limit > 0 ? query.limit : std::int64_t{-1});
  for (const auto& b : bindings) {
    if (!b.value) {
      stmt.bind(b.index, b.text);
    } else if (b.value->is_string()) {
      stmt.bind(b.index, b.value->get_ref<const std::string&>());
    } else if (b.value->is_number_integer() && !b.value->is_number_unsigned()) {
      stmt.bind(b.index, b.value->get<std::int64_t>());
    } else if (b.value->is_number_unsigned() &&
               b.value->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      stmt.bind(b.index, static_cast<std::int64_t>(b.value->get<std::uint64_t>()));
    } else {
      stmt.bind(b.index, b.value->get<double>());
    }
  }
  std::vector<DocSnapshot> out;
  while (stmt.step()) out.push_back(row_to_snapshot(stmt));
  stmt.reset();
  return out;
}

// ---- writes --------------------------------------------------------------------

namespace {

// An absent key gives an empty list. Errors name the item, e.g. writes[3].deleteFields[1].
std::vector<FieldPath> field_list(const Json& w, std::string_view key, const std::string& name) {
  std::vector<FieldPath> out;
  if (!w.contains(key)) return out;
  const Json& list = w[std::string(key)];
  const std::string field = name + "." + std::string(key);
  if (!list.is_array()) throw invalid_argument(field, "must be an array of field paths");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string item = field + "[" + std::to_string(i) + "]";
    if (!list[i].is_string()) throw invalid_argument(item, "must be a string");
    out.push_back(parse_field_path(list[i].get<std::string>(), item));
  }
  return out;
}

// Unknown keys are rejected. An unset exists means no existence check, and each "fields" entry
// pairs a parsed path with the value it must equal.
Precondition parse_precondition(const Json& w, const std::string& name) {
  Precondition p;
  if (!w.contains("precondition")) return p;
  const Json& pre = w["precondition"];
  const std::string field = name + ".precondition";
  if (!pre.is_object()) throw invalid_argument(field, "must be an object");
  for (const auto& [key, value] : pre.items()) {
    if (key == "exists") {
      if (!value.is_boolean()) throw invalid_argument(field + ".exists", "must be true or false");
      p.exists = value.get<bool>();
    } else if (key == "fields") {
      if (!value.is_object()) throw invalid_argument(field + ".fields", "must be an object of field path → value");
      for (const auto& [path, expected] : value.items()) {
        p.fields.emplace_back(parse_field_path(path, field + ".fields"), expected);
      }
    } else {
      throw invalid_argument(field + "." + key, "is not a precondition (exists, fields)");
    }
  }
  return p;
}

// No field may be named twice, or inside another named field.
void check_disjoint(const std::vector<const FieldPath*>& paths, const std::string& name) {
  // Compares each pair once, so n paths cost n(n-1)/2 overlap tests.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    for (std::size_t j = i + 1; j < paths.size(); ++j) {
      if (overlaps(*paths[i], *paths[j])) throw invalid_argument(name, "changes one field twice");
    }
  }
}

// Every write needs a string op and path. A set needs object data and allows deleteFields only
// with merge. An update must change at least one field, and a delete takes no field changes. The
// fields, deleteFields and serverTimestamps paths are then checked to be disjoint; keys inside set
// data are not.
Write parse_write(const Json& w, const std::string& name) {
  if (!w.is_object()) throw invalid_argument(name, "must be an object");
  Write out;
  if (!w.contains("op") || !w["op"].is_string()) throw invalid_argument(name + ".op", "must be a string");
  const std::string op = w["op"].get<std::string>();
  if (!w.contains("path") || !w["path"].is_string()) throw invalid_argument(name + ".path", "must be a string");
  out.path = parse_doc_path(w["path"].get<std::string>(), name + ".path");
  out.precondition = parse_precondition(w, name);
  out.server_timestamps = field_list(w, "serverTimestamps", name);
  out.delete_fields = field_list(w, "deleteFields", name);
  if (op == "set") {
    out.kind = Write::Kind::Set;
    if (!w.contains("data") || !w["data"].is_object()) throw invalid_argument(name + ".data", "must be an object");
    out.data = w["data"];
    if (w.contains("merge")) {
      if (!w["merge"].is_boolean()) throw invalid_argument(name + ".merge", "must be true or false");
      out.merge = w["merge"].get<bool>();
    }
    if (!out.merge && !out.delete_fields.empty()) {
      throw invalid_argument(name + ".deleteFields", "needs merge: a plain set replaces the whole document");
    }
  } else if (op == "update") {
    out.kind = Write::Kind::Update;
    if (w.contains("fields")) {
      if (!w["fields"].is_object()) throw invalid_argument(name + ".fields", "must be an object");
      for (const auto& [path, value] : w["fields"].items()) {
        out.fields.emplace_back(parse_field_path(path, name + ".fields"), value);
      }
    }
    if (out.fields.empty() && out.delete_fields.empty() && out.server_timestamps.empty()) {
      throw invalid_argument(name, "an update changes no field");
    }
  } else if (op == "delete") {
    out.kind = Write::Kind::Delete;
    if (!out.delete_fields.empty() || !out.server_timestamps.empty()) {
      throw invalid_argument(name, "a delete takes no field changes");
    }
  } else {
    throw invalid_argument(name + ".op", "must be \"set\", \"update\" or \"delete\"");
  }
  std::vector<const FieldPath*> named;
  for (const auto& [p, v] : out.fields) named.push_back(&p);
  for (const auto& p : out.delete_fields) named.push_back(&p);
  for (const auto& p : out.server_timestamps) named.push_back(&p);
  check_disjoint(named, name);
  return out;
}

// Merges recursively only where both sides hold objects; anything else, arrays and null included,
// replaces the target value. For example, {a:{x:1,y:2}} patched with {a:{y:3}} gives
// {a:{x:1,y:3}}.
void merge_into(Json& target, const Json& patch) {
  for (const auto& [key, value] : patch.items()) {
    auto it = target.find(key);
    if (it != target.end() && it->is_object() && value.is_object()) {
      merge_into(*it, value);
    } else {
      target[key] = value;
    }
  }
}

// Existence is checked first (404 or 409 already-exists). Field comparisons follow and need a
// document; a missing or unequal field fails with 409.
void check_precondition(const Precondition& p, const std::optional<Json>& current, const std::string& path) {
  if (p.exists && *p.exists && !current) throw ApiError(404, "not-found", "No document at " + path + ".");
  if (p.exists && !*p.exists && current) throw ApiError(409, "already-exists", "A document exists at " + path + ".");
  if (p.fields.empty()) return;
  if (!current) throw ApiError(409, "failed-precondition", "No document at " + path + " to compare fields with.");
  for (const auto& [field, expected] : p.fields) {
    const Json* actual = find_field(*current, field);
    if (!actual || *actual != expected) {
      throw ApiError(409, "failed-precondition", "A field of " + path + " does not hold the expected value.");
    }
  }
}

// Delete returns at once and skips the field lists. A merge set on a missing document starts from
// an empty object, and an update needs a document. deleteFields run before serverTimestamps.
std::optional<Json> apply(const Write& w, const std::optional<Json>& current, std::int64_t now_ms) {
  std::optional<Json> next;
  switch (w.kind) {
    case Write::Kind::Delete:
      return std::nullopt;
    case Write::Kind::Set:
      if (w.merge) {
        next = current ? *current : Json::object();
        merge_into(*next, w.data);
      } else {
        next = w.data;
      }
      break;
    case Write::Kind::Update:
      if (!current) throw ApiError(404, "not-found", "No document at " + w.path.text + " to update.");
      next = *current;
      for (const auto& [field, value] : w.fields) set_field(*next, field, value);
      break;
  }
  for (const auto& field : w.delete_fields) erase_field(*next, field);
  for (const auto& field : w.server_timestamps) set_field(*next, field, timestamp_value(now_ms));
  return next;
}

}  // namespace

// The batch must be non-empty and within kMaxWritesPerCommit. Each write is named by its index,
// e.g. writes[4].op.
std::vector<Write> parse_writes(const Json& body) {
  const Json& list = require(body, "writes", Json::value_t::array, "an array");
  if (list.empty()) throw invalid_argument("writes", "is empty");
  if (list.size() > kMaxWritesPerCommit) throw invalid_argument("writes", "has more than 500 writes");
  std::vector<Write> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) out.push_back(parse_write(list[i], "writes[" + std::to_string(i) + "]"));
  return out;
}

Json timestamp_value(std::int64_t ms) {
  // C++ division truncates toward zero, so a negative remainder is floored. For example, -1500 ms
  // gives seconds -1 and rest -500, which becomes {seconds: -2, nanoseconds: 500000000}.
  std::int64_t seconds = ms / 1000;
  std::int64_t rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  return Json{{"seconds", seconds}, {"nanoseconds", rest * 1'000'000}};
}

Json CommitResult::to_json() const {
  Json writes = Json::array();
  for (const auto& c : changes) {
    // Each change reports the commit time as its updateTime; exists is false for a delete.
    writes.push_back({{"path", c.path}, {"exists", c.after.has_value()}, {"updateTime", time}});
  }
  return Json{{"version", version}, {"commitTime", time}, {"writes", std::move(writes)}};
}

CommitResult commit(Db& db, const std::vector<Write>& writes, std::int64_t now_ms, const WriteCheck& check,
                    bool own_transaction, const BatchCheck& batch_check) {
  struct State {
    std::optional<Json> original;
    std::optional<Json> current;
    std::int64_t created = 0;
  };
  std::optional<Transaction> tx;
  // With own_transaction false the writes join whatever transaction the caller holds, and nothing
  // here commits it.
  if (own_transaction) tx.emplace(db);
  std::map<std::string, State> states;
  std::vector<std::string> order;
  // Only the first write to a path reads the stored row. Later writes build on the in-memory
  // state, so a set followed by an update in one batch sees the set's data.
  for (const auto& w : writes) {
    auto it = states.find(w.path.text);
    if (it == states.end()) {
      const DocSnapshot s = read_doc(db, w.path.text);
      State st;
      if (s.exists) st.original = st.current = s.data;
      st.created = s.exists ? s.create_time : now_ms;
      it = states.emplace(w.path.text, std::move(st)).first;
      order.push_back(w.path.text);
    }
    State& st = it->second;
    check_precondition(w.precondition, st.current, w.path.text);
    std::optional<Json> next = apply(w, st.current, now_ms);
    // The hook sees each write's step in turn, through pointers valid only during the call. A
    // throw stops the batch before anything is written.
    if (check) check(w.path, st.current ? &*st.current : nullptr, next ? &*next : nullptr);
    // A document created again after a delete in the same batch takes now_ms as its created time.
    if (!st.current && next) st.created = now_ms;
    st.current = std::move(next);
  }

  CommitResult result;
  // The whole batch shares one version, the stored version plus one.
  result.version = current_version(db) + 1;
  result.time = now_ms;
  std::vector<std::int64_t> created;
  for (const auto& path : order) {
    State& st = states[path];
    created.push_back(st.created);
    // Each Change holds only the stored state and the final state. batch_check therefore never
    // sees intermediate states, which is what check_bike_locks relies on.
    result.changes.push_back(Change{path, std::move(st.original), std::move(st.current)});
  }
  // Runs before any row is written, so a throw here leaves the table untouched.
  if (batch_check) batch_check(result.changes);

  auto& put = db.cached(
      "INSERT INTO docs(parent, id, data, created, updated, version) VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(parent, id) DO UPDATE SET data = excluded.data, created = excluded.created, "
      "updated = excluded.updated, version = excluded.version");
  for (std::size_t i = 0; i < result.changes.size(); ++i) {
    const Change& change = result.changes[i];
    const std::string_view path = change.path;
    const auto slash = path.rfind('/');
    // An upsert: created keeps the tracked value, while updated and version take this commit's
    // values.
    if (change.after) {
      const std::string text = change.after->dump();
      // A throw here comes after earlier documents were written but before tx->commit.
      if (text.size() > kMaxDocumentBytes) {
        throw invalid_argument(change.path, "the document would be larger than 1 MiB");
      }
      put.reset();
      put.bind(1, path.substr(0, slash)).bind(2, path.substr(slash + 1)).bind(3, text).bind(4, created[i]);
      put.bind(5, now_ms).bind(6, result.version);
      put.run();
    } else if (change.before) {
      auto& del = db.cached("DELETE FROM docs WHERE parent = ?1 AND id = ?2");
      del.bind(1, path.substr(0, slash)).bind(2, path.substr(slash + 1));
      del.run();
    }
  }
  // The meta version is set to this commit's version so the next commit numbers from it.
  auto& bump = db.cached("UPDATE meta SET value = ?1 WHERE key = 'version'");
  bump.bind(1, result.version);
  bump.run();
  if (tx) tx->commit();
  return result;
}


// Builds a set write with no precondition and no field lists, for paths known in code.
Write set_doc(const std::string& path, Json data, bool merge) {
  Write w;
  w.kind = Write::Kind::Set;
  w.path = parse_doc_path(path);
  w.data = std::move(data);
  w.merge = merge;
  return w;
}

}  // namespace kinetrix::backend
