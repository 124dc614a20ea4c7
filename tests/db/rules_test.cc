// The pure rules of the database service: names, parameter values, compact
// JSON, row members and column values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "shell/db/names.h"
#include "shell/db/params.h"
#include "shell/db/row_object.h"
#include "shell/db/statement_commands.h"

namespace vendoria::db {
namespace {

// The cases pin both length edges (64 bytes pass, 65 fail), reject any name that starts with a dot
// including "." and "..", and reject separators, spaces, a colon, non-ASCII bytes, a newline and
// an embedded NUL.
TEST(DatabaseName, AcceptedAndRefused) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"pos.db", true},
      {"a..b", true},
      {"A-1_x", true},
      {"pos.", true},
      {"x", true},
      {"_", true},
      {"-", true},
      {"0", true},
      {std::string(64, 'a'), true},
      {"." + std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {".pos", false},
      {"pos db", false},
      {"a/b", false},
      {"a\\b", false},
      {"c:pos", false},
      {"caf\xC3\xA9.db", false},
      {"pos.db\n", false},
      {std::string("a\0b", 3), false},
      {"pos*.db", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidDatabaseName(c.name), c.valid) << "[" << c.name << "]";
}

// Describe prints kind and value together, so one comparison checks both which variant
// JsonToSqlValue chose and what it holds.
std::string Describe(const SqlValue& v) {
  if (std::holds_alternative<std::monostate>(v)) return "NULL";
  if (const auto* i = std::get_if<int64_t>(&v)) return "INTEGER " + std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return "REAL " + ShortestDouble(*d);
  return "TEXT " + std::get<std::string>(v);
}

// Integers inside the int64 range bind as INTEGER. Those beyond it on either side become REAL,
// e.g. 9223372036854775808 (2^63) prints as 9.223372036854776e18. A number written with a fraction
// or an exponent stays REAL even when it is whole, and booleans become 0 or 1. Arrays and objects
// become compact JSON text, with keys sorted and a duplicate key keeping its last value.
TEST(JsonToSqlValue, EveryKindOfValue) {
  struct Case {
    const char* json;
    std::string expected;
  } cases[] = {
      {"null", "NULL"},
      {"true", "INTEGER 1"},
      {"false", "INTEGER 0"},
      {"0", "INTEGER 0"},
      {"5", "INTEGER 5"},
      {"5.0", "REAL 5.0"},
      {"5e0", "REAL 5.0"},
      {"-1", "INTEGER -1"},
      {"9223372036854775807", "INTEGER 9223372036854775807"},
      {"9223372036854775808", "REAL 9.223372036854776e18"},
      {"18446744073709551615", "REAL 1.8446744073709552e19"},
      {"18446744073709551616", "REAL 1.8446744073709552e19"},
      {"-9223372036854775808", "INTEGER -9223372036854775808"},
      {"-9223372036854775809", "REAL -9.223372036854776e18"},
      {"0.1", "REAL 0.1"},
      {"\"\"", "TEXT "},
      {"\"x\"", "TEXT x"},
      {"[1,true]", "TEXT [1,true]"},
      {"{\"b\":1,\"a\":2}", "TEXT {\"a\":2,\"b\":1}"},
      {"{\"a\":1,\"a\":2}", "TEXT {\"a\":2}"},
      {"[]", "TEXT []"},
      {"{}", "TEXT {}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Describe(JsonToSqlValue(Json::parse(c.json))), c.expected) << c.json;

  // Values built in code rather than parsed: a positive signed integer and
  // the unsigned values around 2^63.
  EXPECT_EQ(Describe(JsonToSqlValue(Json(int64_t{7}))), "INTEGER 7");
  // 2^63-1 held as uint64 still fits int64 and stays INTEGER, while 2^63 in the next line does not
  // and turns REAL.
  EXPECT_EQ(Describe(JsonToSqlValue(Json(uint64_t{9223372036854775807u}))), "INTEGER 9223372036854775807");
  EXPECT_EQ(Describe(JsonToSqlValue(Json(uint64_t{9223372036854775808u}))), "REAL 9.223372036854776e18");
  // A string keeps U+0000 and everything after it.
  EXPECT_EQ(std::get<std::string>(JsonToSqlValue(Json(std::string("a\0b", 3)))), std::string("a\0b", 3));
}

// Members are sorted by bytes: "A" (0x41) and "Z" come before "_" (0x5F), which comes before
// lowercase letters, and UTF-8 "é" (0xC3 lead byte) sorts last. A repeated name keeps the index of
// its last column, e.g. {"id","name","id"} gives id→2.
TEST(RowMembers, ByteOrderAndLastColumnWins) {
  using Members = std::vector<std::pair<std::string, int>>;
  struct Case {
    std::vector<std::string> names;
    Members expected;
  } cases[] = {
      {{}, {}},
      {{"b", "A", "a"}, {{"A", 1}, {"a", 2}, {"b", 0}}},
      {{"a", "_", "Z"}, {{"Z", 2}, {"_", 1}, {"a", 0}}},
      {{"id", "name", "id"}, {{"id", 2}, {"name", 1}}},
      {{"x", "x", "x"}, {{"x", 2}}},
      {{"\xC3\xA9", "z", ""}, {{"", 2}, {"z", 1}, {"\xC3\xA9", 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(RowMembers(c.names), c.expected);
}

TEST(ColumnValues, RealTextAndBlob) {
  // AppendJsonDouble writes the shortest text that reads back to the same double and keeps ".0" on
  // whole values below the exponent form. Infinities and NaN have no JSON number, so they become
  // null.
  auto real = [](double d) {
    std::string s;
    AppendJsonDouble(&s, d);
    return s;
  };
  EXPECT_EQ(real(2.0), "2.0");
  EXPECT_EQ(real(0.1), "0.1");
  EXPECT_EQ(real(-1.5e-7), "-1.5e-7");
  EXPECT_EQ(real(1e21), "1e21");
  EXPECT_EQ(real(9223372036854775808.0), "9.223372036854776e18");
  EXPECT_EQ(real(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(real(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(real(std::nan("")), "null");

  // Text is quoted with JSON escapes after bad UTF-8 is repaired. Each maximal subpart of an
  // invalid sequence becomes one U+FFFD, so a cut-short lead gives one replacement, while a
  // surrogate or an overlong form gives one per byte.
  const std::string kFffd = "\xEF\xBF\xBD";
  struct TextCase {
    std::string bytes;
    std::string expected;
  } texts[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"a\"b\\c\n\x01", "\"a\\\"b\\\\c\\n\\u0001\""},
      {"a\xFF" "b", "\"a" + kFffd + "b\""},
      {"\xC3", "\"" + kFffd + "\""},                             // cut short at the end
      {"\xE0\x80" "A", "\"" + kFffd + kFffd + "A\""},           // E0 cannot take 80: two subparts
      {"\xF0\x9F\x98" "A", "\"" + kFffd + "A\""},               // one maximal subpart
      {"\xED\xA0\x80", "\"" + kFffd + kFffd + kFffd + "\""},    // a surrogate
      {"\xC0\xAF", "\"" + kFffd + kFffd + "\""},                // overlong
      {"\xFF\n", "\"" + kFffd + "\\n\""},                       // escaped after repair
      {std::string("a\0b", 3), "\"a\\u0000b\""},
  };
  for (const auto& c : texts) {
    std::string out;
    AppendTextValue(&out, c.bytes);
    EXPECT_EQ(out, c.expected);
  }

  // Plain texts are copied as they stand; any other goes the careful way.
  struct PlainCase {
    std::string bytes;
    bool plain;
  } plains[] = {
      {"", true},
      {"a plain text longer than eight bytes", true},
      {"caf\xC3\xA9 \xC2\xAB \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xED\x9F\xBF", true},
      {"0123456789abcdef\"", false},
      {"0123456789abcdef\\", false},
      {"0123456789abcdef\x1f", false},
      {"0123456789abcde\x7f", true},
      {std::string("0123456789\0", 11), false},
      {"\xC3", false},
      {"\xC2\x7F", false},
      {"\xE0\x9F\x80", false},
      {"\xED\xA0\x80", false},
      {"\xF0\x8F\xBF\xBF", false},
      {"\xF4\x90\x80\x80", false},
      {"\xF5\x80\x80\x80", false},
      {"\xE2\x82", false},
      {"\xE2\x82\x41", false},
      {"\x80", false},
  };
  // Plain means well-formed UTF-8 with no quote, backslash, byte below 0x20 or NUL, while DEL
  // (0x7F) counts as plain. At the edges, U+10FFFF (F4 8F BF BF) and U+D7FF (ED 9F BF) pass. Above
  // U+10FFFF, an F5 lead, surrogates, overlong E0 9F and F0 8F, truncated forms and a stray
  // continuation byte all fail.
  for (const auto& c : plains) EXPECT_EQ(IsPlainJsonText(c.bytes), c.plain) << c.bytes;

  // Blob bytes are printed as unsigned numbers 0 to 255, so 0xFF shows as 255.
  struct BlobCase {
    std::string bytes;
    std::string expected;
  } blobs[] = {
      {"", "[]"},
      {std::string("\x00\x01\xFF", 3), "[0,1,255]"},
      {"\x7F\x80", "[127,128]"},
      {"\x09\x0A\x63\x64", "[9,10,99,100]"},
  };
  for (const auto& c : blobs) {
    std::string out;
    AppendBlobValue(&out, c.bytes);
    EXPECT_EQ(out, c.expected);
  }
}

// changes is printed as unsigned and lastInsertRowId as signed, so both uint64 max and int64 min
// come through whole.
TEST(RunResultText, SignedAndUnsignedCounters) {
  EXPECT_EQ(RunResultText({0, 0}), R"({"changes":0,"lastInsertRowId":0})");
  // The minimum is written as -9223372036854775807 - 1 because the literal 9223372036854775808
  // does not fit int64.
  EXPECT_EQ(RunResultText({3, -9223372036854775807 - 1}),
            R"({"changes":3,"lastInsertRowId":-9223372036854775808})");
  EXPECT_EQ(RunResultText({18446744073709551615u, 9223372036854775807}),
            R"({"changes":18446744073709551615,"lastInsertRowId":9223372036854775807})");
}

}  // namespace
}  // namespace vendoria::db
