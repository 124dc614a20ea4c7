/*
 * Checks the label lookup and the decoder against cases written out here and, when node is
 * installed, against Node's TextDecoder. StandardLabels feeds both the direct label test and the
 * Node label comparison. Each Node comparison packs all of its inputs into one JSON array, makes a
 * single RunNode call, and reads the answers back by index in the same order the inputs were
 * pushed. kDecodeScript is shared by the three decode comparisons and expects each input as an
 * [encoding, bytes] pair.
 */
#include <gtest/gtest.h>

#include <map>

#include "shell/common/text.h"
#include "shell/http/encoding.h"
#include "tests/http_text/node_oracle.h"

namespace vendoria::http {
namespace {

// The UTF-8 bytes of U+FFFD, which is what each decoding error becomes; it is joined with literals
// to build the expected texts.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Builds a byte string from ints, so bytes above 0x7F and embedded zero bytes can be written
// without hex-escape pitfalls; each value is truncated to char.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// The Encoding Standard's labels, by encoding.
const std::map<std::string, std::vector<std::string>>& StandardLabels() {
  // Built on first call and never destroyed, so the returned reference stays valid for the whole
  // test run. The keys are the exact spellings that EncodingForLabel must return.
  static const auto* labels = new std::map<std::string, std::vector<std::string>>{
      {"UTF-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8",
                 "x-unicode20utf8"}},
      {"IBM866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2", {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592",
                      "iso_8859-2", "iso_8859-2:1987", "l2", "latin2"}},
      {"ISO-8859-3", {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593",
                      "iso_8859-3", "iso_8859-3:1988", "l3", "latin3"}},
      {"ISO-8859-4", {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594",
                      "iso_8859-4", "iso_8859-4:1988", "l4", "latin4"}},
      {"ISO-8859-5", {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5",
                      "iso88595", "iso_8859-5", "iso_8859-5:1988"}},
      {"ISO-8859-6", {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic",
                      "ecma-114", "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127",
                      "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7", {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7",
                      "iso-ir-126", "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987",
                      "sun_eu_greek"}},
      {"ISO-8859-8", {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e",
                      "iso-ir-138", "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988",
                      "visual"}},
      {"ISO-8859-8-I", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10", {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910",
                       "l6", "latin6"}},
      {"ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15",
                       "l9"}},
      {"ISO-8859-16", {"iso-8859-16"}},
      {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", {"koi8-ru", "koi8-u"}},
      {"macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620",
                       "windows-874"}},
      {"windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252", {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819",
                        "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1",
                        "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
                        "x-cp1252"}},
      {"windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254", {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9",
                        "iso88599", "iso_8859-9", "iso_8859-9:1989", "l5", "latin5",
                        "windows-1254", "x-cp1254"}},
      {"windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"GBK", {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk",
               "iso-ir-58", "x-gbk"}},
      {"gb18030", {"gb18030"}},
      {"Big5", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"Shift_JIS", {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis",
                     "windows-31j", "x-sjis"}},
      {"EUC-KR", {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
                  "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
      {"replacement", {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext",
                       "iso-2022-kr", "replacement"}},
      {"UTF-16BE", {"unicodefffe", "utf-16be"}},
      {"UTF-16LE", {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16",
                    "utf-16le"}},
      {"x-user-defined", {"x-user-defined"}},
  };
  return *labels;
}

// Every lowercase label must give back exactly its key's spelling, case included (e.g. "sjis"
// gives "Shift_JIS", not "shift_jis").
TEST(EncodingForLabel, EveryLabelOfTheStandardMaps) {
  for (const auto& [name, labels] : StandardLabels()) {
    for (const auto& label : labels) EXPECT_EQ(EncodingForLabel(label), name) << label;
  }
}

// Only the five ASCII white-space characters (tab, LF, FF, CR, space) are trimmed, and only at the
// ends; letter case is ignored. Anything else, such as inner spaces, vertical tab, a no-break
// space or the 8-byte string "latin1\0x" with its NUL, makes the label unknown and gives nullopt.
TEST(EncodingForLabel, CaseAndSurroundingWhiteSpace) {
  struct Case {
    std::string label;
    std::optional<std::string_view> name;
  } cases[] = {
      {"UTF-8", "UTF-8"},
      {"  Latin1\t", "windows-1252"},
      {"\n\f\rISO-8859-1 ", "windows-1252"},
      {"Shift_JIS", "Shift_JIS"},
      {"x-USER-defined", "x-user-defined"},
      {"utf 8", std::nullopt},         // inner white space is part of the label
      {"utf-8\v", std::nullopt},       // vertical tab is no ASCII white space
      {"\u00A0utf-8", std::nullopt},   // nor is a no-break space
      {" Replacement ", "replacement"},
      {"utf-32", std::nullopt},
      {"iso-8859-12", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"utf-8;", std::nullopt},
      {std::string("latin1\0x", 8), std::nullopt},
  };
  // Compares an optional<string> result with an optional<string_view>, so both "unknown" and the
  // exact name are checked.
  for (const auto& c : cases) EXPECT_EQ(EncodingForLabel(c.label), c.name) << c.label;
}

// A byte order mark wins over the requested encoding and is stripped: EF BB BF selects UTF-8, FF
// FE selects UTF-16LE and FE FF selects UTF-16BE. For example, FF FE 'h' 00 E9 00 asked for as
// UTF-8 decodes as UTF-16LE to "hé", and even "replacement" gives way. FE FE is not a mark, so
// windows-1252 reads it as two þ.
TEST(Decode, ByteOrderMarkOverridesTheEncodingAndIsRemoved) {
  struct Case {
    std::string bytes, encoding, text;
  } cases[] = {
      {"\xEF\xBB\xBF" "caf\xC3\xA9", "windows-1252", "café"},
      {"\xEF\xBB\xBF", "UTF-8", ""},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", "UTF-8", "\uFEFFx"},  // only the first mark goes
      {Bytes({0xFF, 0xFE, 'h', 0, 0xE9, 0}), "UTF-8", "hé"},
      {Bytes({0xFE, 0xFF, 0, 'h', 0, 0xE9}), "UTF-16LE", "hé"},
      {Bytes({0xFF, 0xFE}), "Shift_JIS", ""},
      {Bytes({0xFF, 0xFE, 'a'}), "UTF-8", R},             // odd byte after the mark
      {"\xEF\xBB\xBFhi", "replacement", "hi"},
      {"\xEF\xBB", "UTF-8", R},                          // a truncated mark is no mark
      {"\xFE\xFF", "windows-1252", ""},
      {"\xFE\xFE", "windows-1252", "\u00FE\u00FE"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.bytes, c.encoding), c.text) << c.encoding;
}

// Each malformed UTF-8 sequence becomes one U+FFFD, and the byte that breaks it is read again. For
// E2 82 'z', the cut-short prefix E2 82 gives one R and 'z' is kept. For ED A0 80, ED accepts only
// 80..9F next, so ED, A0 and 80 each give an R. F4 90 80 80 likewise gives four.
TEST(Decode, Utf8ReplacesEachMalformedSequence) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"plain ASCII", "plain ASCII"},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", "€😀"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC3", R},
      {"\xE2\x82", R},
      {"\xE2\x82z", R + "z"},
      {"\xED\xA0\x80", R + R + R},  // an encoded surrogate
      {"\xC0\x80", R + R},          // overlong
      {"\xF4\x90\x80\x80", R + R + R + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decode(c.bytes, "UTF-8"), c.text);
    // The same output for an unknown name shows that Decode falls back to UTF-8 rather than
    // failing.
    EXPECT_EQ(Decode(c.bytes, "no-such-encoding"), c.text);
  }
}

