#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/common/app_identity.h"
#include "shell/common/desktop_state.h"
#include "shell/common/json_text.h"

namespace vendoria {
namespace {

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
    EXPECT_EQ(std::strtod(ShortestDouble(c.d).c_str(), nullptr), c.d);
  }
}

TEST(JsonString, EscapesOnlyWhatJsonRequires) {
  EXPECT_EQ(JsonString("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(JsonString("l1\nl2\r\t\b\f"), R"("l1\nl2\r\t\b\f")");
  EXPECT_EQ(JsonString(std::string("\x01\x1f", 2)), R"("\u0001\u001f")");
  EXPECT_EQ(JsonString("é/€"), "\"é/€\"");
  EXPECT_EQ(JsonString(std::string("a\0b", 3)), R"("a\u0000b")");
  // The length written ahead is the length written.
  std::string every;
  for (int c = 0; c < 0x80; ++c) every.push_back(static_cast<char>(c));
  for (const std::string& s : {std::string(), every, std::string("é/€\"\\"), std::string(1000, '\x01')}) {
    EXPECT_EQ(JsonStringLength(s), JsonString(s).size());
  }
}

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
  EXPECT_EQ(UserAgent(), "BramwickVendoria/1.0.3 (" + std::string(kOsName) + ")");
}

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

TEST(DesktopState, PathsUnderTheDataFolderAndNothingCreated) {
  auto s = MakeDesktopState("/nonexistent/vendoria-data");
  EXPECT_EQ(s->databases_dir, "/nonexistent/vendoria-data/databases");
  EXPECT_EQ(s->vault_path, "/nonexistent/vendoria-data/secrets.bin");
  EXPECT_FALSE(s->http_client);
}

}  // namespace
}  // namespace vendoria
