/*
 * Tests the JSON text helpers and the package identity. Writing is checked through ShortestDouble,
 * JsonString and AppendCompactJson, which lay out numbers, escapes and sorted keys. Reading is
 * checked through ReadJson: it rejects malformed text, and past kMaxJsonDepth it marks a value
 * unreadable instead of failing, separately for each member below the given envelope depth. The
 * file also checks the text DescribeUnexpected gives for each value kind, semantic-version parsing
 * and formatting, and the paths MakeDesktopState derives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/common/app_identity.h"
#include "shell/common/desktop_state.h"
#include "shell/common/json_text.h"

namespace vendoria {
namespace {

// Each double gets the shortest digits that read back to it. Whole values below 1e16 keep a ".0",
// while 1e16 and above, like 1e-6 and below, take exponent form. 9007199254740993 cannot be held
// exactly and rounds to ...992.
TEST(ShortestDouble, LaidOutLikeTheReferenceWriter) {
  struct Case {
    double d;
    const char* text;
  } cases[] = {
      {2.0, "2.0"},          {0.0, "0.0"},
      {-0.0, "-0.0"},        {1.5, "1.5"},
      {0.1, "0.1"},          {-3.25, "-3.25"},
      {1e16, "1e16"},        {1234567890123456.0, "1234567890123456.0"},
      {1e15, "1000000000000000.0"},
      {1e21, "1e21"},        {1.5e300, "1.5e300"},
      {0.0001, "0.0001"},    {0.00001, "0.00001"}, {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},    {123.456, "123.456"},
      {9007199254740993.0, "9007199254740992.0"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShortestDouble(c.d), c.text);
    // Reading each text back with strtod must give the same double.
    EXPECT_EQ(std::strtod(ShortestDouble(c.d).c_str(), nullptr), c.d);
  }
}

TEST(JsonString, EscapesOnlyWhatJsonRequires) {
  EXPECT_EQ(JsonString("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(JsonString("l1\nl2\r\t\b\f"), R"("l1\nl2\r\t\b\f")");
  EXPECT_EQ(JsonString(std::string("\x01\x1f", 2)), R"("\u0001\u001f")");
  // Non-ASCII bytes and the slash pass through unescaped.
  EXPECT_EQ(JsonString("é/€"), "\"é/€\"");
  // An embedded NUL is escaped, so the whole length is written, not just the part before it.
  EXPECT_EQ(JsonString(std::string("a\0b", 3)), R"("a\u0000b")");
  // The length written ahead is the length written.
  std::string every;
  // All 128 ASCII bytes cover every control character escape and the two escaped printable
  // characters.
  for (int c = 0; c < 0x80; ++c) every.push_back(static_cast<char>(c));
  for (const std::string& s : {std::string(), every, std::string("é/€\"\\"), std::string(1000, '\x01')}) {
    EXPECT_EQ(JsonStringLength(s), JsonString(s).size());
  }
}

// Object keys come out sorted by byte: "B" (0x42) before "_" (0x5F) before "a" (0x61), and a key
// starting with a byte above 0x7F after "z". Byte 0x7F is written raw, and an infinite double is
// written as null.
TEST(CompactJson, LayoutAndEscapes) {
  struct Case {
    Json value;
    std::string expected;
  } cases[] = {
      {Json::parse(R"([1, true, null, false, "s"])"), R"([1,true,null,false,"s"])"},
      {Json::parse(R"({"b": [1, {"d": 1, "c": 2}], "a": {}, "B": 0, "_": 1})"),
       R"({"B":0,"_":1,"a":{},"b":[1,{"c":2,"d":1}]})"},
      {Json::parse(R"([2.0, 1e21, 1.5e-7, -0.5, 1e300, 18446744073709551615, -3])"),
       "[2.0,1e21,1.5e-7,-0.5,1e300,18446744073709551615,-3]"},
      {Json::array({std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f", 14) + "\xC3\xA9\xE2\x82\xAC"}),
       "[\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\xE2\x82\xAC\"]"},
      {Json::array({std::string("\0", 1)}), R"(["\u0000"])"},
      {Json::array({std::numeric_limits<double>::infinity()}), "[null]"},
      {Json::object({{"\xC3\xA9", 1}, {"z", 2}}), "{\"z\":2,\"\xC3\xA9\":1}"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendCompactJson(&out, c.value);
    EXPECT_EQ(out, c.expected);
  }
}

// `depth` arrays, one inside the other, around `core`.
std::string Nested(int depth, std::string_view core = "1") {
  // Nested(2) is "[[1]]".
  std::string text(static_cast<size_t>(depth), '[');
  text += core;
  text.append(static_cast<size_t>(depth), ']');
  return text;
}

int DepthOf(const Json& value) {
  int depth = 0;
  // Counts arrays along the first elements; an empty array stops the count, so "[[]]" has depth 1.
  for (const Json* v = &value; v->is_array() && !v->empty(); v = &(*v)[0]) ++depth;
  return depth;
}

// The hundred-thousand-level value is built in code, so no depth limit applies, and the writer
// must handle it without one stack frame per level.
TEST(CompactJson, AnyDepthWithoutRecursion) {
  // Built by hand: no reader limits what a program may write.
  Json deep = 1;
  for (int i = 0; i < 100000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  std::string out;
  AppendCompactJson(&out, deep);
  EXPECT_EQ(out, Nested(100000));
  out.clear();
  AppendCompactJson(&out, Json::parse(R"({"a":[{"b":[[],{}]},2],"c":{"d":{"e":[3]}}})"));
  EXPECT_EQ(out, R"({"a":[{"b":[[],{}]},2],"c":{"d":{"e":[3]}}})");
}

// -0 in any spelling is read as a float so its sign survives. One past the largest unsigned 64-bit
// value, or one below the smallest signed value, also becomes a float.
TEST(ReadJson, NumbersAsThePageWritesThem) {
  struct Case {
    const char* text;
    Json::value_t type;
    const char* written;  // as AppendCompactJson writes it back
  } cases[] = {
      {"0", Json::value_t::number_unsigned, "0"},
      {"-0", Json::value_t::number_float, "-0.0"},
      {"-0.0", Json::value_t::number_float, "-0.0"},
      {"-0e0", Json::value_t::number_float, "-0.0"},
      {"0.0", Json::value_t::number_float, "0.0"},
      {"-1", Json::value_t::number_integer, "-1"},
      {"5e0", Json::value_t::number_float, "5.0"},
      {"18446744073709551615", Json::value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", Json::value_t::number_float, "1.8446744073709552e19"},
      {"-9223372036854775808", Json::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", Json::value_t::number_float, "-9.223372036854776e18"},
  };
  for (const auto& c : cases) {
    Result<Json> v = ReadJson(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v.value().type(), c.type) << c.text;
    std::string out;
    AppendCompactJson(&out, v.value());
    EXPECT_EQ(out, c.written) << c.text;
  }
  Result<Json> in_array = ReadJson(R"({"a":[-0,{"b":-0}]})");
  ASSERT_TRUE(in_array.ok());
  EXPECT_TRUE(std::signbit(in_array.value()["a"][0].get<double>()));
  EXPECT_TRUE(std::signbit(in_array.value()["a"][1]["b"].get<double>()));
}

// A repeated key keeps its last value, and the comparison ignores key order. Each bad text must
// fail with an error containing "parse error".
TEST(ReadJson, ValuesAndErrors) {
  Result<Json> v = ReadJson(R"( {"b":[1,"x",null,true,{}],"a":{"k":"first","k":"last"},"e":[]} )");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value(), Json::parse(R"({"a":{"k":"last"},"b":[1,"x",null,true,{}],"e":[]})"));
  for (const char* bad : {"", "{", "[1,]", "{\"a\":1}x", "\"\xff\"", "{\"a\" 1}", "01", "-", "[1] [2]"}) {
    Result<Json> r = ReadJson(bad);
    EXPECT_FALSE(r.ok()) << bad;
    if (!r.ok()) {
      EXPECT_NE(r.error().find("parse error"), std::string::npos) << r.error();
    }
  }
}

// Only white space may follow the value. The parser underneath takes a NUL
// byte for the end of its input; the reader does not.
TEST(ReadJson, NothingButWhiteSpaceAfterTheValue) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"name":"a"})", true},
      {"{\"name\":\"a\"} \t\r\n", true},
      {"{\"name\":\"a\"}\0 anything"s, false},
      {"{\"name\":\"a\"}\0"s, false},
      {"{\"name\":\"a\"}\n\0"s, false},
      {"{\"name\":\"a\"}\0\0"s, false},
      {"\0{\"name\":\"a\"}"s, false},
      {"{\"name\":\"a\0\"}"s, false},
      {"[1]\0]"s, false},
      {"5\0"s, false},
      {"{\"name\":\"a\"} x", false},
      {"{\"name\":\"a\"}\f", false},  // not JSON's white space
  };
  for (const Case& c : cases) {
    Result<Json> r = ReadJson(c.text, /*envelope=*/1);
    // Printing through Json escapes the NUL bytes, so a failing case shows its text in full.
    EXPECT_EQ(r.ok(), c.ok) << Json(c.text).dump();
    if (r.ok()) {
      EXPECT_EQ(r.value(), Json({{"name", "a"}}));
    } else {
      EXPECT_NE(r.error().find("parse error"), std::string::npos) << r.error();
    }
  }
}