// Bytes are read as 16-bit code units. An unpaired surrogate becomes one U+FFFD and the next unit
// is read again. A final odd byte adds one more U+FFFD, except after a dangling lead surrogate:
// there D83D plus the single byte 00 together give just one R.
TEST(Decode, Utf16) {
  struct Case {
    std::string bytes, encoding, text;
  } cases[] = {
      {Bytes({'a', 0, 0xAC, 0x20}), "UTF-16LE", "a€"},
      {Bytes({0, 'a', 0x20, 0xAC}), "UTF-16BE", "a€"},
      {Bytes({0x3D, 0xD8, 0x00, 0xDE}), "UTF-16LE", "😀"},
      {Bytes({0xD8, 0x3D, 0xDE, 0x00}), "UTF-16BE", "😀"},
      {Bytes({0x00, 0xDE, 'a', 0}), "UTF-16LE", R + "a"},             // lone trail surrogate
      {Bytes({0x3D, 0xD8, 'a', 0}), "UTF-16LE", R + "a"},             // lead, then no trail
      {Bytes({0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE}), "UTF-16LE", R + "😀"},
      {Bytes({0x3D, 0xD8}), "UTF-16LE", R},                          // lead at the end
      {Bytes({0x3D, 0xD8, 0x00}), "UTF-16LE", R},                    // lead and one byte: one error
      {Bytes({'a', 0, 'b'}), "UTF-16LE", "a" + R},                   // odd trailing byte
      {Bytes({'a'}), "UTF-16BE", R},
      {Bytes({0, 0}), "UTF-16BE", std::string("\0", 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.bytes, c.encoding), c.text) << c.encoding;
}

// The tables are the Encoding Standard's indexes. In windows-1252, byte 0x80 is €, but its five
// unmapped bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D decode to the same-numbered C1 controls instead
// of U+FFFD. Bytes undefined in other indexes, such as ISO-8859-3's 0xA5, do give U+FFFD.
TEST(Decode, SingleByteAndSpecialEncodings) {
  struct Case {
    std::string bytes, encoding, text;
  } cases[] = {
      // windows-1252, which ISO-8859-1 and ASCII labels name too.
      {Bytes({0x80, 0x92, 0x9F, 0xE9, 0xFF}), "windows-1252", "€’Ÿéÿ"},
      {Bytes({0x81, 0x8D, 0x8F, 0x90, 0x9D}), "windows-1252", "\u0081\u008D\u008F\u0090\u009D"},
      // Undefined bytes become U+FFFD.
      {Bytes({0xAA, 0xD2}), "windows-1253", R + R},
      {Bytes({0xDB, 0xFC}), "windows-874", R + R},
      {Bytes({0xA1}), "ISO-8859-3", "Ħ"},
      {Bytes({0xA5}), "ISO-8859-3", R},
      {Bytes({0xA4}), "ISO-8859-15", "€"},
      {Bytes({0xC6, 0xF0}), "macintosh", "∆\uF8FF"},
      {Bytes({0xFF}), "x-mac-cyrillic", "€"},
      {Bytes({0xAE, 0xBE}), "KOI8-U", "ўЎ"},
      {Bytes({0xC1, 0xE2}), "KOI8-R", "аБ"},
      {Bytes({0xE0}), "ISO-8859-8-I", "א"},
      {Bytes({0xCA}), "windows-1255", "\u05BA"},
      {Bytes({0xD5, 0xFE}), "windows-1258", "Ơ₫"},
      {"abc", "IBM866", "abc"},
      // x-user-defined: high bytes to U+F780..U+F7FF.
      {Bytes({'a', 0x80, 0xFF}), "x-user-defined", "a\uF780\uF7FF"},
      // replacement: one U+FFFD for any non-empty input.
      {"abc\xFF", "replacement", R},
      {"", "replacement", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.bytes, c.encoding), c.text) << c.encoding;
}

// Recovery rule for multi-byte codes: a bad trail byte that is ASCII is not consumed, so GBK 81 20
// gives R then a space, while a non-ASCII bad trail such as 81 FF is swallowed into a single R. In
// gb18030, 81 30 81 ' ' fails at the fourth byte. It emits R, re-reads 0x30 as "0", retries 0x81
// as a lead, and that lead meets ' ' to give R and a space.
TEST(Decode, MultiByte) {
  struct Case {
    std::string bytes, encoding, text;
  } cases[] = {
      // gb18030 and GBK: one, two and four bytes.
      {Bytes({0xD6, 0xD0, 0xCE, 0xC4}), "GBK", "中文"},
      {Bytes({0x80}), "gb18030", "€"},
      {Bytes({0xA2, 0xE3}), "gb18030", "€"},
      {Bytes({0x81, 0x30, 0x81, 0x30}), "gb18030", "\u0080"},
      {Bytes({0x84, 0x31, 0xA4, 0x39}), "gb18030", "\uFFFF"},
      {Bytes({0x90, 0x30, 0x81, 0x30}), "gb18030", "\U00010000"},
      {Bytes({0xE3, 0x32, 0x9A, 0x35}), "gb18030", "\U0010FFFF"},
      {Bytes({0x81, 0x35, 0xF4, 0x37}), "gb18030", "\uE7C7"},
      {Bytes({0x84, 0x31, 0xA5, 0x30}), "gb18030", R},     // beyond the BMP ranges
      {Bytes({0xFE, 0x51}), "gb18030", "\uE816"},
      {Bytes({0xFE, 0x59}), "gb18030", "\u9FB4"},
      {Bytes({0x82, 0x35, 0x90, 0x37}), "gb18030", "\u9FB4"},
      {Bytes({0x84, 0x31, 0x82, 0x36}), "gb18030", "\uFE10"},
      {Bytes({0xA6, 0xD9}), "gb18030", "\uFE10"},
      {Bytes({0xA3, 0xA0}), "GBK", "\u3000"},
      {Bytes({0x81, 0x39, 0xEE, 0x39}), "gb18030", "\u3400"},
      {Bytes({0x83, 0x36, 0xC7, 0x39}), "gb18030", "\uE76C"},
      {Bytes({0xFF}), "GBK", R},
      {Bytes({0x81, 'A'}), "GBK", "丄"},
      {Bytes({0x81, ' '}), "GBK", R + " "},               // bad trail: ASCII read again
      {Bytes({0x81, 0x7F}), "GBK", R + "\x7F"},
      {Bytes({0x81, 0xFF}), "GBK", R},
      {Bytes({0x81}), "GBK", R},
      {Bytes({0x81, 0x30}), "gb18030", R},
      {Bytes({0x81, 0x30, 0x81}), "gb18030", R},
      {Bytes({0x81, 0x30, 'a'}), "gb18030", R + "0a"},
      {Bytes({0x81, 0x30, 0x81, ' '}), "gb18030", R + "0" + R + " "},
      // Big5.
      {Bytes({0xA4, 0xA4, 0xA4, 0xE5}), "Big5", "中文"},
      {Bytes({0x88, 0x62, 0x88, 0x64}), "Big5", "\u00CA\u0304\u00CA\u030C"},
      {Bytes({0x88, 0xA3, 0x88, 0xA5}), "Big5", "\u00EA\u0304\u00EA\u030C"},
      {Bytes({0x87, 0x40}), "Big5", "\u43F0"},
      // Codes where glibc's table and the Standard's index part.
      {Bytes({0x8E, 0x69}), "Big5", "\u7BB8"},            // Hong Kong supplement
      {Bytes({0xA1, 0x45, 0xA2, 0x44}), "Big5", "\u2027\uFFE5"},
      {Bytes({0xA3, 0xC0, 0xA3, 0xE0, 0xA3, 0xE1}), "Big5", "\u2400\u2421\u20AC"},
      {Bytes({0xFE, 0xDD}), "Big5", "\u7809"},
      {Bytes({0x81, 0x40}), "Big5", R + "@"},             // below the index
      {Bytes({0x86, 0xFE}), "Big5", R},
      {Bytes({0xA4, ' '}), "Big5", R + " "},
      {Bytes({0x80}), "Big5", R},
      // Shift_JIS.
      {Bytes({0x93, 0xFA, 0x96, 0x7B}), "Shift_JIS", "日本"},
      {Bytes({0xB1, 0xDF}), "Shift_JIS", "ｱﾟ"},
      {Bytes({0x80, 0x5C, 0x7E}), "Shift_JIS", "\u0080\\~"},
      {Bytes({0xF0, 0x40}), "Shift_JIS", "\uE000"},           // user-defined area
      {Bytes({0xF9, 0xFC}), "Shift_JIS", "\uE757"},
      {Bytes({0x87, 0x40}), "Shift_JIS", "①"},
      {Bytes({0xFA, 0x40}), "Shift_JIS", "ⅰ"},
      {Bytes({0xA0}), "Shift_JIS", R},
      {Bytes({0x81, 0x20}), "Shift_JIS", R + " "},
      {Bytes({0x85, 0x40}), "Shift_JIS", R + "@"},
      // EUC-JP.
      {Bytes({0xC6, 0xFC, 0xCB, 0xDC}), "EUC-JP", "日本"},
      {Bytes({0x8E, 0xB1}), "EUC-JP", "ｱ"},
      {Bytes({0x8F, 0xB0, 0xA1}), "EUC-JP", "丂"},
      {Bytes({0xAD, 0xA1}), "EUC-JP", "①"},
      {Bytes({0x8E, 'a'}), "EUC-JP", R + "a"},
      {Bytes({0x8F, 0xB0, 'a'}), "EUC-JP", R + "a"},
      {Bytes({0x8F, 0xB0}), "EUC-JP", R},
      {Bytes({0xC6}), "EUC-JP", R},
      // ISO-2022-JP.
      {"\x1B$B" "F|K\\" "\x1B(B" "ok", "ISO-2022-JP", "日本ok"},
      {"\x1B(J\\~\x1B(B\\~", "ISO-2022-JP", "¥‾\\~"},
      {"\x1B(I" "1\x1B(B", "ISO-2022-JP", "ｱ"},
      {"\x1B$B\x1B(B", "ISO-2022-JP", R},                 // two escapes in a row
      {"\x1B$BF", "ISO-2022-JP", R},                      // lead byte at the end
      {"\x1B$BF\x1B(Bx", "ISO-2022-JP", R + "x"},
      {"\x1B(Xa", "ISO-2022-JP", R + "(Xa"},             // unknown escape
      {"\x1B", "ISO-2022-JP", R},
      {"a\x0E" "b", "ISO-2022-JP", "a" + R + "b"},
      {"\xA4", "ISO-2022-JP", R},
      // EUC-KR.
      {Bytes({0xC7, 0xD1, 0xB1, 0xB9}), "EUC-KR", "한국"},
      {Bytes({0x81, 0x41}), "EUC-KR", "갂"},
      {Bytes({0xA2, 0xE6}), "EUC-KR", "€"},
      {Bytes({0xC9, 0xA1}), "EUC-KR", R},
      {Bytes({0x81, 0x20}), "EUC-KR", R + " "},
      {Bytes({0xC7}), "EUC-KR", R},
  };
  for (const auto& c : cases) {
    // Prints the raw bytes on failure, since many of these inputs are not valid text.
    EXPECT_EQ(Decode(c.bytes, c.encoding), c.text)
        << c.encoding << " " << ::testing::PrintToString(c.bytes);
  }
}

// Reads a JSON array of [encoding, byte array] pairs from the file named by argv[2] and writes one
// JSON line per input, in input order. A constructor or decode error is reported as null. One
// decoder per label is reused; decode() without the stream option flushes its state on each call,
// so inputs do not run into each other. The defaults (not fatal) make errors come out as U+FFFD,
// which matches Decode.
constexpr const char* kDecodeScript = R"(
  const inputs = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
  const decoders = new Map();
  const lines = [];
  for (const [encoding, bytes] of inputs) {
    let out = null;
    try {
      if (!decoders.has(encoding)) decoders.set(encoding, new TextDecoder(encoding));
      out = decoders.get(encoding).decode(Uint8Array.from(bytes));
    } catch (e) {}
    lines.push(JSON.stringify(out));
  }
  process.stdout.write(lines.join('\n') + '\n');
)";

