// The six database commands through the real dispatch, on real SQLite files
// in a temporary data folder.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>

#include "shell/common/text.h"
#include "tests/db/db_fixture.h"

namespace vendoria::db {
namespace {

using DbRegistryTest = DbFixture;
using DbStatementTest = DbFixture;
using DbRowsTest = DbFixture;

// This is the success reply of db_open, db_close and db_exec, and the reply of db_first when there
// is no row.
const char kNull[] = "ok null";

TEST_F(DbRegistryTest, RefusedNamesTouchNothing) {
  // Refused names: empty, dots only or a leading dot, a space, either slash, a colon, non-ASCII
  // bytes, and 65 characters; the error repeats the name as given.
  const std::string names[] = {"", ".", "..", ".pos", "a b", "a/b", "a\\b", "c:x", "caf\xC3\xA9", std::string(65, 'a')};
  for (const auto& name : names) {
    EXPECT_EQ(Open(name), "err Nom de base invalide : " + name);
  }
  // No refused name even creates the data folder, so validation happens before anything touches
  // the disk.
  EXPECT_FALSE(std::filesystem::exists(data_dir()));
  // Accepted names, the longest included; the folder and its parents appear.
  for (const std::string& name : std::vector<std::string>{"pos.db", "a..b", "A-1_x", "pos.", std::string(64, 'z')}) {
    EXPECT_EQ(Open(name), kNull) << name;
    // Opening creates the file at once under databases_dir.
    EXPECT_TRUE(std::filesystem::is_regular_file(databases_dir() / name)) << name;
  }
}

TEST_F(DbRegistryTest, OpenOfAnOpenNameKeepsItsConnection) {
  ASSERT_EQ(Open("pos.db"), kNull);
  ASSERT_EQ(Exec("pos.db", "CREATE TABLE t(x); BEGIN; INSERT INTO t VALUES (1);"), kNull);
  // Opening an open name returns without replacing the connection, so the BEGIN from the previous
  // Exec is still pending.
  EXPECT_EQ(Open("pos.db"), kNull);
  // The transaction is still open on the same connection.
  EXPECT_EQ(Exec("pos.db", "ROLLBACK"), kNull);
  // The rolled-back insert is gone, which proves ROLLBACK reached the connection that began the
  // transaction.
  EXPECT_EQ(All("pos.db", "SELECT x FROM t"), "ok []");
}

TEST_F(DbRegistryTest, CloseAndReopen) {
  // Closing a name that was never opened answers null rather than an error, and so does the second
  // close below.
  EXPECT_EQ(Close("never.db"), kNull);
  ASSERT_EQ(Open("pos.db"), kNull);
  // Run reports SQLite's change count and last rowid; a CREATE changes no rows, so both are 0 on a
  // new connection.
  ASSERT_EQ(Run("pos.db", "CREATE TABLE t(x)"), R"(ok {"changes":0,"lastInsertRowId":0})");
  ASSERT_EQ(Run("pos.db", "INSERT INTO t VALUES (?)", Json::array({"kept"})), R"(ok {"changes":1,"lastInsertRowId":1})");
  EXPECT_EQ(Close("pos.db"), kNull);
  EXPECT_EQ(Close("pos.db"), kNull);

  // Each statement command refuses a closed name with the same message, which quotes the name.
  const std::string not_open = "err La base « pos.db » n’est pas ouverte.";
  EXPECT_EQ(All("pos.db", "SELECT 1"), not_open);
  EXPECT_EQ(First("pos.db", "SELECT 1"), not_open);
  EXPECT_EQ(Run("pos.db", "SELECT 1"), not_open);
  EXPECT_EQ(Exec("pos.db", "SELECT 1"), not_open);
  // A name db_open would refuse is simply not found.
  EXPECT_EQ(Exec("../x", ""), "err La base « ../x » n’est pas ouverte.");

  ASSERT_EQ(Open("pos.db"), kNull);
  // Reopening reads the same file, so the row inserted before the close is still there.
  EXPECT_EQ(All("pos.db", "SELECT x FROM t"), R"(ok [{"x":"kept"}])");
}

TEST_F(DbRegistryTest, NamesAreExactBytes) {
  ASSERT_EQ(Open("pos.db"), kNull);
  ASSERT_EQ(Open("POS.DB"), kNull);
  ASSERT_EQ(Exec("pos.db", "CREATE TABLE lower(x)"), kNull);
  // The two spellings are separate entries, and the table made through pos.db is not seen through
  // POS.DB.
  EXPECT_EQ(All("POS.DB", "SELECT name FROM sqlite_master"), "ok []");
  // Pos.db matches neither entry, so the close answers null and pos.db stays open.
  EXPECT_EQ(Close("Pos.db"), kNull);
  EXPECT_EQ(All("pos.db", "SELECT name FROM sqlite_master"), R"(ok [{"name":"lower"}])");
}

TEST_F(DbRegistryTest, FailedOpensStoreNothing) {
  // The databases folder cannot be made: a file stands in its place (as
  // mkdir says, and as the vault says of its folder).
  std::filesystem::create_directories(data_dir());
  // A regular file named databases blocks the folder from being made, and the reply carries the OS
  // text for EEXIST.
  std::ofstream(data_dir() / "databases") << "not a folder";
  EXPECT_EQ(Open("pos.db"), "err Dossier des données inaccessible : " + OsErrorText(EEXIST));
  // After the failed open, the name is not registered.
  EXPECT_EQ(All("pos.db", "SELECT 1"), "err La base « pos.db » n’est pas ouverte.");

  // The file cannot be opened: a folder has its name.
  std::filesystem::remove(data_dir() / "databases");
  std::filesystem::create_directories(databases_dir() / "dir.db");
  // SQLite's open error is reported with the full file path appended.
  EXPECT_EQ(Open("dir.db"), "err unable to open database file: " + (databases_dir() / "dir.db").string());
  EXPECT_EQ(Exec("dir.db", ""), "err La base « dir.db » n’est pas ouverte.");
}

TEST_F(DbRegistryTest, FileThatIsNotSqliteFailsOnFirstStatement) {
  std::filesystem::create_directories(databases_dir());
  // 4096 bytes with no SQLite header still open, because SQLite reads the file only when the first
  // statement runs.
  std::ofstream(databases_dir() / "junk.db") << std::string(4096, 'j');
  EXPECT_EQ(Open("junk.db"), kNull);
  EXPECT_EQ(All("junk.db", "SELECT name FROM sqlite_master", nullptr), "err file is not a database");
  EXPECT_EQ(Exec("junk.db", "CREATE TABLE t(x)"), "err file is not a database");
}

TEST_F(DbRegistryTest, ConnectionsHaveTheBuildDefaults) {
  ASSERT_EQ(Open("pos.db"), kNull);
  // Every connection gets these settings: foreign keys and recursive triggers on, synchronous 2,
  // and a busy timeout of 10000 whose column is named timeout.
  EXPECT_EQ(First("pos.db", "PRAGMA foreign_keys"), R"(ok {"foreign_keys":1})");
  EXPECT_EQ(First("pos.db", "PRAGMA recursive_triggers"), R"(ok {"recursive_triggers":1})");
  EXPECT_EQ(First("pos.db", "PRAGMA synchronous"), R"(ok {"synchronous":2})");
  EXPECT_EQ(First("pos.db", "PRAGMA busy_timeout"), R"(ok {"timeout":10000})");
  ASSERT_EQ(Exec("pos.db",
                 "CREATE TABLE p(id INTEGER PRIMARY KEY);"
                 "CREATE TABLE c(p INTEGER REFERENCES p(id));"),
            kNull);
  // No parent row 1 exists, so with foreign keys on the insert fails.
  EXPECT_EQ(Run("pos.db", "INSERT INTO c VALUES (1)"), "err FOREIGN KEY constraint failed");
}

TEST_F(DbStatementTest, OneStatementPerCommand) {
  ASSERT_EQ(Open("s.db"), kNull);
  struct Case {
    const char* sql;
    std::string expected;  // of db_all
  } cases[] = {
      {"SELECT 1 AS one;", R"(ok [{"one":1}])"},
      {"SELECT 1 AS one;  \n -- trailing comment", R"(ok [{"one":1}])"},
      {"SELECT 1 AS one; /* block */ ;; ", R"(ok [{"one":1}])"},
      {"SELECT 1; SELECT 2", "err Multiple statements provided"},
      {"SELECT 1; SELEC 2", R"(err near "SELEC": syntax error in  SELEC 2 at offset 1)"},
      {"SELECT 1; SELECT 2; SELEC 3", R"(err near "SELEC": syntax error in  SELEC 3 at offset 1)"},
      {"SELECT 1;SELECT 2;\n  SELEC 3", "err near \"SELEC\": syntax error in \n  SELEC 3 at offset 3"},
      {"SELEC 1", R"(err near "SELEC": syntax error in SELEC 1 at offset 0)"},
      {"SELECT nope FROM sqlite_master", "err no such column: nope in SELECT nope FROM sqlite_master at offset 7"},
      {"SELECT * FROM missing", "err no such table: missing"},
      {"SELECT 1 AS a; SELECT * FROM missing", "err no such table: missing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(All("s.db", c.sql), c.expected) << c.sql;
    // db_first and db_run prepare by the same rule.
    if (c.expected.rfind("err", 0) == 0) {
      EXPECT_EQ(First("s.db", c.sql), c.expected) << c.sql;
      EXPECT_EQ(Run("s.db", c.sql), c.expected) << c.sql;
    }
  }
  // The further statements are compiled, never run.
  EXPECT_EQ(All("s.db", "SELECT 1; CREATE TABLE never(x)"), "err Multiple statements provided");
  EXPECT_EQ(All("s.db", "SELECT name FROM sqlite_master"), "ok []");
}

TEST_F(DbStatementTest, TextWithoutStatement) {
  ASSERT_EQ(Open("e.db"), kNull);
  for (const char* sql : {"", "   \n", "-- only a comment", "/* c */", ";", " ;; ; "}) {
    // Texts like these hold no statement: All, First and Run give SQLite's misuse text, as
    // BindValue does for no statement, while Exec simply runs nothing.
    const std::string misuse = "err bad parameter or other API misuse";
    EXPECT_EQ(All("e.db", sql), misuse) << "[" << sql << "]";
    EXPECT_EQ(First("e.db", sql), misuse) << "[" << sql << "]";
    EXPECT_EQ(Run("e.db", sql), misuse) << "[" << sql << "]";
    EXPECT_EQ(Exec("e.db", sql), kNull) << "[" << sql << "]";
  }
}

TEST_F(DbStatementTest, TextEndsAtNul) {
  // SQLite reads SQL text up to a U+0000; what follows is never compiled.
  ASSERT_EQ(Open("z.db"), kNull);
  const std::string nul(1, '\0');
  // Only table a is created; b comes after the NUL and is never compiled.
  EXPECT_EQ(Exec("z.db", "CREATE TABLE a(x);" + nul + "CREATE TABLE b(x)"), kNull);
  // A leading NUL leaves nothing to run, so table c is never created.
  EXPECT_EQ(Exec("z.db", nul + "CREATE TABLE c(x)"), kNull);
  // The NUL also hides the second statement from the multiple-statement check.
  EXPECT_EQ(All("z.db", "SELECT name FROM sqlite_master" + nul + "; SELECT 2"), R"(ok [{"name":"a"}])");
  // With nothing before the NUL, Run gives the misuse text, and table a survives.
  EXPECT_EQ(Run("z.db", nul + "DROP TABLE a"), "err bad parameter or other API misuse");
}

TEST_F(DbStatementTest, AllFirstAndRunReplies) {
  ASSERT_EQ(Open("r.db"), kNull);
  ASSERT_EQ(Exec("r.db", "CREATE TABLE t(id INTEGER PRIMARY KEY, k TEXT UNIQUE, n INTEGER)"), kNull);
  EXPECT_EQ(All("r.db", "SELECT * FROM t"), "ok []");
  // With no row, First answers null where All answers an empty array.
  EXPECT_EQ(First("r.db", "SELECT * FROM t"), kNull);

  EXPECT_EQ(Run("r.db", "INSERT INTO t(k, n) VALUES (?, ?)", Json::array({"a", 1})),
            R"(ok {"changes":1,"lastInsertRowId":1})");
  // Named parameters keep their prefix in the object keys.
  EXPECT_EQ(Run("r.db", "INSERT INTO t(k, n) VALUES (:k, :n)", Json{{":k", "b"}, {":n", 2}}),
            R"(ok {"changes":1,"lastInsertRowId":2})");
  // An explicit negative rowid is reported as it is.
  EXPECT_EQ(Run("r.db", "INSERT INTO t(id, k, n) VALUES (-5, 'c', 3)"), R"(ok {"changes":1,"lastInsertRowId":-5})");
  // changes counts the 3 rows updated, while lastInsertRowId keeps the value of the last insert.
  EXPECT_EQ(Run("r.db", "UPDATE t SET n = n + 10"), R"(ok {"changes":3,"lastInsertRowId":-5})");
  // A SELECT steps through its rows and leaves the counters of the last write.
  EXPECT_EQ(Run("r.db", "SELECT * FROM t"), R"(ok {"changes":3,"lastInsertRowId":-5})");

  // The refused insert changes nothing, as the next query shows, where each n is its original
  // value plus 10.
  EXPECT_EQ(Run("r.db", "INSERT INTO t(k) VALUES ('a')"), "err UNIQUE constraint failed: t.k");
  EXPECT_EQ(All("r.db", "SELECT id, k, n FROM t ORDER BY id"),
            R"(ok [{"id":-5,"k":"c","n":13},{"id":1,"k":"a","n":11},{"id":2,"k":"b","n":12}])");
  EXPECT_EQ(First("r.db", "SELECT id FROM t ORDER BY id DESC"), R"(ok {"id":2})");

  // db_all and db_first of a write run it.
  EXPECT_EQ(All("r.db", "UPDATE t SET n = 0 WHERE id = 1"), "ok []");
  EXPECT_EQ(First("r.db", "UPDATE t SET n = 0 WHERE id = 2"), kNull);
  EXPECT_EQ(All("r.db", "SELECT sum(n) AS s FROM t"), R"(ok [{"s":13}])");
}

TEST_F(DbStatementTest, FirstStepsOnce) {
  ASSERT_EQ(Open("f.db"), kNull);
  // The second row overflows: only a second step would meet it.
  const char* sql = "SELECT CASE WHEN column1 = 1 THEN 1 ELSE abs(-9223372036854775807 - 1) END AS x FROM (VALUES (1), (2))";
  // First steps once, so it never reaches row 2.
  EXPECT_EQ(First("f.db", sql), R"(ok {"x":1})");
  EXPECT_EQ(All("f.db", sql), "err integer overflow");
  // Run steps to the end, so it meets the overflow on row 2.
  EXPECT_EQ(Run("f.db", sql), "err integer overflow");
}

TEST_F(DbStatementTest, ExecBatches) {
  ASSERT_EQ(Open("x.db"), kNull);
  ASSERT_EQ(Exec("x.db", "CREATE TABLE t(k TEXT UNIQUE)"), kNull);

  // A failing statement inside a transaction, then ROLLBACK.
  ASSERT_EQ(Run("x.db", "INSERT INTO t VALUES ('before')"), R"(ok {"changes":1,"lastInsertRowId":1})");
  EXPECT_EQ(Exec("x.db", "BEGIN"), kNull);
  EXPECT_EQ(Run("x.db", "INSERT INTO t VALUES ('inside')"), R"(ok {"changes":1,"lastInsertRowId":2})");
  // The constraint failure undoes only that statement, leaving the transaction open for the
  // ROLLBACK, which also removes 'inside'.
  EXPECT_EQ(Run("x.db", "INSERT INTO t VALUES ('before')"), "err UNIQUE constraint failed: t.k");
  EXPECT_EQ(Exec("x.db", "ROLLBACK"), kNull);
  EXPECT_EQ(All("x.db", "SELECT k FROM t"), R"(ok [{"k":"before"}])");

  // The statements before a failing one keep their effects.
  EXPECT_EQ(Exec("x.db", "INSERT INTO t VALUES ('one'); INSERT INTO t VALUES ('one'); INSERT INTO t VALUES ('three')"),
            "err UNIQUE constraint failed: t.k");
  // 'two' runs before the next statement is compiled, so its effect stays; the offset counts from
  // the remaining text "\nSELEC 3".
  EXPECT_EQ(Exec("x.db", "INSERT INTO t VALUES ('two');\nSELEC 3"),
            "err near \"SELEC\": syntax error in \nSELEC 3 at offset 1");
  EXPECT_EQ(All("x.db", "SELECT k FROM t ORDER BY rowid"), R"(ok [{"k":"before"},{"k":"one"},{"k":"two"}])");

  // Statements that give rows run to their first row.
  EXPECT_EQ(Exec("x.db", "SELECT * FROM t; PRAGMA user_version; PRAGMA user_version = 7;"), kNull);
  EXPECT_EQ(First("x.db", "PRAGMA user_version"), R"(ok {"user_version":7})");
  // journal_mode returns a row but still runs, switching the file to WAL.
  EXPECT_EQ(Exec("x.db", "PRAGMA journal_mode = WAL;"), kNull);
  EXPECT_EQ(First("x.db", "PRAGMA journal_mode"), R"(ok {"journal_mode":"wal"})");
  ASSERT_EQ(Exec("x.db", "DELETE FROM t"), kNull);
  // The write after the switch creates the -wal file beside the database.
  EXPECT_TRUE(std::filesystem::exists(databases_dir() / "x.db-wal"));
}

TEST_F(DbRowsTest, ColumnsBecomeMembers) {
  ASSERT_EQ(Open("v.db"), kNull);
  struct Case {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"SELECT 1 AS b, 2 AS A, 3 AS a", R"([{"A":2,"a":3,"b":1}])"},
      {"SELECT 1 AS _, 2 AS Z, 3 AS z", R"([{"Z":2,"_":1,"z":3}])"},
      {"SELECT 1 AS id, 'x' AS name, 2 AS id", R"([{"id":2,"name":"x"}])"},
      {"SELECT 2.0 AS r, 0.1 AS s, -1e300 AS t, 1e21 AS u", R"([{"r":2.0,"s":0.1,"t":-1e300,"u":1e21}])"},
      {"SELECT 9e999 AS inf, -9e999 AS ninf", R"([{"inf":null,"ninf":null}])"},
      {"SELECT x'0001FF' AS b, x'' AS e, zeroblob(2) AS z", R"([{"b":[0,1,255],"e":[],"z":[0,0]}])"},
      {"SELECT 9223372036854775807 AS max, -9223372036854775807 - 1 AS min", R"([{"max":9223372036854775807,"min":-9223372036854775808}])"},
      {"SELECT NULL AS n, '' AS e", R"([{"e":"","n":null}])"},
      {"SELECT CAST(x'61FF62' AS TEXT) AS bad, CAST(x'E08041' AS TEXT) AS sub",
       "[{\"bad\":\"a\xEF\xBF\xBD" "b\",\"sub\":\"\xEF\xBF\xBD\xEF\xBF\xBD" "A\"}]"},
      {"SELECT 'q\"\\' || char(10, 1, 233, 8364) AS t", "[{\"t\":\"q\\\"\\\\\\n\\u0001\xC3\xA9\xE2\x82\xAC\"}]"},
      {"SELECT 1, 1 + 1, 'x' AS \"caf\xC3\xA9\"", "[{\"1\":1,\"1 + 1\":2,\"caf\xC3\xA9\":\"x\"}]"},
      {"SELECT column1 AS n FROM (VALUES (1), (2.5), ('t'), (NULL), (x'07'))",
       R"([{"n":1},{"n":2.5},{"n":"t"},{"n":null},{"n":[7]}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(All("v.db", c.sql), std::string("ok ") + c.expected) << c.sql;
}

TEST_F(DbRowsTest, StoredValuesComeBackExactly) {
  ASSERT_EQ(Open("k.db"), kNull);
  ASSERT_EQ(Exec("k.db", "CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB)"), kNull);
  // INT64 max and 2.0 must survive the round trip unchanged; null binds NULL.
  Json row = Json::array({9223372036854775807, 2.0, "caf\u00e9 \u20ac", nullptr});
  ASSERT_EQ(Run("k.db", "INSERT INTO t VALUES (?, ?, ?, ?)", row), R"(ok {"changes":1,"lastInsertRowId":1})");
  // 1e400 is stored as infinity and read back as null, and the text with one bad byte comes back
  // repaired.
  ASSERT_EQ(Run("k.db", "INSERT INTO t VALUES (1e400, 0.5, CAST(x'C3' AS TEXT), x'0001FF')", nullptr),
            R"(ok {"changes":1,"lastInsertRowId":2})");
  EXPECT_EQ(All("k.db", "SELECT * FROM t", nullptr),
            "ok [{\"b\":null,\"i\":9223372036854775807,\"r\":2.0,\"s\":\"caf\xC3\xA9 \xE2\x82\xAC\"},"
            "{\"b\":[0,1,255],\"i\":null,\"r\":0.5,\"s\":\"\xEF\xBF\xBD\"}]");
}

// A value that SQLite cannot make for the reply (a UTF-16 text turned into
// UTF-8, with SQLite's heap full) fails the command with SQLite's text
// instead of coming back empty; the value is there for the next command.
TEST_F(DbRowsTest, ValueSqliteCannotMakeFailsWithItsText) {
  ASSERT_EQ(Open("wide.db"), "ok null");
  // The encoding must be set before the first table, which makes stored text UTF-16; the value is
  // the hex of 10,000,000 zero bytes, 20,000,000 characters.
  ASSERT_EQ(Exec("wide.db", "PRAGMA encoding = 'UTF-16le'; CREATE TABLE t(x);"
                            "INSERT INTO t VALUES (hex(zeroblob(10000000)))"),
            "ok null");
  // Reading the row takes its 40 MB; turning it into UTF-8 would take 20 MB more.
  sqlite3_hard_heap_limit64(int64_t{50} << 20);
  const std::string all = All("wide.db", "SELECT x FROM t");
  const std::string first = First("wide.db", "SELECT x FROM t");
  // Zero removes the cap, before the checks, so later commands run without it.
  sqlite3_hard_heap_limit64(0);
  EXPECT_EQ(all, "err out of memory");
  EXPECT_EQ(first, "err out of memory");
  // The row is intact: its length is still 20,000,000 characters.
  EXPECT_EQ(First("wide.db", "SELECT length(x) AS n FROM t"), R"(ok {"n":20000000})");
}

}  // namespace
}  // namespace vendoria::db