// A value exactly kMaxJsonDepth deep is kept; a deeper one still parses but is marked unreadable
// rather than failing the read.
TEST(ReadJson, EachValueBelowTheEnvelopeHeldToTheLimit) {
  const int limit = kMaxJsonDepth;
  // Without envelope the whole text is one value.
  Result<Json> at_limit = ReadJson(Nested(limit));
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(DepthOf(at_limit.value()), limit);
  for (int depth : {limit + 1, 100000}) {
    Result<Json> over = ReadJson(Nested(depth));
    ASSERT_TRUE(over.ok()) << depth;
    EXPECT_TRUE(IsUnreadable(over.value())) << depth;
  }

  // A call's arguments: the object is framing, each member is held alone,
  // and only the member that is too deep is lost.
  std::string call = R"({"a":)" + Nested(limit) + R"(,"b":)" + Nested(limit + 1) + R"(,"c":"after","d":{"e":)" +
                     Nested(limit - 1) + "}}";
  // Members a, c and d survive, and only b, one level too deep, is marked unreadable.
  Result<Json> args = ReadJson(call, 1);
  ASSERT_TRUE(args.ok());
  EXPECT_EQ(DepthOf(args.value()["a"]), limit);
  EXPECT_TRUE(IsUnreadable(args.value()["b"]));
  EXPECT_EQ(args.value()["c"], "after");
  EXPECT_EQ(DepthOf(args.value()["d"]["e"]), limit - 1);
  EXPECT_FALSE(IsUnreadable(args.value()["d"]));
  // The object member that holds one level itself counts that level.
  EXPECT_TRUE(IsUnreadable(ReadJson(R"({"d":{"e":)" + Nested(limit) + "}}", 1).value()["d"]));
  // A key repeated after a value too deep keeps the last value, as always.
  EXPECT_EQ(ReadJson(R"({"p":)" + Nested(200) + R"(,"p":1})", 1).value()["p"], 1);
  // Deep objects are held like arrays.
  std::string objects;
  for (int i = 0; i < limit + 1; ++i) objects += R"({"k":)";
  objects += "1" + std::string(limit + 1, '}');
  EXPECT_TRUE(IsUnreadable(ReadJson(R"({"p":)" + objects + "}", 1).value()["p"]));
  // A body that is not an object has no framing to give: it is the value.
  EXPECT_TRUE(IsUnreadable(ReadJson(Nested(limit + 1), 1).value()));
  EXPECT_FALSE(IsUnreadable(ReadJson(Nested(limit), 1).value()));

  // Two levels of framing, as in {"cmd":…,"args":{…}}.
  Result<Json> line = ReadJson(R"({"cmd":"db_all","args":{"params":)" + Nested(100000) + R"(,"name":"x"}})", 2);
  ASSERT_TRUE(line.ok());
  EXPECT_TRUE(IsUnreadable(line.value()["args"]["params"]));
  EXPECT_EQ(line.value()["args"]["name"], "x");

  // What lies past the limit is still checked as JSON.
  EXPECT_FALSE(ReadJson(R"({"p":)" + Nested(200, "1,") + "}", 1).ok());
  EXPECT_FALSE(ReadJson(R"({"p":)" + Nested(200) + "]}", 1).ok());
}