// Checks that both sides name the same encoding for each label; expected keeps each label next to
// our name at the same index as its input.
TEST(EncodingForLabel, AgreesWithNode) {
  if (!testing::NodeAvailable()) GTEST_SKIP() << "node is not installed";
  Json inputs = Json::array();
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& [name, labels] : StandardLabels()) {
    for (const auto& label : labels) {
      inputs.push_back(label);
      expected.emplace_back(label, name);
    }
  }
  // Prints TextDecoder's canonical encoding name for each label, one line per label, or null when
  // Node rejects the label.
  const std::string script = R"(
    const inputs = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
    for (const label of inputs) {
      let out = null;
      try { out = new TextDecoder(label).encoding; } catch (e) {}
      console.log(JSON.stringify(out));
    }
  )";
  auto answers = testing::RunNode(script, inputs);
  ASSERT_TRUE(answers.has_value());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Json& node = (*answers)[i];
    // Node refuses the replacement labels and x-user-defined in TextDecoder
    // and lacks ISO-8859-16.
    if (node.is_null()) {
      const std::string& name = expected[i].second;
      EXPECT_TRUE(name == "replacement" || name == "x-user-defined" || name == "ISO-8859-16")
          << expected[i].first;
      continue;
    }
    // Node reports lowercase names such as "shift_jis" or "big5", so our name is lowered before
    // comparing.
    EXPECT_EQ(AsciiLower(*EncodingForLabel(expected[i].first)), node.get<std::string>()) << expected[i].first;
  }
}

