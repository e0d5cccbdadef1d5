/*
 * Tests the document layer directly against a database file, with no server in between: each test
 * commits batches of writes parsed from JSON, reads documents back, runs queries, and checks the
 * errors raised. The fixture gives every test a fresh temporary directory and writer database.
 * `run` wraps the writes as {"writes": ...} and commits them with the fixed value 5'000, which the
 * first test sees back as a server timestamp of 5 seconds. Versions count committed batches, so a
 * refused batch must leave the version unchanged.
 */
#include <gtest/gtest.h>

#include "documents.hpp"
#include "rules.hpp"
#include "store.hpp"
#include "temp_dir.hpp"

namespace kinetrix::backend {
namespace {

class Documents : public ::testing::Test {
 protected:
  // Declared before `db`, so the directory exists when the database opens and is destroyed only
  // after it.
  testing::TempDir dir;
  std::unique_ptr<Db> db = open_writer(dir.path() / "test.db");

  CommitResult run(const Json& writes, const WriteCheck& check = nullptr) {
    return commit(*db, parse_writes(Json{{"writes", writes}}), 5'000, check);
  }
  Json data(const std::string& path) { return read_doc(*db, path).data; }
  // Answers "code: message", or "none" when the batch commits; callers compare only the prefix,
  // because the message goes on past the code.
  std::string error_of(const Json& writes) {
    try {
      run(writes);
    } catch (const ApiError& e) {
      return e.code + ": " + e.what();
    }
    return "none";
  }
};

TEST_F(Documents, SetMergeUpdateDeleteAndServerTimestamps) {
  run(Json::array({{{"op", "set"}, {"path", "c/d"}, {"data", {{"a", {{"x", 1}, {"y", 2}}}, {"b", 1}}}}}));
  // A merging set merges the nested object `a` (x kept, y replaced, z added), and deleteFields
  // drops `b` in the same write.
  run(Json::array({{{"op", "set"}, {"path", "c/d"}, {"merge", true}, {"data", {{"a", {{"y", 3}, {"z", 4}}}}},
                    {"deleteFields", {"b"}}}}));
  EXPECT_EQ(data("c/d"), (Json{{"a", {{"x", 1}, {"y", 3}, {"z", 4}}}}));

  // Dotted names reach nested fields; backticks quote a segment that contains a dot, so
  // "p.`q.r`.s" builds p → "q.r" → s. "when" receives the commit time.
  run(Json::array({{{"op", "update"}, {"path", "c/d"}, {"fields", {{"a.x", 9}, {"p.`q.r`.s", true}}},
                    {"deleteFields", {"a.z"}}, {"serverTimestamps", {"when"}}}}));
  EXPECT_EQ(data("c/d"), (Json{{"a", {{"x", 9}, {"y", 3}}},
                               {"p", {{"q.r", {{"s", true}}}}},
                               {"when", {{"seconds", 5}, {"nanoseconds", 0}}}}));

  // A set without merge replaces the whole document.
  run(Json::array({{{"op", "set"}, {"path", "c/d"}, {"data", {{"only", 1}}}}}));
  EXPECT_EQ(data("c/d"), (Json{{"only", 1}}));
  const auto result = run(Json::array({{{"op", "delete"}, {"path", "c/d"}}}));
  EXPECT_FALSE(read_doc(*db, "c/d").exists);
  // The delete's change keeps the old data as `before` and has no `after`; five batches so far
  // give version 5.
  ASSERT_EQ(result.changes.size(), 1u);
  EXPECT_EQ(*result.changes[0].before, (Json{{"only", 1}}));
  EXPECT_FALSE(result.changes[0].after);
  EXPECT_EQ(result.version, 5);
  EXPECT_EQ(current_version(*db), 5);
}

TEST_F(Documents, PreconditionsRefuseTheWholeBatch) {
  run(Json::array({{{"op", "set"}, {"path", "c/a"}, {"data", {{"n", 1}, {"s", "x"}}}}}));
  struct Case {
    Json pre;
    const char* path;
    std::string error;  // "" when it passes
  };
  const Case cases[] = {
      {{{"exists", true}}, "c/a", ""},
      {{{"exists", true}}, "c/none", "not-found"},
      {{{"exists", false}}, "c/none", ""},
      {{{"exists", false}}, "c/a", "already-exists"},
      {{{"fields", {{"n", 1}}}}, "c/a", ""},
      {{{"fields", {{"n", "1"}}}}, "c/a", "failed-precondition"},
      {{{"fields", {{"n", 1}, {"s", "y"}}}}, "c/a", "failed-precondition"},
      {{{"fields", {{"n", 1}}}}, "c/none", "failed-precondition"},
  };
  for (const auto& c : cases) {
    const std::int64_t before = current_version(*db);
    // A harmless first write shows that nothing of a refused batch is kept.
    const Json writes = Json::array({{{"op", "set"}, {"path", "c/side"}, {"data", {{"v", before}}}},
                                     {{"op", "set"}, {"path", c.path}, {"merge", true}, {"data", {{"t", 1}}},
                                      {"precondition", c.pre}}});
    const std::string got = error_of(writes);
    if (c.error.empty()) {
      EXPECT_EQ(got, "none") << c.pre.dump();
      // Two writes in one accepted batch raise the version by exactly one.
      EXPECT_EQ(current_version(*db), before + 1);
    } else {
      EXPECT_EQ(got.substr(0, c.error.size()), c.error) << c.pre.dump();
      EXPECT_EQ(current_version(*db), before);
      // c/side must not hold this round's value, which shows its write was rolled back.
      EXPECT_NE(data("c/side"), (Json{{"v", before}}));
    }
  }
  // An update of a missing document is refused; 9 is the length of "not-found".
  EXPECT_EQ(error_of(Json::array({{{"op", "update"}, {"path", "c/gone"}, {"fields", {{"a", 1}}}}})).substr(0, 9),
            "not-found");
}

TEST_F(Documents, ABatchWithOneRefusedWriteWritesNothing) {
  Caller ann;
  ann.uid = "ann";
  // Adapts check_write for the caller "ann" to the WriteCheck signature. Her own two paths pass,
  // but the public path is refused, and then neither of the first two documents may exist and the
  // version stays 0.
  const auto rules = [&](const DocPath& path, const Json* before, const Json* after) {
    check_write(ann, path, before, after);
  };
  const Json writes = Json::array({{{"op", "set"}, {"path", "user-data/ann/bike-info/b1"}, {"data", {{"a", 1}}}},
                                   {{"op", "set"}, {"path", "user-data/ann/bike-data/b1"}, {"data", {{"a", 1}}}},
                                   {{"op", "set"}, {"path", "app-data/public-data/bike-info/b1"}, {"data", {{"a", 1}}}}});
  try {
    run(writes, rules);
    FAIL() << "the public write should have been refused";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.code, "permission-denied");
    EXPECT_EQ(e.status, 403);
  }
  EXPECT_FALSE(read_doc(*db, "user-data/ann/bike-info/b1").exists);
  EXPECT_FALSE(read_doc(*db, "user-data/ann/bike-data/b1").exists);
  EXPECT_EQ(current_version(*db), 0);
}

TEST_F(Documents, EqualityQueriesKeepValueTypesApart) {
  // d0 holds integer 1, d1 the string "1", and d2 the float 1.0, to show which types an equality
  // filter treats as equal.
  const Json docs[] = {
      {{"n", 1}, {"brand", "A"}, {"year", "2024"}, {"flag", true}, {"nest", {{"k", "v"}}}},
      {{"n", "1"}, {"brand", "A"}, {"year", 2024}, {"flag", 1}},
      {{"n", 1.0}, {"brand", "B"}, {"nest", {{"k", "w"}}}, {"nul", nullptr}},
  };
  Json writes = Json::array();
  for (int i = 0; i < 3; ++i) writes.push_back({{"op", "set"}, {"path", "lib/d" + std::to_string(i)}, {"data", docs[i]}});
  writes.push_back({{"op", "set"}, {"path", "other/d9"}, {"data", docs[0]}});
  run(writes);
  const auto ids = [&](const Json& where) {
    std::vector<std::string> out;
    for (const auto& s : run_query(*db, parse_query(Json{{"collection", "lib"}, {"where", where}}))) {
      out.push_back(s.path);
    }
    return out;
  };
  using V = std::vector<std::string>;
  const auto f = [](const char* field, const Json& value) { return Json{{"field", field}, {"value", value}}; };
  // Number 1 matches both the integer and the float but not the string; true and 1 stay distinct
  // in the next two lines.
  EXPECT_EQ(ids(Json::array({f("n", 1)})), (V{"lib/d0", "lib/d2"}));
  EXPECT_EQ(ids(Json::array({f("n", "1")})), (V{"lib/d1"}));
  EXPECT_EQ(ids(Json::array({f("flag", true)})), (V{"lib/d0"}));
  EXPECT_EQ(ids(Json::array({f("flag", 1)})), (V{"lib/d1"}));
  EXPECT_EQ(ids(Json::array({f("year", "2024"), f("brand", "A")})), (V{"lib/d0"}));
  // A dotted field reaches inside a nested object, and a whole object can also be compared for
  // equality.
  EXPECT_EQ(ids(Json::array({f("nest.k", "w")})), (V{"lib/d2"}));
  // An explicit null matches, while a field that is absent matches nothing, even when filtering on
  // null.
  EXPECT_EQ(ids(Json::array({f("nul", nullptr)})), (V{"lib/d2"}));
  EXPECT_EQ(ids(Json::array({f("nest", {{"k", "v"}})})), (V{"lib/d0"}));
  // No filters answers every document in "lib", but not other/d9, which is in another collection.
  EXPECT_EQ(ids(Json::array()), (V{"lib/d0", "lib/d1", "lib/d2"}));
  EXPECT_EQ(ids(Json::array({f("missing", nullptr)})), V{});

  // The same filters are checked in memory through Query::matches, without the database.
  const Query q = parse_query(Json{{"collection", "lib"}, {"where", Json::array({f("n", 1), f("brand", "B")})}});
  EXPECT_TRUE(q.matches(docs[2]));
  EXPECT_FALSE(q.matches(docs[1]));
}

TEST_F(Documents, QueriesOfEveryShapeKeepTheStatementCacheSmall) {
  Json writes = Json::array();
  for (int i = 0; i < 5; ++i) writes.push_back({{"op", "set"}, {"path", "lib/d" + std::to_string(i)}, {"data", {{"n", i}}}});
  run(writes);
  // The count taken after the fixture's own work is the baseline for the bound below.
  const std::size_t fixed = db->cached_count();
  // Every limit, and filters of many kinds and counts: what clients send must not grow the cache.
  const Json values[] = {1, "a", true, nullptr, Json::object(), Json::array(), 1.5};
  for (int i = 1; i <= 500; ++i) {
    Json where = Json::array();
    // The number of filters cycles through 0 to 6 (i % 7), and the values cycle over seven types.
    // For i = 9: two filters, with values[1] "a" and values[2] true.
    for (int k = 0; k < i % 7; ++k) where.push_back({{"field", "f" + std::to_string(k)}, {"value", values[(i / 7 + k) % 7]}});
    run_query(*db, parse_query(Json{{"collection", "lib"}, {"limit", i}, {"where", where}}));
  }
  // After 500 distinct limits and filter shapes, the cache has grown by at most
  // kMaxShapedStatements.
  EXPECT_LE(db->cached_count(), fixed + Db::kMaxShapedStatements);
  // Limits still hold.
  EXPECT_EQ(run_query(*db, parse_query(Json{{"collection", "lib"}, {"limit", 2}})).size(), 2u);
  EXPECT_EQ(run_query(*db, parse_query(Json{{"collection", "lib"}})).size(), 5u);
}

TEST_F(Documents, BadInputNamesTheField) {
  struct Case {
    Json body;
    const char* message;
  };
  const Case cases[] = {
      {Json{{"writes", Json::array()}}, "writes: is empty"},
      {Json{{"writes", "x"}}, "writes: must be an array"},
      {Json{{"writes", {{{"op", "put"}, {"path", "a/b"}}}}}, "writes[0].op: must be"},
      {Json{{"writes", {{{"op", "set"}, {"path", "a"}, {"data", Json::object()}}}}}, "writes[0].path: names a collection"},
      {Json{{"writes", {{{"op", "set"}, {"path", "a//b/c"}, {"data", Json::object()}}}}}, "writes[0].path: has an empty"},
      {Json{{"writes", {{{"op", "set"}, {"path", "a/../b"}, {"data", Json::object()}}}}}, "writes[0].path: has a segment"},
      {Json{{"writes", {{{"op", "set"}, {"path", "a/b"}, {"data", 3}}}}}, "writes[0].data: must be an object"},
      {Json{{"writes", {{{"op", "update"}, {"path", "a/b"}, {"fields", {{"a..b", 1}}}}}}}, "writes[0].fields: has an empty"},
      {Json{{"writes", {{{"op", "update"}, {"path", "a/b"}, {"fields", {{"a", 1}}}, {"deleteFields", {"a.b"}}}}}},
       "writes[0]: changes one field twice"},
      {Json{{"writes", {{{"op", "set"}, {"path", "a/b"}, {"data", Json::object()}, {"precondition", {{"exits", true}}}}}}},
       "writes[0].precondition.exits"},
  };
  for (const auto& c : cases) {
    try {
      parse_writes(c.body);
      ADD_FAILURE() << "accepted " << c.body.dump();
    } catch (const ApiError& e) {
      EXPECT_EQ(e.code, "invalid-argument");
      // Each expected message must be the start of what(), not merely occur somewhere within it.
      EXPECT_EQ(std::string(e.what()).find(c.message), 0u) << e.what();
    }
  }
  // parse_query refuses a field path containing a quote; parse_json refuses 200 levels of nested
  // arrays and malformed JSON.
  EXPECT_THROW(parse_query(Json{{"collection", "a"}, {"where", {{{"field", "a.\"b"}, {"value", 1}}}}}), ApiError);
  EXPECT_THROW(parse_json(std::string(200, '[') + std::string(200, ']')), ApiError);
  EXPECT_THROW(parse_json("{\"a\": }"), ApiError);
}

}  // namespace
}  // namespace kinetrix::backend