// Numbers appear in backticks, with floats written as ShortestDouble writes them; strings appear
// quoted and escaped; arrays and objects are named by kind alone.
TEST(DescribeUnexpected, NamesWhatWasFound) {
  EXPECT_EQ(DescribeUnexpected(Json(nullptr)), "null");
  EXPECT_EQ(DescribeUnexpected(Json(false)), "boolean `false`");
  EXPECT_EQ(DescribeUnexpected(Json(5)), "integer `5`");
  EXPECT_EQ(DescribeUnexpected(Json::parse("18446744073709551615")), "integer `18446744073709551615`");
  EXPECT_EQ(DescribeUnexpected(Json::parse("-9223372036854775808")), "integer `-9223372036854775808`");
  EXPECT_EQ(DescribeUnexpected(Json(2.0)), "floating point `2.0`");
  EXPECT_EQ(DescribeUnexpected(Json("a\"b")), "string \"a\\\"b\"");
  EXPECT_EQ(DescribeUnexpected(Json::array()), "sequence");
  EXPECT_EQ(DescribeUnexpected(Json::object()), "map");
  EXPECT_EQ(InvalidTypeText(Json(5), "a string"), "invalid type: integer `5`, expected a string");
}

// UserAgent joins a product token, the version as FormatSemVer writes it and kOsName in
// parentheses.
TEST(AppIdentity, VersionAndUserAgent) {
  PackageInfo info = MakePackageInfo();
  EXPECT_EQ(info.name, "Vendoria");
  EXPECT_EQ(info.version.major, 1u);
  EXPECT_EQ(info.version.minor, 0u);
  EXPECT_EQ(info.version.patch, 3u);
  EXPECT_TRUE(info.version.pre.empty());
  EXPECT_TRUE(info.version.build.empty());
  EXPECT_EQ(FormatSemVer(info.version), "1.0.3");
  EXPECT_EQ(info.authors, "Bramwick");
  EXPECT_EQ(info.description, "Bramwick Vendoria for computers");
  EXPECT_EQ(info.package_name, "vendoria-desktop");
  // The system that really runs the program, as the README says.
  EXPECT_EQ(kOsName, "linux");
  EXPECT_EQ(UserAgent(), "BramwickVendoria/1.0.3 (linux)");
}