// Sends 27 encodings × 256 single bytes, 6912 inputs, in one Node run.
TEST(Decode, SingleByteEncodingsAgreeWithNodeOverAllBytes) {
  if (!testing::NodeAvailable()) GTEST_SKIP() << "node is not installed";
  // Where Node's converters (ICU's tables) and the Standard's indexes part:
  // Node decodes windows-1252 as ISO-8859-1 (0x80..0x9F as C1 controls),
  // fills windows-874's undefined bytes with private-use characters, maps
  // windows-1253's 0xAA, leaves windows-1255's 0xCA undefined, keeps box
  // drawings at KOI8-U's 0xAE and 0xBE, and swaps three control bytes in
  // IBM866; it has no ISO-8859-16.
  const std::map<std::string, std::vector<int>> known_differences = {
      {"IBM866", {0x1A, 0x1C, 0x7F}},
      {"KOI8-U", {0xAE, 0xBE}},
      {"windows-1255", {0xCA}},
      {"windows-1252", {0x80, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C,
                        0x8E, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B,
                        0x9C, 0x9E, 0x9F}},
      {"windows-874", {0xDB, 0xDC, 0xDD, 0xDE, 0xFC, 0xFD, 0xFE, 0xFF}},
      {"windows-1253", {0xAA}},
  };
  // ISO-8859-16 is left out because Node has no decoder for it.
  const char* encodings[] = {
      "IBM866",       "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",   "ISO-8859-5",
      "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-8-I", "ISO-8859-10",
      "ISO-8859-13",  "ISO-8859-14",  "ISO-8859-15",  "KOI8-R",       "KOI8-U",
      "macintosh",    "windows-874",  "windows-1250", "windows-1251", "windows-1252",
      "windows-1253", "windows-1254", "windows-1255", "windows-1256", "windows-1257",
      "windows-1258", "x-mac-cyrillic",
  };
  Json inputs = Json::array();
  for (const char* encoding : encodings) {
    for (int b = 0; b < 256; ++b) inputs.push_back(Json::array({encoding, Json::array({b})}));
  }
  auto answers = testing::RunNode(kDecodeScript, inputs);
  ASSERT_TRUE(answers.has_value());
  // k steps through the answers in the same encoding-then-byte order used to build the inputs, so
  // answer k belongs to (encoding, b).
  size_t k = 0;
  for (const char* encoding : encodings) {
    const auto known = known_differences.find(encoding);
    for (int b = 0; b < 256; ++b, ++k) {
      const Json& node = (*answers)[k];
      // Node must accept every encoding listed here, so a null answer stops the test rather than
      // being compared.
      ASSERT_FALSE(node.is_null()) << encoding;
      const std::string ours = Decode(std::string(1, static_cast<char>(b)), encoding);
      const bool expected_to_differ =
          known != known_differences.end() &&
          std::find(known->second.begin(), known->second.end(), b) != known->second.end();
      if (expected_to_differ) {
        EXPECT_NE(ours, node.get<std::string>()) << encoding << " byte " << b;
      } else {
        EXPECT_EQ(ours, node.get<std::string>()) << encoding << " byte " << b;
      }
    }
  }
}

