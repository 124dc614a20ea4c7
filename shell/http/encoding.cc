/*
 * Converts bytes in a named text encoding to UTF-8, following the Encoding Standard's labels,
 * byte-order-mark handling and error handling. EncodingForLabel turns a label into a canonical
 * name by binary search over a sorted table, and Decode strips any byte order mark, which then
 * overrides the name, before dispatching on that name to one decoder. The single-byte,
 * x-user-defined and UTF-16 decoders compute code points directly. The multi-byte decoders walk
 * the byte structure themselves, consult small override tables, and only then ask an IconvIndex
 * built for that call to map a well-formed sequence. Every decoder appends UTF-8 through
 * AppendCodePoint and emits U+FFFD for each error.
 */
#include "shell/http/encoding.h"

#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "shell/common/text.h"
#include "shell/http/encoding_tables.h"

namespace vendoria::http {

namespace {

// One row of kLabels: a lower-case label and the canonical encoding name it resolves to; the table
// must stay sorted by label in plain byte order because EncodingForLabel binary-searches it.
struct LabelEntry {
  std::string_view label;
  std::string_view name;
};

// Every label of the Encoding Standard, sorted by label.
constexpr LabelEntry kLabels[] = {
    {"866", "IBM866"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"arabic", "ISO-8859-6"},
    {"ascii", "windows-1252"},
    {"asmo-708", "ISO-8859-6"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"chinese", "GBK"},
    {"cn-big5", "Big5"},
    {"cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"cp819", "windows-1252"},
    {"cp866", "IBM866"},
    {"csbig5", "Big5"},
    {"cseuckr", "EUC-KR"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"csgb2312", "GBK"},
    {"csibm866", "IBM866"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"csiso2022kr", "replacement"},
    {"csiso58gb231280", "GBK"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csiso88598e", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"},
    {"csisolatin1", "windows-1252"},
    {"csisolatin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"csisolatin5", "windows-1254"},
    {"csisolatin6", "ISO-8859-10"},
    {"csisolatin9", "ISO-8859-15"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"csisolatingreek", "ISO-8859-7"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"cskoi8r", "KOI8-R"},
    {"csksc56011987", "EUC-KR"},
    {"csmacintosh", "macintosh"},
    {"csshiftjis", "Shift_JIS"},
    {"csunicode", "UTF-16LE"},
    {"cyrillic", "ISO-8859-5"},
    {"dos-874", "windows-874"},
    {"ecma-114", "ISO-8859-6"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"euc-jp", "EUC-JP"},
    {"euc-kr", "EUC-KR"},
    {"gb18030", "gb18030"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"hebrew", "ISO-8859-8"},
    {"hz-gb-2312", "replacement"},
    {"ibm819", "windows-1252"},
    {"ibm866", "IBM866"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"iso-2022-kr", "replacement"},
    {"iso-8859-1", "windows-1252"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-11", "windows-874"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8-I"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-100", "windows-1252"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso-ir-148", "windows-1254"},
    {"iso-ir-149", "EUC-KR"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso-ir-58", "GBK"},
    {"iso8859-1", "windows-1252"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso8859-11", "windows-874"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso8859-9", "windows-1254"},
    {"iso88591", "windows-1252"},
    {"iso885910", "ISO-8859-10"},
    {"iso885911", "windows-874"},
    {"iso885913", "ISO-8859-13"},
    {"iso885914", "ISO-8859-14"},
    {"iso885915", "ISO-8859-15"},
    {"iso88592", "ISO-8859-2"},
    {"iso88593", "ISO-8859-3"},
    {"iso88594", "ISO-8859-4"},
    {"iso88595", "ISO-8859-5"},
    {"iso88596", "ISO-8859-6"},
    {"iso88597", "ISO-8859-7"},
    {"iso88598", "ISO-8859-8"},
    {"iso88599", "windows-1254"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-15", "ISO-8859-15"},
    {"iso_8859-1:1987", "windows-1252"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"koi8_r", "KOI8-R"},
    {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"},
    {"l1", "windows-1252"},
    {"l2", "ISO-8859-2"},
    {"l3", "ISO-8859-3"},
    {"l4", "ISO-8859-4"},
    {"l5", "windows-1254"},
    {"l6", "ISO-8859-10"},
    {"l9", "ISO-8859-15"},
    {"latin1", "windows-1252"},
    {"latin2", "ISO-8859-2"},
    {"latin3", "ISO-8859-3"},
    {"latin4", "ISO-8859-4"},
    {"latin5", "windows-1254"},
    {"latin6", "ISO-8859-10"},
    {"logical", "ISO-8859-8-I"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"ms932", "Shift_JIS"},
    {"ms_kanji", "Shift_JIS"},
    {"replacement", "replacement"},
    {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"tis-620", "windows-874"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"unicodefeff", "UTF-16LE"},
    {"unicodefffe", "UTF-16BE"},
    {"us-ascii", "windows-1252"},
    {"utf-16", "UTF-16LE"},
    {"utf-16be", "UTF-16BE"},
    {"utf-16le", "UTF-16LE"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"visual", "ISO-8859-8"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"windows-31j", "Shift_JIS"},
    {"windows-874", "windows-874"},
    {"windows-949", "EUC-KR"},
    {"x-cp1250", "windows-1250"},
    {"x-cp1251", "windows-1251"},
    {"x-cp1252", "windows-1252"},
    {"x-cp1253", "windows-1253"},
    {"x-cp1254", "windows-1254"},
    {"x-cp1255", "windows-1255"},
    {"x-cp1256", "windows-1256"},
    {"x-cp1257", "windows-1257"},
    {"x-cp1258", "windows-1258"},
    {"x-euc-jp", "EUC-JP"},
    {"x-gbk", "GBK"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-roman", "macintosh"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"x-sjis", "Shift_JIS"},
    {"x-unicode20utf8", "UTF-8"},
    {"x-user-defined", "x-user-defined"},
    {"x-x-big5", "Big5"},
};

// Appended once for each decoding error by every decoder below.
constexpr char32_t kReplacement = 0xFFFD;

// Only these five bytes are trimmed from labels; vertical tab (0x0B) is not among them.
bool IsAsciiWhitespace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Encodes one code point as UTF-8 in one to four bytes chosen by its range; for example U+20AC
// takes the three-byte branch and yields E2 82 AC.
void AppendCodePoint(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// One of glibc's charsets, used as the index of a multi-byte encoding: it
// converts one complete byte sequence at a time. The decoders below walk
// the bytes and handle malformed input as the Standard does; only the
// lookup of a well-formed sequence goes through iconv.
class IconvIndex {
 public:
  // Opens a converter from `charset` to UTF-32LE; when glibc lacks the charset, cd_ holds
  // (iconv_t)-1, which Append and the destructor both check.
  explicit IconvIndex(const char* charset) : cd_(iconv_open("UTF-32LE", charset)) {}
  ~IconvIndex() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  // Copying is deleted because each object owns its descriptor and would otherwise close it twice.
  IconvIndex(const IconvIndex&) = delete;
  IconvIndex& operator=(const IconvIndex&) = delete;

  // Appends the code points of `bytes` and returns true, or returns false
  // and appends nothing when the charset has no mapping for them.
  bool Append(std::string* out, std::initializer_list<uint8_t> bytes) {
    // With no converter every lookup misses, so the decoders fall back to U+FFFD for anything that
    // needs the index.
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return false;
    // The callers in this file pass two or three bytes, which fit in four.
    char in[4];
    size_t in_len = 0;
    for (uint8_t b : bytes) in[in_len++] = static_cast<char>(b);
    // Room for eight UTF-32 code points, enough for a sequence that expands to a letter plus
    // combining marks.
    char buffer[32];
    char* in_ptr = in;
    char* out_ptr = buffer;
    size_t out_left = sizeof buffer;
    // Resets the converter's shift state so that one lookup cannot be coloured by the previous
    // one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    size_t rc = iconv(cd_, &in_ptr, &in_len, &out_ptr, &out_left);
    // Flush what a stateful charset holds back (a base letter waiting for
    // a combining mark).
    if (rc != static_cast<size_t>(-1)) rc = iconv(cd_, nullptr, nullptr, &out_ptr, &out_left);
    const size_t produced = sizeof buffer - out_left;
    // A lookup counts as found only when iconv reported no error, consumed every input byte and
    // produced at least one code point; otherwise nothing has been appended yet, so the caller can
    // emit U+FFFD cleanly.
    if (rc == static_cast<size_t>(-1) || in_len != 0 || produced == 0) return false;
    // Reads each four-byte little-endian unit, e.g. AC 20 00 00 becomes U+20AC.
    for (size_t i = 0; i + 4 <= produced; i += 4) {
      char32_t cp = static_cast<uint8_t>(buffer[i]) | (static_cast<uint8_t>(buffer[i + 1]) << 8) |
                    (static_cast<uint8_t>(buffer[i + 2]) << 16) |
                    (static_cast<char32_t>(static_cast<uint8_t>(buffer[i + 3])) << 24);
      AppendCodePoint(out, cp);
    }
    return true;
  }

 private:
  iconv_t cd_;
};

// Inclusive at both ends.
bool InRange(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }

// ----- single-byte -----

void DecodeSingleByte(std::string_view bytes, const SingleByteTable& table, std::string* out) {
  // Bytes below 0x80 are copied unchanged; a byte from 0x80 up indexes table.upper at b - 0x80
  // (0x80 reads entry 0), and a zero entry marks an unmapped byte, which becomes U+FFFD.
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 0x80) {
      out->push_back(ch);
    } else {
      const uint16_t cp = table.upper[b - 0x80];
      AppendCodePoint(out, cp != 0 ? cp : kReplacement);
    }
  }
}

// The upper half maps linearly into U+F780..U+F7FF: 0x80 becomes U+F780 and 0xFF becomes U+F7FF.
void DecodeXUserDefined(std::string_view bytes, std::string* out) {
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    AppendCodePoint(out, b < 0x80 ? b : 0xF780 + b - 0x80);
  }
}

// ----- UTF-16 -----

void DecodeUtf16(std::string_view bytes, bool big_endian, std::string* out) {
  // Walks two-byte code units; a byte order mark has already been removed by Decode, so the
  // endianness comes only from `big_endian`.
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    if (i + 1 >= n) {  // an odd byte at the end
      AppendCodePoint(out, kReplacement);
      break;
    }
    // Joins two bytes into one unit in the chosen order, e.g. D8 3D big-endian gives 0xD83D.
    auto unit_at = [&](size_t at) -> char32_t {
      const auto b0 = static_cast<uint8_t>(bytes[at]);
      const auto b1 = static_cast<uint8_t>(bytes[at + 1]);
      return big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0;
    };
    const char32_t unit = unit_at(i);
    i += 2;
    // A trail surrogate with no lead before it is an error on its own.
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      AppendCodePoint(out, kReplacement);
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= n) {
        // A lead surrogate at the end, alone or with one more byte: one
        // error for both.
        AppendCodePoint(out, kReplacement);
        break;
      }
      const char32_t trail = unit_at(i);
      if (trail >= 0xDC00 && trail <= 0xDFFF) {
        // Example: units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        AppendCodePoint(out, 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00));
        i += 2;
      } else {
        // The trail is left unconsumed, so the next pass decodes that unit on its own.
        AppendCodePoint(out, kReplacement);  // the next unit is read again
      }
    } else {
      AppendCodePoint(out, unit);
    }
  }
}

// ----- gb18030 (and GBK, which decodes the same way) -----

// Where glibc's GB18030 and the Standard's index part on two-byte codes:
// glibc maps six codes to the supplementary-plane characters that
// GB18030-2022 unifies them with, where the index keeps the private-use code
// points; and glibc keeps 0xA3A0 at U+E5E5, where the index has U+3000.
std::optional<char32_t> Gb18030TwoByteOverride(uint8_t lead, uint8_t trail) {
  // Checked before the 0xFE row because this code sits in row 0xA3.
  if (lead == 0xA3 && trail == 0xA0) return 0x3000;
  if (lead != 0xFE) return std::nullopt;
  switch (trail) {
    case 0x51: return 0xE816;
    case 0x52: return 0xE817;
    case 0x53: return 0xE818;
    case 0x6C: return 0xE831;
    case 0x76: return 0xE83B;
    case 0x91: return 0xE855;
    default: return std::nullopt;
  }
}

// The Standard's index gb18030 ranges: the four-byte codes below U+10000
// run in order through the code points that the two-byte codes leave out;
// each entry starts a run (pointer, first code point).
struct Gb18030Range {
  // First four-byte pointer of the run.
  uint32_t pointer;
  // Code point of the run's first pointer; later pointers in the run add their offset from
  // `pointer`.
  char32_t code_point;
};
// Sorted ascending by pointer for upper_bound; the first run starts at pointer 0, so every pointer
// has a run at or below it.
constexpr Gb18030Range kGb18030Ranges[] = {
    {0, 0x0080}, {36, 0x00A5}, {38, 0x00A9}, {45, 0x00B2}, {50, 0x00B8}, {81, 0x00D8}, {89, 0x00E2},
    {95, 0x00EB}, {96, 0x00EE}, {100, 0x00F4}, {103, 0x00F8}, {104, 0x00FB}, {105, 0x00FD},
    {109, 0x0102}, {126, 0x0114}, {133, 0x011C}, {148, 0x012C}, {172, 0x0145}, {175, 0x0149},
    {179, 0x014E}, {208, 0x016C}, {306, 0x01CF}, {307, 0x01D1}, {308, 0x01D3}, {309, 0x01D5},
    {310, 0x01D7}, {311, 0x01D9}, {312, 0x01DB}, {313, 0x01DD}, {341, 0x01FA}, {428, 0x0252},
    {443, 0x0262}, {544, 0x02C8}, {545, 0x02CC}, {558, 0x02DA}, {741, 0x03A2}, {742, 0x03AA},
    {749, 0x03C2}, {750, 0x03CA}, {805, 0x0402}, {819, 0x0450}, {820, 0x0452}, {7922, 0x2011},
    {7924, 0x2017}, {7925, 0x201A}, {7927, 0x201E}, {7934, 0x2027}, {7943, 0x2031}, {7944, 0x2034},
    {7945, 0x2036}, {7950, 0x203C}, {8062, 0x20AD}, {8148, 0x2104}, {8149, 0x2106}, {8152, 0x210A},
    {8164, 0x2117}, {8174, 0x2122}, {8236, 0x216C}, {8240, 0x217A}, {8262, 0x2194}, {8264, 0x219A},
    {8374, 0x2209}, {8380, 0x2210}, {8381, 0x2212}, {8384, 0x2216}, {8388, 0x221B}, {8390, 0x2221},
    {8392, 0x2224}, {8393, 0x2226}, {8394, 0x222C}, {8396, 0x222F}, {8401, 0x2238}, {8406, 0x223E},
    {8416, 0x2249}, {8419, 0x224D}, {8424, 0x2253}, {8437, 0x2262}, {8439, 0x2268}, {8445, 0x2270},
    {8482, 0x2296}, {8485, 0x229A}, {8496, 0x22A6}, {8521, 0x22C0}, {8603, 0x2313}, {8936, 0x246A},
    {8946, 0x249C}, {9046, 0x254C}, {9050, 0x2574}, {9063, 0x2590}, {9066, 0x2596}, {9076, 0x25A2},
    {9092, 0x25B4}, {9100, 0x25BE}, {9108, 0x25C8}, {9111, 0x25CC}, {9113, 0x25D0}, {9131, 0x25E6},
    {9162, 0x2607}, {9164, 0x260A}, {9218, 0x2641}, {9219, 0x2643}, {11329, 0x2E82},
    {11331, 0x2E85}, {11334, 0x2E89}, {11336, 0x2E8D}, {11346, 0x2E98}, {11361, 0x2EA8},
    {11363, 0x2EAB}, {11366, 0x2EAF}, {11370, 0x2EB4}, {11372, 0x2EB8}, {11375, 0x2EBC},
    {11389, 0x2ECB}, {11682, 0x2FFC}, {11686, 0x3004}, {11687, 0x3018}, {11692, 0x301F},
    {11694, 0x302A}, {11714, 0x303F}, {11716, 0x3094}, {11723, 0x309F}, {11725, 0x30F7},
    {11730, 0x30FF}, {11736, 0x312A}, {11982, 0x322A}, {11989, 0x3232}, {12102, 0x32A4},
    {12336, 0x3390}, {12348, 0x339F}, {12350, 0x33A2}, {12384, 0x33C5}, {12393, 0x33CF},
    {12395, 0x33D3}, {12397, 0x33D6}, {12510, 0x3448}, {12553, 0x3474}, {12851, 0x359F},
    {12962, 0x360F}, {12973, 0x361B}, {13738, 0x3919}, {13823, 0x396F}, {13919, 0x39D1},
    {13933, 0x39E0}, {14080, 0x3A74}, {14298, 0x3B4F}, {14585, 0x3C6F}, {14698, 0x3CE1},
    {15583, 0x4057}, {15847, 0x4160}, {16318, 0x4338}, {16434, 0x43AD}, {16438, 0x43B2},
    {16481, 0x43DE}, {16729, 0x44D7}, {17102, 0x464D}, {17122, 0x4662}, {17315, 0x4724},
    {17320, 0x472A}, {17402, 0x477D}, {17418, 0x478E}, {17859, 0x4948}, {17909, 0x497B},
    {17911, 0x497E}, {17915, 0x4984}, {17916, 0x4987}, {17936, 0x499C}, {17939, 0x49A0},
    {17961, 0x49B8}, {18664, 0x4C78}, {18703, 0x4CA4}, {18814, 0x4D1A}, {18962, 0x4DAF},
    {19043, 0x9FA6}, {33469, 0xE76C}, {33470, 0xE7C8}, {33471, 0xE7E7}, {33484, 0xE815},
    {33485, 0xE819}, {33490, 0xE81F}, {33497, 0xE827}, {33501, 0xE82D}, {33505, 0xE833},
    {33513, 0xE83C}, {33520, 0xE844}, {33536, 0xE856}, {33550, 0xE865}, {37845, 0xF92D},
    {37921, 0xF97A}, {37948, 0xF996}, {38029, 0xF9E8}, {38038, 0xF9F2}, {38064, 0xFA10},
    {38065, 0xFA12}, {38066, 0xFA15}, {38069, 0xFA19}, {38075, 0xFA22}, {38076, 0xFA25},
    {38078, 0xFA2A}, {39108, 0xFE32}, {39109, 0xFE45}, {39113, 0xFE53}, {39114, 0xFE58},
    {39115, 0xFE67}, {39116, 0xFE6C}, {39265, 0xFF5F}, {39394, 0xFFE6}, {189000, 0x10000},
};

// Maps a four-byte pointer to its code point, or nullopt where the Standard assigns none.
std::optional<char32_t> Gb18030RangesCodePoint(uint32_t pointer) {
  // Pointers 39420..188999 have no code point; from 189000 the codes map straight onto U+10000 up,
  // so 1237575 = 189000 + 0xFFFFF is U+10FFFF, the last valid one.
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return std::nullopt;
  // Handled apart because the run arithmetic alone would give a different code point for this
  // pointer.
  if (pointer == 7457) return 0xE7C7;
  // upper_bound finds the first run starting above the pointer, so the run before it holds the
  // pointer; e.g. pointer 37 falls in {36, U+00A5} and gives U+00A6.
  auto next = std::upper_bound(std::begin(kGb18030Ranges), std::end(kGb18030Ranges), pointer,
                               [](uint32_t p, const Gb18030Range& r) { return p < r.pointer; });
  const Gb18030Range& range = *(next - 1);
  return range.code_point + (pointer - range.pointer);
}

// Byte classes: ASCII, 0x80 (euro sign), 0xFF (always an error), and first bytes 0x81..0xFE, which
// start a two-byte code or, with a digit second byte, a four-byte one.
void DecodeGb18030(std::string_view bytes, std::string* out) {
  // Opened on every call and used only for two-byte codes that the override table does not settle.
  IconvIndex index("GB18030");
  const size_t n = bytes.size();
  auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  size_t i = 0;
  while (i < n) {
    const uint8_t b = at(i);
    if (b < 0x80) {
      out->push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // A lone 0x80 decodes to the euro sign rather than being an error.
    if (b == 0x80) {
      AppendCodePoint(out, 0x20AC);
      ++i;
      continue;
    }
    if (b == 0xFF) {
      AppendCodePoint(out, kReplacement);
      ++i;
      continue;
    }
    // b is a first byte, 0x81..0xFE.
    if (i + 1 >= n) {
      AppendCodePoint(out, kReplacement);
      break;
    }
    const uint8_t second = at(i + 1);
    if (InRange(second, 0x30, 0x39)) {
      // A four-byte sequence: first, digit, 0x81..0xFE, digit.
      if (i + 2 >= n) {
        AppendCodePoint(out, kReplacement);
        break;
      }
      const uint8_t third = at(i + 2);
      if (!InRange(third, 0x81, 0xFE)) {
        AppendCodePoint(out, kReplacement);
        i += 1;  // second and third are read again
        continue;
      }
      if (i + 3 >= n) {
        AppendCodePoint(out, kReplacement);
        break;
      }
      const uint8_t fourth = at(i + 3);
      if (!InRange(fourth, 0x30, 0x39)) {
        AppendCodePoint(out, kReplacement);
        i += 1;  // second, third and fourth are read again
        continue;
      }
      // Example: 84 31 A4 39 gives ((3*10+1)*126+35)*10+9 = 39419, the last pointer before the
      // gap, which the run {39394, U+FFE6} maps to U+FFFF; 90 30 81 30 gives 150*1260 = 189000,
      // which is U+10000.
      const uint32_t pointer =
          (((b - 0x81) * 10 + (second - 0x30)) * 126 + (third - 0x81)) * 10 + (fourth - 0x30);
      i += 4;
      AppendCodePoint(out, Gb18030RangesCodePoint(pointer).value_or(kReplacement));
      continue;
    }
    // A two-byte sequence.
    i += 2;
    // Trail bytes 0x40..0x7E and 0x80..0xFE; 0x7F and 0xFF never pair.
    const bool valid_trail = InRange(second, 0x40, 0x7E) || InRange(second, 0x80, 0xFE);
    if (valid_trail) {
      // The overrides are consulted before iconv so the Standard's mapping wins where glibc's
      // differs.
      if (auto cp = Gb18030TwoByteOverride(b, second)) {
        AppendCodePoint(out, *cp);
        continue;
      }
      if (index.Append(out, {b, second})) continue;
    }
    // Both bytes were consumed above; a failed pair gives one U+FFFD.
    AppendCodePoint(out, kReplacement);
    if (second < 0x80) --i;  // an ASCII byte is read again
  }
}

// The shape that Big5, Shift_JIS and EUC-KR share: `single` handles a byte
// on its own (ASCII and the other single-byte codes, or U+FFFD) and returns
// false, or returns true for a lead byte, which takes the next byte as its
// trail; `pair` appends the code points of a lead and trail and returns
// true, or returns false when the index has none. A failed pair gives
// U+FFFD and its trail is read again when it is ASCII; a lead byte at the
// end gives U+FFFD.
template <typename Single, typename Pair>
void DecodeLeadTrail(std::string_view bytes, std::string* out, Single single, Pair pair) {
  // Generic lead/trail loop; the callbacks decide which bytes lead and how a pair maps.
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (!single(b, out)) {
      ++i;
      continue;
    }
    // A lead byte with nothing after it yields U+FFFD and ends decoding.
    if (i + 1 >= n) {
      AppendCodePoint(out, kReplacement);
      break;
    }
    const auto trail = static_cast<uint8_t>(bytes[i + 1]);
    // Both bytes are consumed before the lookup; the step back below returns an ASCII trail to the
    // input.
    i += 2;
    if (pair(b, trail, out)) continue;
    AppendCodePoint(out, kReplacement);
    if (trail < 0x80) --i;
  }
}

// ASCII, lead bytes 0x81..0xFE, and U+FFFD for 0x80 and 0xFF.
bool AsciiOrLead81ToFE(uint8_t b, std::string* out) {
  // 0x80 and 0xFF fall to the U+FFFD branch below; they are neither ASCII nor leads.
  if (InRange(b, 0x81, 0xFE)) return true;
  if (b < 0x80) {
    out->push_back(static_cast<char>(b));
  } else {
    AppendCodePoint(out, kReplacement);
  }
  return false;
}

// Where glibc's BIG5-HKSCS and the Standard's index part: runs of
// pointers {first, count, first code point}. Most are characters of the
// Hong Kong supplement that glibc's table lacks, and the control pictures
// U+2400..U+2421 and the euro sign in row A3; in rows A1 and A2 glibc keeps
// older mappings for a few symbols (A1 45 as U+2022 where the index has
// U+2027, A2 44 as U+00A5 where it has U+FFE5, ...). Sorted by pointer.
struct Big5Run {
  // First pointer of the run.
  uint16_t pointer;
  // Number of consecutive pointers in the run; most runs hold one.
  uint16_t count;
  // Code point of the run's first pointer; the others follow consecutively.
  char32_t code_point;
};
// Runs must stay sorted and non-overlapping because Big5Override looks at only the one run before
// upper_bound's result.
constexpr Big5Run kBig5Differences[] = {
    {2082, 1, 0x7BB8}, {2088, 1, 0x7C06}, {2103, 1, 0x7CCE}, {2114, 1, 0x7DD2}, {2123, 1, 0x7E1D},
    {2148, 1, 0x8005}, {2151, 1, 0x8028}, {2221, 1, 0x83C1}, {2239, 1, 0x84A8}, {2244, 1, 0x840F},
    {2303, 1, 0x89A6}, {2304, 1, 0x89A9}, {2354, 1, 0x8D77}, {2400, 1, 0x90FD}, {2413, 1, 0x92B9},
    {2477, 1, 0x975C}, {2498, 1, 0x97FF}, {2605, 1, 0x9F16}, {2673, 1, 0x8503}, {2746, 1, 0x5159},
    {2747, 1, 0x515B}, {2748, 2, 0x515D}, {2771, 1, 0x936E}, {2780, 1, 0x7479}, {2990, 1, 0x6D67},
    {3087, 1, 0x799B}, {3259, 1, 0x9097}, {3301, 1, 0x975D}, {3436, 1, 0x701E}, {3451, 1, 0x5B28},
    {4136, 1, 0x7201}, {4138, 1, 0x77D7}, {4141, 1, 0x7E87}, {4182, 1, 0x99D6}, {4206, 1, 0x91D4},
    {4220, 1, 0x60DE}, {4230, 1, 0x6FB6}, {4241, 1, 0x8F36}, {4258, 1, 0x4FBB}, {4273, 1, 0x71DF},
    {4279, 1, 0x9104}, {4282, 1, 0x9DF0}, {4294, 1, 0x83CF}, {4329, 1, 0x5C10}, {4330, 1, 0x79E3},
    {4349, 1, 0x5A67}, {4419, 1, 0x8F0B}, {4422, 1, 0x7B51}, {4494, 1, 0x62D0}, {4624, 1, 0x6062},
    {4694, 1, 0x75F9}, {4708, 1, 0x6C4A}, {4742, 1, 0x9B2E}, {4748, 1, 0x9F17}, {4815, 1, 0x50ED},
    {4828, 1, 0x5F0C}, {4902, 1, 0x880F}, {4922, 1, 0x62CE}, {4982, 1, 0x7468}, {4992, 1, 0x7162},
    {4997, 1, 0x7250}, {5029, 1, 0x2027}, {5038, 1, 0xFE51}, {5050, 1, 0x2574}, {5120, 1, 0x00AF},
    {5121, 1, 0xFFE3}, {5123, 1, 0x02CD}, {5153, 1, 0xFF5E}, {5168, 1, 0x2295}, {5169, 1, 0x2299},
    {5180, 1, 0xFF0F}, {5181, 1, 0xFF3C}, {5182, 1, 0x2215}, {5183, 1, 0xFE68}, {5185, 1, 0xFFE5},
    {5187, 2, 0xFFE0}, {5287, 1, 0x5341}, {5289, 1, 0x5345}, {5432, 32, 0x2400}, {5464, 1, 0x2421},
    {5465, 1, 0x20AC}, {10942, 1, 0x5EF4}, {10946, 1, 0x65E0}, {10948, 1, 0x7676},
    {10950, 1, 0x96B6}, {10957, 1, 0x3003}, {10958, 1, 0x4EDD}, {19028, 1, 0x5029},
    {19035, 1, 0x507D}, {19088, 1, 0x5305}, {19096, 1, 0x5344}, {19112, 1, 0x537F},
    {19162, 1, 0x5605}, {19240, 1, 0x5A77}, {19299, 1, 0x5E75}, {19305, 1, 0x5ED0},
    {19326, 1, 0x5F58}, {19355, 1, 0x60A4}, {19398, 1, 0x6490}, {19439, 1, 0x6674},
    {19454, 1, 0x675E}, {19553, 1, 0x6C9C}, {19554, 1, 0x6E1D}, {19557, 1, 0x6E2F},
    {19611, 1, 0x716E}, {19643, 1, 0x732A}, {19672, 1, 0x745C}, {19697, 1, 0x74E9},
    {19748, 1, 0x7809},
};

// Returns the Standard's code point where it differs from glibc's, e.g. pointer 5440 lies in
// {5432, 32, U+2400} and gives U+2408.
std::optional<char32_t> Big5Override(uint32_t pointer) {
  auto next = std::upper_bound(std::begin(kBig5Differences), std::end(kBig5Differences), pointer,
                               [](uint32_t p, const Big5Run& r) { return p < r.pointer; });
  // A pointer below the first run has no override.
  if (next == std::begin(kBig5Differences)) return std::nullopt;
  const Big5Run& run = *(next - 1);
  // Past the run's end, e.g. pointer 2750 is outside {2748, 2}, which covers only 2748 and 2749.
  if (pointer >= run.pointer + run.count) return std::nullopt;
  return run.code_point + (pointer - run.pointer);
}

void DecodeBig5(std::string_view bytes, std::string* out) {
  // Opened for each call; iconv is reached only after the combining-pair switch and the override
  // table have missed.
  IconvIndex index("BIG5-HKSCS");
  DecodeLeadTrail(bytes, out, AsciiOrLead81ToFE, [&](uint8_t lead, uint8_t trail, std::string* o) {
    if (!InRange(trail, 0x40, 0x7E) && !InRange(trail, 0xA1, 0xFE)) return false;
    // Each lead row has 157 trail positions, 63 from 0x40..0x7E and 94 from 0xA1..0xFE; e.g. A1 45
    // gives 32*157 + 5 = 5029, which the override table maps to U+2027.
    const uint32_t pointer = (lead - 0x81) * 157 + (trail - (trail < 0x7F ? 0x40 : 0x62));
    // Four codes decode to a letter and a combining mark.
    switch (pointer) {
      case 1133: AppendCodePoint(o, 0x00CA); AppendCodePoint(o, 0x0304); return true;
      case 1135: AppendCodePoint(o, 0x00CA); AppendCodePoint(o, 0x030C); return true;
      case 1164: AppendCodePoint(o, 0x00EA); AppendCodePoint(o, 0x0304); return true;
      case 1166: AppendCodePoint(o, 0x00EA); AppendCodePoint(o, 0x030C); return true;
      default: break;
    }
    // Overrides come before iconv so the Standard's mapping wins where glibc's differs.
    if (auto cp = Big5Override(pointer)) {
      AppendCodePoint(o, *cp);
      return true;
    }
    // The Standard's index has nothing below pointer 942 (leads 0x81..0x86).
    return pointer >= 942 && index.Append(o, {lead, trail});
  });
}

// ----- Japanese: EUC-JP, ISO-2022-JP, Shift_JIS -----

// The JIS X 0208 index, with the Windows extensions, as Windows-31J holds
// it: a pointer is looked up through its Shift_JIS bytes.
bool AppendJis0208(IconvIndex& cp932, uint32_t pointer, std::string* out) {
  if (pointer >= 8836 && pointer <= 10715) return false;  // user-defined area
  // Turns the pointer back into Shift_JIS bytes: 188 trail positions per lead.
  const uint32_t lead_index = pointer / 188, trail_index = pointer % 188;
  // Lead indexes above 0x3C have no lead byte here and fail.
  if (lead_index > 0x3C) return false;
  // Lead bytes skip 0xA0..0xDF, which Shift_JIS uses for single-byte codes: index 0 becomes 0x81
  // and index 0x1F becomes 0xE0.
  const auto lead = static_cast<uint8_t>(lead_index + (lead_index < 0x1F ? 0x81 : 0xC1));
  // Trail bytes skip 0x7F: index 0x3E becomes 0x7E and index 0x3F becomes 0x80; e.g. pointer 188
  // becomes 82 40.
  const auto trail = static_cast<uint8_t>(trail_index + (trail_index < 0x3F ? 0x40 : 0x41));
  return cp932.Append(out, {lead, trail});
}

void DecodeShiftJis(std::string_view bytes, std::string* out) {
  // Opened for each call and used only for two-byte codes outside the user-defined area.
  IconvIndex cp932("CP932");
  auto single = [](uint8_t b, std::string* o) {
    if (InRange(b, 0x81, 0x9F) || InRange(b, 0xE0, 0xFC)) return true;
    // Bytes up to 0x80 map to the same code point, including 0x80 itself.
    if (b <= 0x80) {
      AppendCodePoint(o, b);
    } else if (InRange(b, 0xA1, 0xDF)) {
      // Half-width katakana: 0xA1 becomes U+FF61 and 0xDF becomes U+FF9F.
      AppendCodePoint(o, 0xFF61 - 0xA1 + b);
    } else {
      AppendCodePoint(o, kReplacement);
    }
    return false;
  };
  DecodeLeadTrail(bytes, out, single, [&](uint8_t lead, uint8_t trail, std::string* o) {
    if (!InRange(trail, 0x40, 0x7E) && !InRange(trail, 0x80, 0xFC)) return false;
    // The inverse of AppendJis0208's byte computation, so a pair round-trips to the same pointer.
    const uint32_t pointer =
        (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + trail - (trail < 0x7F ? 0x40 : 0x41);
    // The user-defined area maps to private use, from U+E000 at pointer 8836 to U+E757 at 10715.
    if (pointer >= 8836 && pointer <= 10715) {
      AppendCodePoint(o, 0xE000 - 8836 + pointer);
      return true;
    }
    return AppendJis0208(cp932, pointer, o);
  });
}

void DecodeEucJp(std::string_view bytes, std::string* out) {
  // One converter serves the two-byte JIS X 0208 codes through their pointers.
  IconvIndex cp932("CP932");
  IconvIndex eucjp("EUC-JP");  // for JIS X 0212, the three-byte codes
  const size_t n = bytes.size();
  auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  size_t i = 0;
  while (i < n) {
    const uint8_t b = at(i);
    if (b < 0x80) {
      out->push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Any byte other than 0x8E, 0x8F and 0xA1..0xFE cannot start a sequence and is an error on its
    // own.
    if (b != 0x8E && b != 0x8F && !InRange(b, 0xA1, 0xFE)) {
      AppendCodePoint(out, kReplacement);
      ++i;
      continue;
    }
    if (i + 1 >= n) {
      AppendCodePoint(out, kReplacement);
      break;
    }
    uint8_t lead = b;
    uint8_t trail = at(i + 1);
    i += 2;
    // 0x8E introduces a half-width katakana: 8E A1 gives U+FF61.
    if (lead == 0x8E && InRange(trail, 0xA1, 0xDF)) {
      AppendCodePoint(out, 0xFF61 - 0xA1 + trail);
      continue;
    }
    bool jis0212 = false;
    // 0x8F takes two more bytes; lead and trail shift to the second and third so the check below
    // covers both forms alike.
    if (lead == 0x8F && InRange(trail, 0xA1, 0xFE)) {
      // The first two bytes of a three-byte code with nothing after them yield one U+FFFD.
      if (i >= n) {
        AppendCodePoint(out, kReplacement);
        break;
      }
      jis0212 = true;
      lead = trail;
      trail = at(i);
      ++i;
    }
    if (InRange(lead, 0xA1, 0xFE) && InRange(trail, 0xA1, 0xFE)) {
      const bool found =
          jis0212 ? eucjp.Append(out, {0x8F, lead, trail})
                  : AppendJis0208(cp932, (lead - 0xA1) * 94 + trail - 0xA1, out);
      if (found) continue;
    }
    AppendCodePoint(out, kReplacement);
    // Only the last byte read is stepped back over, and only when it is ASCII, so that byte is
    // decoded on its own.
    if (trail < 0x80) --i;
  }
}

// State machine over the escape sequences; output_state is the mode that text is decoded in, state
// may be an intermediate step, and a failed escape returns to output_state.
void DecodeIso2022Jp(std::string_view bytes, std::string* out) {
  IconvIndex cp932("CP932");
  enum class State { kAscii, kRoman, kKatakana, kLeadByte, kTrailByte, kEscapeStart, kEscape };
  State state = State::kAscii, output_state = State::kAscii;
  uint8_t lead = 0;
  // True right after a successful escape and cleared by any other byte, so a second escape with
  // nothing between them can be flagged.
  bool output = false;
  const size_t n = bytes.size();
  size_t i = 0;
  // Each pass reads the byte at i (or the end, i == n) and either moves i
  // on or leaves it to be read again in the new state.
  while (true) {
    // The end of input is handled as one more pass with `end` set, so states that are waiting on a
    // byte can report it.
    const bool end = i >= n;
    const uint8_t b = end ? 0 : static_cast<uint8_t>(bytes[i]);
    switch (state) {
      case State::kAscii:
      case State::kRoman:
      case State::kKatakana:
      case State::kLeadByte:
        // Ending in any text state, including between double-byte characters, ends decoding
        // without an error.
        if (end) return;
        ++i;
        if (b == 0x1B) {
          state = State::kEscapeStart;
          continue;
        }
        output = false;
        // Shift out and shift in (0x0E, 0x0F) are errors in every mode.
        if (state == State::kAscii && b <= 0x7F && b != 0x0E && b != 0x0F) {
          out->push_back(static_cast<char>(b));
        } else if (state == State::kRoman && b <= 0x7F && b != 0x0E && b != 0x0F) {
          // The JIS Roman mode differs from ASCII only at 0x5C (U+00A5) and 0x7E (U+203E).
          AppendCodePoint(out, b == 0x5C ? 0xA5 : b == 0x7E ? 0x203E : b);
        } else if (state == State::kKatakana && InRange(b, 0x21, 0x5F)) {
          // Katakana mode: 0x21 becomes U+FF61 and 0x5F becomes U+FF9F.
          AppendCodePoint(out, 0xFF61 - 0x21 + b);
        } else if (state == State::kLeadByte && InRange(b, 0x21, 0x7E)) {
          // output_state stays kLeadByte, so a failed escape after this byte returns to lead-byte
          // mode.
          lead = b;
          state = State::kTrailByte;
        } else {
          AppendCodePoint(out, kReplacement);
        }
        continue;

      case State::kTrailByte:
        // A lead byte cut off by the end gives U+FFFD; the next pass, in kLeadByte, sees the end
        // and returns.
        if (end) {
          state = State::kLeadByte;
          AppendCodePoint(out, kReplacement);
          continue;
        }
        ++i;
        // An escape in place of a trail byte reports the dangling lead and still starts the
        // escape.
        if (b == 0x1B) {
          state = State::kEscapeStart;
          AppendCodePoint(out, kReplacement);
        } else if (InRange(b, 0x21, 0x7E)) {
          state = State::kLeadByte;
          // Same pointer layout as EUC-JP with rows from 0x21: 24 22 gives 3*94 + 1 = 283.
          if (!AppendJis0208(cp932, (lead - 0x21) * 94 + b - 0x21, out)) {
            AppendCodePoint(out, kReplacement);
          }
        } else {
          state = State::kLeadByte;
          AppendCodePoint(out, kReplacement);
        }
        continue;

      case State::kEscapeStart:
        // Only ESC $ and ESC ( can begin a recognised escape; `lead` is reused to keep which one
        // it was.
        if (!end && (b == 0x24 || b == 0x28)) {
          lead = b;
          state = State::kEscape;
          ++i;
          continue;
        }
        // The byte after ESC is not consumed; decoding resumes in the previous mode.
        output = false;
        state = output_state;
        AppendCodePoint(out, kReplacement);  // the byte is read again
        continue;

      case State::kEscape: {
        std::optional<State> next;
        if (!end && lead == 0x28 && b == 0x42) next = State::kAscii;
        if (!end && lead == 0x28 && b == 0x4A) next = State::kRoman;
        if (!end && lead == 0x28 && b == 0x49) next = State::kKatakana;
        if (!end && lead == 0x24 && (b == 0x40 || b == 0x42)) next = State::kLeadByte;
        if (next) {
          ++i;
          state = output_state = *next;
          // Two escapes in a row with nothing between them are an error.
          if (output) AppendCodePoint(out, kReplacement);
          output = true;
          continue;
        }
        // The escape's second byte and this byte are read again.
        --i;
        output = false;
        state = output_state;
        AppendCodePoint(out, kReplacement);
        continue;
      }
    }
  }
}

// ----- EUC-KR -----

void DecodeEucKr(std::string_view bytes, std::string* out) {
  // Opened for each call; trails are passed to iconv as raw bytes with no pointer computed.
  IconvIndex index("CP949");
  DecodeLeadTrail(bytes, out, AsciiOrLead81ToFE, [&](uint8_t lead, uint8_t trail, std::string* o) {
    return InRange(trail, 0x41, 0xFE) && index.Append(o, {lead, trail});
  });
}

// Linear, case-insensitive scan over the generated tables; nullptr means the name is not a
// single-byte encoding.
const SingleByteTable* FindSingleByteTable(std::string_view name) {
  // The logical-order Hebrew encoding shares the visual one's index.
  if (EqualsIgnoringAsciiCase(name, "ISO-8859-8-I")) name = "ISO-8859-8";
  for (size_t k = 0; k < kSingleByteTableCount; ++k) {
    if (EqualsIgnoringAsciiCase(kSingleByteTables[k].name, name)) return &kSingleByteTables[k];
  }
  return nullptr;
}

}  // namespace

// Trims ASCII whitespace, lower-cases, then needs an exact match; the returned view points into
// kLabels, so it stays valid for the life of the program.
std::optional<std::string_view> EncodingForLabel(std::string_view label) {
  while (!label.empty() && IsAsciiWhitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && IsAsciiWhitespace(label.back())) label.remove_suffix(1);
  const std::string lower = AsciiLower(label);
  auto it = std::lower_bound(std::begin(kLabels), std::end(kLabels), lower,
                             [](const LabelEntry& e, const std::string& l) { return e.label < l; });
  // lower_bound lands on the first entry not below the label, which is a match only if it equals
  // the label.
  if (it == std::end(kLabels) || it->label != lower) return std::nullopt;
  return it->name;
}

// `encoding` is expected to be a canonical name such as EncodingForLabel returns, compared
// case-insensitively; a byte order mark overrides it.
std::string Decode(std::string_view bytes, std::string_view encoding) {
  // The UTF-8 mark is three bytes; both UTF-16 marks are two, and all are stripped before
  // decoding.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    encoding = "UTF-8";
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFE\xFF")) {
    encoding = "UTF-16BE";
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFF\xFE")) {
    encoding = "UTF-16LE";
    bytes.remove_prefix(2);
  }
  std::string out;
  // Only a starting capacity; multi-byte output may grow past it.
  out.reserve(bytes.size());
  if (EqualsIgnoringAsciiCase(encoding, "UTF-16LE") || EqualsIgnoringAsciiCase(encoding, "UTF-16BE")) {
    DecodeUtf16(bytes, EqualsIgnoringAsciiCase(encoding, "UTF-16BE"), &out);
  } else if (const SingleByteTable* table = FindSingleByteTable(encoding)) {
    DecodeSingleByte(bytes, *table, &out);
  } else if (EqualsIgnoringAsciiCase(encoding, "x-user-defined")) {
    DecodeXUserDefined(bytes, &out);
  } else if (EqualsIgnoringAsciiCase(encoding, "GBK") || EqualsIgnoringAsciiCase(encoding, "gb18030")) {
    DecodeGb18030(bytes, &out);
  } else if (EqualsIgnoringAsciiCase(encoding, "Big5")) {
    DecodeBig5(bytes, &out);
  } else if (EqualsIgnoringAsciiCase(encoding, "EUC-JP")) {
    DecodeEucJp(bytes, &out);
  } else if (EqualsIgnoringAsciiCase(encoding, "ISO-2022-JP")) {
    DecodeIso2022Jp(bytes, &out);
  } else if (EqualsIgnoringAsciiCase(encoding, "Shift_JIS")) {
    DecodeShiftJis(bytes, &out);
  } else if (EqualsIgnoringAsciiCase(encoding, "EUC-KR")) {
    DecodeEucKr(bytes, &out);
  } else if (EqualsIgnoringAsciiCase(encoding, "replacement")) {
    // The replacement encoding turns any non-empty input into a single U+FFFD and empty input into
    // empty output.
    if (!bytes.empty()) AppendCodePoint(&out, kReplacement);
  } else {
    // UTF-8, and any name not matched above, goes to AppendUtf8Lossy.
    AppendUtf8Lossy(&out, bytes);
  }
  return out;
}

}  // namespace vendoria::http