// Valid versions must format back to exactly their input. The invalid ones lack a patch number,
// have a leading zero, an empty prerelease, a non-numeric part, an empty build identifier, or are
// empty.
TEST(AppIdentity, SemVerForms) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"1.0.3", true}, {"10.20.30-rc.1+build.5", true}, {"1.0", false}, {"01.0.3", false},
      {"1.0.3-", false}, {"1.0.x", false}, {"", false}, {"1.0.3+a..b", false},
  };
  for (const auto& c : cases) {
    auto v = ParseSemVer(c.text);
    EXPECT_EQ(v.has_value(), c.valid) << c.text;
    if (v) {
      EXPECT_EQ(FormatSemVer(*v), c.text);
    }
  }
}

// MakeDesktopState joins fixed names under the given folder and leaves http_client empty; a folder
// that does not exist is accepted.
TEST(DesktopState, PathsUnderTheDataFolderAndNothingCreated) {
  auto s = MakeDesktopState("/nonexistent/vendoria-data");
  EXPECT_EQ(s->databases_dir, "/nonexistent/vendoria-data/databases");
  EXPECT_EQ(s->vault_path, "/nonexistent/vendoria-data/secrets.bin");
  EXPECT_FALSE(s->http_client);
}

}  // namespace
}  // namespace vendoria