// Each sample holds well-formed text plus some malformed cases: a lead followed by an ASCII byte,
// and a lead left at the end. Both sides must agree that the ASCII byte survives and that a single
// U+FFFD is emitted per error.
TEST(Decode, MultiByteSamplesAgreeWithNode) {
  if (!testing::NodeAvailable()) GTEST_SKIP() << "node is not installed";
  // Text in each encoding, and malformed input whose recovery the Standard
  // fixes (a bad trail byte that is ASCII is read again).
  const std::vector<std::pair<std::string, std::vector<int>>> samples = {
      {"GBK", {0xC4, 0xE3, 0xBA, 0xC3, 0xA3, 0xAC, 0xCA, 0xC0, 0xBD, 0xE7, 'A', '1'}},
      {"gb18030", {0x81, 0x30, 0x81, 0x30, 0x95, 0x32, 0x82, 0x36, 0xD6, 0xD0, 0x80}},
      {"gb18030", {0x81, 0x41, 0x81, ' ', 0x81, 0x30, 'b'}},
      {"Big5", {0xA7, 0x41, 0xA6, 0x6E, 0xA1, 0x41, 0xA5, 0x40, 0xAC, 0xC9, 'x'}},
      {"Big5", {0xA4, ' ', 0xA4}},
      {"Shift_JIS", {0x82, 0xB1, 0x82, 0xF1, 0x82, 0xC9, 0x82, 0xBF, 0x82, 0xCD, 0xB1, 0x5C}},
      {"Shift_JIS", {0x82, 'a', 0x82}},
      {"EUC-JP", {0xA4, 0xB3, 0xA4, 0xF3, 0xA4, 0xCB, 0xA4, 0xC1, 0xA4, 0xCF, 0x8E, 0xB1}},
      {"EUC-JP", {0xA4, 'a', 0xA4}},
      {"ISO-2022-JP", {0x1B, '$', 'B', 0x24, 0x33, 0x24, 0x73, 0x1B, '(', 'B', 'h', 'i'}},
      {"ISO-2022-JP", {0x1B, '(', 'J', 0x5C, 0x7E, 0x1B, '(', 'B', 0x5C}},
      {"EUC-KR", {0xBE, 0xC8, 0xB3, 0xE7, 0xC7, 0xCF, 0xBC, 0xBC, 0xBF, 0xE4, '!'}},
      {"EUC-KR", {0xB0, ' ', 0xB0}},
  };
  Json inputs = Json::array();
  // The vector<int> turns into a JSON array of numbers, which the script passes to
  // Uint8Array.from.
  for (const auto& [encoding, bytes] : samples) inputs.push_back(Json::array({encoding, bytes}));
  auto answers = testing::RunNode(kDecodeScript, inputs);
  ASSERT_TRUE(answers.has_value());
  for (size_t i = 0; i < samples.size(); ++i) {
    std::string bytes;
    for (int b : samples[i].second) bytes.push_back(static_cast<char>(b));
    // Every encoding here is supported by Node, so a null answer ends the test.
    ASSERT_FALSE((*answers)[i].is_null()) << samples[i].first;
    EXPECT_EQ(Decode(bytes, samples[i].first), (*answers)[i].get<std::string>())
        << samples[i].first << " sample " << i;
  }
}

