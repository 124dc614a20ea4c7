// The SQLite build inside the program, seen through the database commands:
// its version and options, the features those options give, and the page's
// SQL kept away from the program's memory.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/db/db_fixture.h"

namespace vendoria::db {
namespace {

using SqliteBuildTest = DbFixture;

const char kNull[] = "ok null";

TEST_F(SqliteBuildTest, VersionAndCompileOptions) {
  ASSERT_EQ(Open("pos.db"), kNull);
  const std::string version = First("pos.db", "SELECT sqlite_version() AS v");
  EXPECT_TRUE(version.starts_with(R"(ok {"v":"3.54.)")) << version;

  Json options_reply = Json::parse(All("pos.db", "PRAGMA compile_options").substr(3));
  std::set<std::string> options;
  for (const Json& row : options_reply) options.insert(row["compile_options"].get<std::string>());
  for (const char* wanted :
       {"THREADSAFE=1", "ENABLE_FTS3", "ENABLE_FTS5", "ENABLE_RTREE", "ENABLE_DBSTAT_VTAB", "ENABLE_STAT4", "SOUNDEX",
        "USE_URI", "DEFAULT_FOREIGN_KEYS", "DEFAULT_RECURSIVE_TRIGGERS", "DEFAULT_SYNCHRONOUS=2"}) {
    EXPECT_TRUE(options.count(wanted)) << wanted;
  }
  for (const char* unwanted : {"ENABLE_FTS3_TOKENIZER", "ENABLE_LOAD_EXTENSION", "OMIT_JSON", "ENABLE_FTS4",
                               "ENABLE_MATH_FUNCTIONS", "ENABLE_GEOPOLY", "ENABLE_COLUMN_METADATA"}) {
    EXPECT_FALSE(options.count(unwanted)) << unwanted;
  }
}

TEST_F(SqliteBuildTest, FeaturesOfTheOptionsAnswer) {
  ASSERT_EQ(Open("f.db"), kNull);
  ASSERT_EQ(Exec("f.db",
                 "CREATE TABLE item(id INTEGER PRIMARY KEY, label TEXT, kind INTEGER);"
                 "CREATE INDEX item_kind ON item(kind);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)"
                 "  INSERT INTO item(label, kind) SELECT 'item ' || i, i % 5 FROM n;"
                 "ANALYZE;"
                 "CREATE VIRTUAL TABLE doc3 USING fts3(body);"
                 "INSERT INTO doc3 VALUES ('café crème'), ('pain au chocolat');"
                 "CREATE VIRTUAL TABLE doc5 USING fts5(body);"
                 "INSERT INTO doc5 VALUES ('café crème'), ('pain au chocolat');"
                 "CREATE VIRTUAL TABLE box USING rtree(id, x0, x1, y0, y1);"
                 "INSERT INTO box VALUES (1, 0, 10, 0, 10), (2, 20, 30, 20, 30);"),
            kNull);
  struct Case {
    const char* sql;
    const char* expected;
  } cases[] = {
      // STAT4 keeps samples of the index, not only the row counts of stat1.
      {"SELECT count(*) > 0 AS n FROM sqlite_stat4 WHERE idx = 'item_kind'", R"({"n":1})"},
      {"SELECT soundex('Robert') AS s", R"({"s":"R163"})"},
      {"SELECT body FROM doc3 WHERE doc3 MATCH 'chocolat'", R"({"body":"pain au chocolat"})"},
      {"SELECT body FROM doc5 WHERE doc5 MATCH 'crème'", R"({"body":"café crème"})"},
      {"SELECT id FROM box WHERE x1 >= 5 AND x0 <= 5 AND y1 >= 5 AND y0 <= 5", R"({"id":1})"},
      {"SELECT count(*) > 0 AS n FROM dbstat WHERE name = 'item'", R"({"n":1})"},
      {"SELECT json_extract('{\"a\":[1,2]}', '$.a[1]') AS j, '{\"b\":3}' ->> 'b' AS k", R"({"j":2,"k":3})"},
      {"SELECT count(*) AS n FROM json_each('[1,2,3]')", R"({"n":3})"},
  };
  for (const auto& c : cases) EXPECT_EQ(First("f.db", c.sql), std::string("ok ") + c.expected) << c.sql;
}

TEST_F(SqliteBuildTest, UriFileNamesOpenInAttach) {
  ASSERT_EQ(Open("u.db"), kNull);
  // Read as a URI, the query asks for a database in memory; read as a plain
  // name, the text would be a file in the working folder.
  ASSERT_EQ(Exec("u.db", "ATTACH 'file:side?mode=memory' AS side; CREATE TABLE side.t(x);"), kNull);
  EXPECT_EQ(First("u.db", "SELECT file FROM pragma_database_list WHERE name = 'side'"), R"(ok {"file":""})");
}

TEST_F(SqliteBuildTest, RecursiveTriggersAreOnByDefault) {
  ASSERT_EQ(Open("r.db"), kNull);
  ASSERT_EQ(Exec("r.db",
                 "CREATE TABLE countdown(n INTEGER);"
                 "CREATE TRIGGER again AFTER INSERT ON countdown WHEN new.n > 0"
                 "  BEGIN INSERT INTO countdown VALUES (new.n - 1); END;"
                 "INSERT INTO countdown VALUES (3);"),
            kNull);
  EXPECT_EQ(First("r.db", "SELECT group_concat(n) AS n FROM countdown"), R"(ok {"n":"3,2,1,0"})");
}

// The page runs any SQL it likes; none of it may read or plant a pointer in
// the program, nor load native code. Literal and bound arguments alike.
TEST_F(SqliteBuildTest, TokenizerPointersAndExtensionsAreRefused) {
  ASSERT_EQ(Open("pos.db"), kNull);
  // SQLite names the function as the statement spells it.
  auto refused = [](const char* spelt, const std::string& sql, int offset) {
    return "err not authorized to use function: " + std::string(spelt) + " in " + sql + " at offset " +
           std::to_string(offset);
  };
  struct Case {
    std::string sql;
    Json params;
    std::string expected;
  } cases[] = {
      {"SELECT hex(fts3_tokenizer('simple')) AS h", Json::array(),
       refused("fts3_tokenizer", "SELECT hex(fts3_tokenizer('simple')) AS h", 11)},
      {"SELECT hex(fts3_tokenizer(?)) AS h", Json::array({"simple"}),
       refused("fts3_tokenizer", "SELECT hex(fts3_tokenizer(?)) AS h", 11)},
      {"SELECT fts3_tokenizer('evil', X'4141414141414141')", Json::array(),
       refused("fts3_tokenizer", "SELECT fts3_tokenizer('evil', X'4141414141414141')", 7)},
      {"SELECT FTS3_Tokenizer('evil', ?)", Json::array({"AAAAAAAA"}),
       refused("FTS3_Tokenizer", "SELECT FTS3_Tokenizer('evil', ?)", 7)},
      {"SELECT load_extension('/nonexistent/evil.so')", Json::array(), "err not authorized"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(First("pos.db", c.sql, c.params), c.expected) << c.sql;
    // db_exec compiles by the same rule (it binds nothing).
    if (c.params.empty()) EXPECT_EQ(Exec("pos.db", c.sql), c.expected) << c.sql;
  }
  // Nothing was registered, so the table that would call through the
  // planted pointer is refused, and the connection goes on.
  EXPECT_EQ(Exec("pos.db", "CREATE VIRTUAL TABLE v USING fts3(x, tokenize=evil)"), "err unknown tokenizer: evil");
  EXPECT_EQ(Exec("pos.db", "CREATE VIRTUAL TABLE w USING fts3(x, tokenize=porter)"), kNull);
  EXPECT_EQ(First("pos.db", "SELECT 1 AS one"), R"(ok {"one":1})");
}

}  // namespace
}  // namespace vendoria::db
