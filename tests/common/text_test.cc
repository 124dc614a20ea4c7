/*
 * Checks the helpers of shell/common/text.h against fixed inputs and outputs. It covers lossy
 * UTF-8 repair together with the validity check, trimming of Unicode whitespace, ASCII-only case
 * folding and comparison, Base64 encoding with strict decoding, and OS error messages.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "shell/common/text.h"

namespace vendoria {
namespace {

TEST(Utf8Lossy, MaximalSubpartsEachBecomeOneReplacement) {
  // R is the sequence that each rejected subpart becomes, so every expected output counts one R
  // per maximal subpart, not one R per bad byte.
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "abc"},
      {"é€😀", "é€😀"},
      {"\xFF", R},
      {"a\x80z", "a" + R + "z"},
      {"\xC3", R},                          // truncated two-byte sequence
      {"\xE2\x82", R},                      // truncated three-byte sequence: one subpart
      {"\xE2\x82z", R + "z"},
      {"\xF0\x9F\x98", R},                  // truncated four-byte sequence
      {"\xED\xA0\x80", R + R + R},          // surrogate: lead then two lone continuations
      {"\xC0\xAF", R + R},                  // overlong
      {"\xE0\x80\xAF", R + R + R},
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF5", R},
      {std::string("\x00", 1), std::string("\x00", 1)},
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",  // the Unicode standard's example
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8Lossy(c.in), c.out) << c.in;
    // A string must count as valid exactly when repair leaves it unchanged, so this one comparison
    // gives the expected answer for every case.
    EXPECT_EQ(IsValidUtf8(c.in), c.in == c.out);
  }
}

TEST(TrimUnicodeWhitespace, BothEndsOnly) {
  EXPECT_EQ(TrimUnicodeWhitespace(" \t\n a b \r\v\f"), "a b");
  // Non-ASCII White_Space characters are trimmed at both ends, just like the ASCII ones.
  EXPECT_EQ(TrimUnicodeWhitespace("\u00A0\u3000x\u2028\u0085"), "x");
  EXPECT_EQ(TrimUnicodeWhitespace("\u200Bx"), "\u200Bx");  // zero-width space is not White_Space
  // Input that is all whitespace and empty input both give the empty string.
  EXPECT_EQ(TrimUnicodeWhitespace("   "), "");
  EXPECT_EQ(TrimUnicodeWhitespace(""), "");
}

TEST(AsciiCase, OnlyLettersOfAsciiFold) {
  // The punctuation on either side of the letter ranges (@ [ ` {) shows that folding stops exactly
  // at A-Z and a-z.
  EXPECT_EQ(AsciiLower("Content-TYPE: @[`{Z]"), "content-type: @[`{z]");
  EXPECT_EQ(AsciiLower("ÉCOLE"), "École");  // non-ASCII bytes stand for themselves
  EXPECT_EQ(AsciiUpper("pci\\vid_0a5f:`{z@"), "PCI\\VID_0A5F:`{Z@");
  EXPECT_EQ(AsciiUpper("école"), "éCOLE");
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"UTF-8", "utf-8", true}, {"", "", true},        {"Location", "LOCATION", true},
      {"@", "`", false},        {"[", "{", false},     {"É", "é", false},
      {"abc", "abcd", false},   {"x-Mac", "x-mad", false},
  };
  // Lengths must match as well, and É against é stays unequal because only ASCII letters fold.
  for (const auto& c : cases) EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Base64, EncodeAndStrictDecode) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {std::string("\x00\x01\xFF", 3), "AAH/"}, {"\xFB\xFF", "+/8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    // Base64Length predicts the encoded size from the byte count alone, padding included, so 4
    // bytes give 8 characters.
    EXPECT_EQ(Base64Length(c.bytes.size()), c.text.size());
    auto d = Base64DecodeStrict(c.text);
    ASSERT_TRUE(d.has_value()) << c.text;
    EXPECT_EQ(*d, c.bytes);
  }
  // Strict decoding refuses missing or extra padding, set bits in the unused tail of the last
  // character (Zh==, Zm9=), whitespace, the URL-safe alphabet, and padding anywhere except at the
  // end.
  for (const char* bad : {"Zg", "Zg=", "Zg===", "Z===", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zg==Zg==", "-_8=",
                          "Zm9v=", "====", "Zm=v"}) {
    EXPECT_FALSE(Base64DecodeStrict(bad).has_value()) << bad;
  }
}

TEST(OsErrorText, SystemTextThenNumber) {
  // The system's message comes first, then the errno value as "(os error N)".
  EXPECT_EQ(OsErrorText(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(OsErrorText(EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace vendoria