TEST(Decode, Gb18030FourByteCodesAgreeWithNode) {
  if (!testing::NodeAvailable()) GTEST_SKIP() << "node is not installed";
  // Every four-byte code below U+10000 (pointers 0 to 39419), and a few
  // beyond: these follow the index ranges alone.
  std::vector<std::string> codes;
  // Turns a four-byte pointer p into bytes: b1 = p/12600+0x81, b2 = p/1260%10+0x30, b3 =
  // p/10%126+0x81, b4 = p%10+0x30. Example: p=7457 gives 0x81, 0x35 (745 after the first two
  // steps), 0x81+115 = 0xF4 and 0x37, the code that MultiByte expects as U+E7C7. p=189000 gives 90
  // 30 81 30, i.e. U+10000.
  auto code_for = [](uint32_t p) {
    return Bytes({static_cast<int>(p / 12600 + 0x81), static_cast<int>(p / 1260 % 10 + 0x30),
                  static_cast<int>(p / 10 % 126 + 0x81), static_cast<int>(p % 10 + 0x30)});
  };
  for (uint32_t p = 0; p <= 39419; ++p) codes.push_back(code_for(p));
  // 39420 and 188999 lie just past the BMP ranges and just before the supplementary block. 189000
  // and 1237575 are the block's ends: the latter gives E3 32 9A 35, which is U+10FFFF.
  for (uint32_t p : {39420u, 188999u, 189000u, 1237575u}) codes.push_back(code_for(p));
  Json inputs = Json::array();
  for (const auto& code : codes) {
    Json bytes = Json::array();
    // The cast through uint8_t keeps high bytes as 128..255 instead of negative numbers in the
    // JSON.
    for (char c : code) bytes.push_back(static_cast<uint8_t>(c));
    inputs.push_back(Json::array({"gb18030", bytes}));
  }
  auto answers = testing::RunNode(kDecodeScript, inputs);
  ASSERT_TRUE(answers.has_value());
  int mismatches = 0;
  // Stops after 20 mismatches so that a systematic error does not flood the output with up to
  // 39424 failures.
  for (size_t i = 0; i < codes.size() && mismatches < 20; ++i) {
    const std::string ours = Decode(codes[i], "gb18030");
    if (ours != (*answers)[i].get<std::string>()) {
      ++mismatches;
      ADD_FAILURE() << ::testing::PrintToString(codes[i]) << " gave "
                    << ::testing::PrintToString(ours);
    }
  }
}

}  // namespace
}  // namespace vendoria::http
