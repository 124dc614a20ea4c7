// The pure rules of the vault file: plain-text writing and reading, the
// temporary name, and the sealing of bytes.
#include <gtest/gtest.h>

#include <string>

#include "shell/vault/protect.h"
#include "shell/vault/vault_file.h"
#include "tests/vault/vault_test_support.h"

namespace vendoria::vault {
namespace {

// NestedObject(3) gives {"k":{"k":{}}}: two openings from the loop, the inner {}, then two
// closings.
std::string NestedObject(int levels) {  // `levels` objects, the top one included
  std::string text;
  for (int i = 1; i < levels; ++i) text += "{\"k\":";
  text += "{}";
  for (int i = 1; i < levels; ++i) text += "}";
  return text;
}

// Each contents must serialize to exactly this compact text, with keys sorted by byte.
TEST(SerializeVault, CompactTextWithExactlyTheseEscapes) {
  struct Case {
    Json contents;
    std::string plain;
  } cases[] = {
      {Json::object(), "{}"},
      {{{"b", "2"}, {"a", "1"}, {"Z", "0"}}, R"({"Z":"0","a":"1","b":"2"})"},
      {{{"v", "l1\nl2\t\"q\"\x01\\"}}, R"({"v":"l1\nl2\t\"q\"\u0001\\"})"},
      {{{"v", "\b\f\r\x1f\x7f"}}, "{\"v\":\"\\b\\f\\r\\u001f\x7f\"}"},
      {{{"v", "caf\xC3\xA9 a/b \xF0\x9F\x98\x80"}}, "{\"v\":\"caf\xC3\xA9 a/b \xF0\x9F\x98\x80\"}"},
      {{{"", ""}}, R"({"":""})"},
      {{{std::string("a\0b", 3), "x"}}, R"({"a\u0000b":"x"})"},
      // Byte order, not letter order: 'Z' < 'a' < 'é'.
      {{{"\xC3\xA9", "e"}, {"a", "a"}, {"Z", "z"}}, "{\"Z\":\"z\",\"a\":\"a\",\"\xC3\xA9\":\"e\"}"},
      // Values of other types found in a file are written back compactly.
      {{{"n", 12}, {"neg", -3}, {"f", 1.5}, {"t", true}, {"u", nullptr}, {"a", Json::array({1, Json{{"k", "v"}}})}},
       R"({"a":[1,{"k":"v"}],"f":1.5,"n":12,"neg":-3,"t":true,"u":null})"},
  };
  // The text is compared byte for byte.
  for (const auto& c : cases) EXPECT_EQ(SerializeVault(c.contents), c.plain) << c.contents.dump();
}

TEST(ParseVaultText, AcceptsOneObjectWithWhiteSpaceAround) {
  struct Case {
    std::string text;
    Json contents;
  } cases[] = {
      {"{}", Json::object()},
      {" \t\r\n{\"a\":\"1\"} \t\r\n", {{"a", "1"}}},
      {R"({"k":"first","k":"last"})", {{"k", "last"}}},
      {R"({"n":12,"s":"x","o":{"a":[true,null]}})", {{"n", 12}, {"s", "x"}, {"o", {{"a", {true, nullptr}}}}}},
      {R"({"\u00e9\n":"\ud83d\ude00 \/"})", {{"\xC3\xA9\n", "\xF0\x9F\x98\x80 /"}}},
      {R"({"A":"1","a":"2"})", {{"A", "1"}, {"a", "2"}}},
      {R"({"s":"[[[{{{"})", {{"s", "[[[{{{"}}},
  };
  for (const auto& c : cases) {
    auto parsed = ParseVaultText(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.value(), c.contents) << c.text;
  }
  // A key given twice is written once, with its last value.
  EXPECT_EQ(SerializeVault(ParseVaultText(R"({"k":"1","j":"x","k":"2"})").value()), R"({"j":"x","k":"2"})");
}

TEST(ParseVaultText, DepthLimitCountsTheTopLevelObject) {
  // With the top object counted, kMaxVaultDepth levels parse and one more fails.
  EXPECT_TRUE(ParseVaultText(NestedObject(kMaxVaultDepth)).ok());
  EXPECT_FALSE(ParseVaultText(NestedObject(kMaxVaultDepth + 1)).ok());
  // Arrays count as levels too.
  std::string arrays = "{\"k\":" + std::string(kMaxVaultDepth - 1, '[') + std::string(kMaxVaultDepth - 1, ']') + "}";
  EXPECT_TRUE(ParseVaultText(arrays).ok());
  arrays = "{\"k\":" + std::string(kMaxVaultDepth, '[') + std::string(kMaxVaultDepth, ']') + "}";
  EXPECT_FALSE(ParseVaultText(arrays).ok());
  // Brackets inside strings are not levels.
  EXPECT_TRUE(ParseVaultText("{\"k\":\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"}").ok());
}

// Each text must fail as kDamaged: empty, a top value that is not an object, trailing text, a BOM,
// bad UTF-8, an encoded surrogate, broken syntax, a NUL after the object, a raw control character,
// a leading zero.
TEST(ParseVaultText, DamagedTexts) {
  const std::string damaged[] = {
      "",
      "   ",
      "[]",
      R"(["a"])",
      R"("text")",
      "null",
      "12",
      "true",
      "{} x",
      "{}{}",
      "{}\x0b",            // vertical tab is not JSON white space
      "\xEF\xBB\xBF{}",    // byte-order mark
      "{\"a\":\"\xC3\"}",  // invalid UTF-8
      "{\"a\":\"\xED\xA0\x80\"}",  // encoded surrogate
      "{\"a\":'x'}",
      "{\"a\":\"1\",}",
      "{\"a\" \"1\"}",
      "{a:\"1\"}",
      std::string("{}\0", 3),
      std::string("{}\0garbage", 10),
      "{\"a\":\"\x01\"}",  // raw control character in a string
      "{\"a\":01}",
  };
  for (const auto& text : damaged) {
    auto parsed = ParseVaultText(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error(), testing::kDamaged) << text;
  }
}

// Only the last extension of the file name gives way to .tmp. A name with none gets one, a leading
// dot is not an extension, a trailing dot is replaced, and a dot in the folder name is ignored.
TEST(TemporaryPathFor, ReplacesOrAddsTheExtension) {
  struct Case {
    std::string vault;
    std::string temporary;
  } cases[] = {
      {"/d/secrets.bin", "/d/secrets.tmp"},
      {"/d/secrets", "/d/secrets.tmp"},
      {"/d/a.b.c", "/d/a.b.tmp"},
      {"/d/.hidden", "/d/.hidden.tmp"},
      {"/d/name.", "/d/name.tmp"},
      {"/d.x/plain", "/d.x/plain.tmp"},
      {"secrets.bin", "secrets.tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(TemporaryPathFor(c.vault).string(), c.temporary) << c.vault;
}

class SealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sodium must be ready before randombytes_buf fills the user key.
    ASSERT_TRUE(SodiumReady());
    randombytes_buf(user_.data(), user_.size());
    // The protection key comes from both the user key and the machine id.
    key_ = DeriveProtectionKey(user_, "machine-a");
  }
  SecretKey user_;
  SecretKey key_;
};

TEST_F(SealTest, RoundTripWithFreshNonceAndNoClearText) {
  const std::string plain = R"({"bramwick.tokens.v1":"secret-token-value"})";
  auto a = Seal(key_, plain);
  auto b = Seal(key_, plain);
  ASSERT_TRUE(a.ok() && b.ok());
  // The sealed size is 24 + plain size + 16, whatever the text.
  EXPECT_EQ(a.value().size(), 24 + plain.size() + 16);
  // Two seals of the same text differ, so each seal has fresh random bytes.
  EXPECT_NE(a.value(), b.value());
  EXPECT_EQ(a.value().find("secret-token-value"), std::string::npos);
  EXPECT_EQ(Open(key_, a.value()), plain);
  EXPECT_EQ(Open(key_, b.value()), plain);
  // An empty plain text also round trips.
  auto empty = Seal(key_, "");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(Open(key_, empty.value()), "");
}

TEST_F(SealTest, OpensOnlyUnderTheSameUserKeyAndMachine) {
  auto sealed = Seal(key_, "{}").value();
  SecretKey other_user;
  randombytes_buf(other_user.data(), other_user.size());
  // Changing either input of the derivation makes Open return nullopt.
  EXPECT_EQ(Open(DeriveProtectionKey(other_user, "machine-a"), sealed), std::nullopt);
  EXPECT_EQ(Open(DeriveProtectionKey(user_, "machine-b"), sealed), std::nullopt);
  EXPECT_EQ(Open(DeriveProtectionKey(user_, "machine-a"), sealed), "{}");
  EXPECT_FALSE(DeriveProtectionKey(user_, "machine-a") == DeriveProtectionKey(user_, "machine-b"));
}

TEST_F(SealTest, EveryAlteredOrShortenedFormFails) {
  auto sealed = Seal(key_, R"({"k":"v"})").value();
  // Flipping the low bit of any single byte makes opening fail.
  for (size_t i = 0; i < sealed.size(); ++i) {
    std::string altered = sealed;
    altered[i] = static_cast<char>(altered[i] ^ 0x01);
    EXPECT_EQ(Open(key_, altered), std::nullopt) << "byte " << i;
  }
  // Every shorter prefix fails, down to length 0.
  for (size_t n = 0; n < sealed.size(); ++n) {
    EXPECT_EQ(Open(key_, sealed.substr(0, n)), std::nullopt) << "length " << n;
  }
  EXPECT_EQ(Open(key_, sealed + "x"), std::nullopt);
}

}  // namespace
}  // namespace vendoria::vault
