// Parameters bound on real statements of an in-memory SQLite database, seen
// through the rows the statement gives back.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "shell/common/desktop_state.h"
#include "shell/db/params.h"
#include "shell/db/statement.h"
#include "shell/db/statement_commands.h"

namespace vendoria::db {
namespace {

// A value as the page's reader gives it.
Json Page(const std::string& text) {
  // Values are parsed by the page's reader, so distinctions such as -0 against 0 reach binding
  // intact; a parse failure marks the case failed and binds an empty Json.
  Result<Json> v = ReadJson(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : Json();
}

class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* raw = nullptr;
    // A fresh in-memory database for each test means no tables carry over; a fatal failure here
    // stops the test before the null connection is used.
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    db_.reset(raw);
  }

  // "ok [rows]" or "err text".
  std::string Query(const std::string& sql, const Json& params) {
    // QueryRows appends each row as a JSON object after this bracket; the closing bracket is added
    // only on success, and a failure returns just the error text.
    std::string out = "[";
    // kNoRowLimit asks for every row; the row count itself is ignored, and only whether the call
    // succeeded matters.
    Result<size_t> count = QueryRows(db_.get(), sql, params, kNoRowLimit, &out);
    return count.ok() ? "ok " + out + "]" : "err " + count.error();
  }

  SqliteConnection db_;
};

// Arrays must hold exactly as many values as the highest parameter index, so ?1 with ?3 needs
// three values even though the second is never used; a repeated :id is a single index.
TEST_F(BindingTest, ParamsForms) {
  // Objects may leave parameters unset, and those stay NULL; any key that names no parameter
  // fails, and the first such key in byte order of the keys is reported. A scalar binds at index 1
  // with no count check, so a statement with no parameter gives SQLite's range error.
  struct Case {
    const char* sql;
    const char* params;
    std::string expected;
  } cases[] = {
      // null binds nothing: every parameter is NULL.
      {"SELECT ?1 AS a, ?2 AS b", "null", R"(ok [{"a":null,"b":null}])"},
      {"SELECT 1 AS a", "null", R"(ok [{"a":1}])"},
      // Arrays: exactly one element per parameter index.
      {"SELECT 1 AS a", "[]", R"(ok [{"a":1}])"},
      {"SELECT ? AS a", "[]", "err 1 paramètre(s) attendu(s), 0 reçu(s)."},
      {"SELECT 1 AS a", "[1]", "err 0 paramètre(s) attendu(s), 1 reçu(s)."},
      {"SELECT ? AS a, ? AS b", R"([1,"x"])", R"(ok [{"a":1,"b":"x"}])"},
      {"SELECT ?1 AS a, ?3 AS c", "[1,2,3]", R"(ok [{"a":1,"c":3}])"},
      {"SELECT ?1 AS a, ?3 AS c", "[1,3]", "err 3 paramètre(s) attendu(s), 2 reçu(s)."},
      {"SELECT :id AS a, :id AS b", "[7]", R"(ok [{"a":7,"b":7}])"},
      // Objects: keys name parameters exactly, prefix included.
      {"SELECT :id AS a", R"({":id":1})", R"(ok [{"a":1}])"},
      {"SELECT :id AS a", R"({"id":1})", "err Paramètre inconnu : id"},
      {"SELECT :a AS a, :b AS b", R"({":b":2,":a":1})", R"(ok [{"a":1,"b":2}])"},
      {"SELECT :a AS a, :b AS b", R"({":b":2})", R"(ok [{"a":null,"b":2}])"},
      {"SELECT :a AS a", "{}", R"(ok [{"a":null}])"},
      {"SELECT @x AS a, $y AS b, ?5 AS c", R"({"@x":1,"$y":2,"?5":3})", R"(ok [{"a":1,"b":2,"c":3}])"},
      {"SELECT ?2 AS a", R"({"?2":4})", R"(ok [{"a":4}])"},
      {"SELECT ? AS a", R"({"?1":4})", "err Paramètre inconnu : ?1"},  // a plain "?" has no name
      {"SELECT :a AS a", R"({":a":1,":A":2})", "err Paramètre inconnu : :A"},
      // Unknown keys are met in byte order of the keys.
      {"SELECT 1 AS a", R"({":z":1,":y":2})", "err Paramètre inconnu : :y"},
      {"SELECT :a AS a", R"({":a\u0000b":1})", std::string("err Paramètre inconnu : :a") + '\0' + "b"},
      // A scalar binds at index 1, with no count check.
      {"SELECT ?1 AS a, ?2 AS b", "true", R"(ok [{"a":1,"b":null}])"},
      {"SELECT ? AS a", "\"x\"", R"(ok [{"a":"x"}])"},
      {"SELECT :p AS a", "2.5", R"(ok [{"a":2.5}])"},
      {"SELECT typeof(?) AS t", "-0", R"(ok [{"t":"real"}])"},
      {"SELECT 1 AS a", "5", "err column index out of range"},
      {"SELECT 1 AS a", "\"x\"", "err column index out of range"},
  };
  for (const auto& c : cases) {
    // Every params text goes through Page, so binding sees what the page would send.
    EXPECT_EQ(Query(c.sql, Page(c.params)), c.expected) << c.sql << " / " << c.params;
  }
}

// Numbers keep the class the reader gave them. Integers within int64 stay integers, while a
// fraction, an exponent or a value outside int64 makes a real, so 9223372036854775808 becomes
// 9.223372036854776e18. Arrays and objects bind as their JSON text, with object keys sorted.
TEST_F(BindingTest, NumberClassesAndTexts) {
  struct Case {
    const char* param;
    const char* expected;  // typeof and value of ?1
  } cases[] = {
      {"5", R"({"t":"integer","v":5})"},
      {"5.0", R"({"t":"real","v":5.0})"},
      {"5e0", R"({"t":"real","v":5.0})"},
      {"-5", R"({"t":"integer","v":-5})"},
      // -0 has no integer: it is the floating-point zero with its sign.
      {"-0", R"({"t":"real","v":-0.0})"},
      {"0", R"({"t":"integer","v":0})"},
      {"[-0,0]", R"({"t":"text","v":"[-0.0,0]"})"},
      {"true", R"({"t":"integer","v":1})"},
      {"false", R"({"t":"integer","v":0})"},
      {"null", R"({"t":"null","v":null})"},
      {"9223372036854775807", R"({"t":"integer","v":9223372036854775807})"},
      {"9223372036854775808", R"({"t":"real","v":9.223372036854776e18})"},
      {"18446744073709551615", R"({"t":"real","v":1.8446744073709552e19})"},
      {"18446744073709551616", R"({"t":"real","v":1.8446744073709552e19})"},
      {"-9223372036854775808", R"({"t":"integer","v":-9223372036854775808})"},
      {"-9223372036854775809", R"({"t":"real","v":-9.223372036854776e18})"},
      {"\"\"", R"({"t":"text","v":""})"},
      {"\"caf\u00e9 /\"", "{\"t\":\"text\",\"v\":\"caf\xC3\xA9 /\"}"},
      {"[1,true]", R"({"t":"text","v":"[1,true]"})"},
      {R"({"b":1,"a":[2.0,"\n"]})", R"({"t":"text","v":"{\"a\":[2.0,\"\\n\"],\"b\":1}"})"},
  };
  for (const auto& c : cases) {
    // A one-element array binds the value at ?1 whatever its kind, arrays and objects included.
    Json params = Json::array({Page(c.param)});
    EXPECT_EQ(Query("SELECT typeof(?1) AS t, ?1 AS v", params), std::string("ok [") + c.expected + "]") << c.param;
  }
}

TEST_F(BindingTest, TextKeepsEveryByteAfterNul) {
  Json params = Json::array({std::string("a\0b", 3)});
  // Casting to a blob makes length count bytes, so 3 shows that the byte after the NUL was bound
  // too; members come back sorted, so h comes before n.
  EXPECT_EQ(Query("SELECT length(CAST(?1 AS BLOB)) AS n, hex(?1) AS h", params), R"(ok [{"h":"610062","n":3}])");
}

TEST_F(BindingTest, FailedBindingRunsNothing) {
  ASSERT_EQ(Query("CREATE TABLE t(x)", nullptr), "ok []");
  EXPECT_EQ(Query("INSERT INTO t VALUES (?)", Json::array({1, 2})), "err 1 paramètre(s) attendu(s), 2 reçu(s).");
  EXPECT_EQ(Query("INSERT INTO t VALUES (:x)", Json{{":y", 1}}), "err Paramètre inconnu : :y");
  // A count of 0 shows that a failed bind stops the command before the INSERT steps.
  EXPECT_EQ(Query("SELECT count(*) AS n FROM t", nullptr), R"(ok [{"n":0}])");
}

TEST_F(BindingTest, BindValueReportsSqliteText) {
  // PrepareSingle returns a Statement owning the prepared handle, and get() passes the raw handle
  // to BindValue.
  Result<Statement> stmt = PrepareSingle(db_.get(), "SELECT ?1");
  ASSERT_TRUE(stmt.ok());
  EXPECT_TRUE(BindValue(stmt.value().get(), 1, SqlValue{std::string("x")}).ok());
  // Index 2 lies past the only parameter, ?1; BindValue returns SQLite's own message untranslated.
  Status out_of_range = BindValue(stmt.value().get(), 2, SqlValue{int64_t{1}});
  EXPECT_EQ(out_of_range.message(), "column index out of range");
  // A statement that does not exist (a text without any) is SQLite's misuse.
  EXPECT_EQ(BindValue(nullptr, 1, SqlValue{}).message(), "bad parameter or other API misuse");
}

}  // namespace
}  // namespace vendoria::db
