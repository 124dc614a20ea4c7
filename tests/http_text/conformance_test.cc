// The standards' own test data, run through the URL parser and the text
// decoders: web-platform-tests' URL files (urltestdata, toascii,
// IdnaTestV2) and the Encoding Standard's label list and indexes. The data
// is not part of the repository: it is read from the folder that
// VENDORIA_CONFORMANCE_DIR names (CMake points it at ../shared/conformance
// beside the source tree), and each test skips when its files are absent.
// Every test prints its counts and lists every case that fails.

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "shell/common/json_text.h"
#include "shell/common/text.h"
#include "shell/http/encoding.h"
#include "shell/http/url.h"

namespace vendoria::http {
namespace {

std::string DataDir() {
  if (const char* dir = std::getenv("VENDORIA_CONFORMANCE_DIR"); dir && *dir) return dir;
#ifdef VENDORIA_CONFORMANCE_DIR
  return VENDORIA_CONFORMANCE_DIR;
#else
  return "";
#endif
}

std::optional<std::string> ReadDataFile(const std::string& relative) {
  std::ifstream in(DataDir() + "/" + relative, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

#define LOAD_OR_SKIP(var, relative)                                                          \
  auto var##_text = ReadDataFile(relative);                                                  \
  if (!var##_text) {                                                                         \
    GTEST_SKIP() << "conformance data not found: " << DataDir() << "/" << relative           \
                 << " (set VENDORIA_CONFORMANCE_DIR to the folder that holds url/ and "      \
                    "encoding/)";                                                            \
  }

// The URL files are written for JavaScript, whose strings may hold lone
// surrogates; the URL API reads them as U+FFFD. The same is done here to
// the "\uD800".."\uDFFF" escapes that do not form a pair, so that the JSON
// reader accepts the text.
std::string ReplaceLoneSurrogateEscapes(const std::string& text) {
  auto surrogate_at = [&](size_t i, unsigned lo, unsigned hi) -> bool {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    unsigned value = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
      const int digit = AsciiHexValue(text[k]);
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    return value >= lo && value <= hi;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += "\\\\";  // an escaped backslash: the next "u" is plain text
      ++i;
      continue;
    }
    if (surrogate_at(i, 0xD800, 0xDBFF) && surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
      out.append(text, i, 12);
      i += 11;
    } else if (surrogate_at(i, 0xD800, 0xDFFF)) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Counts one suite's cases and keeps a line for each failure.
class Tally {
 public:
  explicit Tally(std::string name) : name_(std::move(name)) {}

  void Pass() { ++total_; }
  void Fail(const std::string& line) {
    ++total_;
    failures_.push_back(line);
  }
  // A case left out on purpose, with the reason, listed apart.
  void Excuse(const std::string& line) {
    ++total_;
    excused_.push_back(line);
  }

  // Prints the counts and the lists; fails the test once, listing every
  // failure, when there is any.
  void Report() const {
    std::printf("[ conformance ] %s: %zu of %zu pass", name_.c_str(),
                total_ - failures_.size() - excused_.size(), total_);
    if (!excused_.empty()) std::printf(", %zu excused", excused_.size());
    std::printf("\n");
    for (const auto& line : excused_) std::printf("  excused: %s\n", line.c_str());
    if (failures_.empty()) return;
    std::string list;
    for (const auto& line : failures_) list += "\n  " + line;
    ADD_FAILURE() << name_ << ": " << failures_.size() << " of " << total_ << " fail:" << list;
  }

 private:
  std::string name_;
  size_t total_ = 0;
  std::vector<std::string> failures_;
  std::vector<std::string> excused_;
};

std::string Show(std::string_view s) { return JsonString(s); }

// ----- URL -----

// The URL API's attributes, from the parsed record.
std::map<std::string, std::string> Attributes(const Url& url) {
  std::string port = url.port ? std::to_string(*url.port) : "";
  return {
      {"href", url.href},
      {"protocol", url.scheme + ":"},
      {"username", url.username},
      {"password", url.password},
      {"host", url.host + (port.empty() ? "" : ":" + port)},
      {"hostname", url.host},
      {"port", port},
      {"pathname", url.path},
      {"search", url.query && !url.query->empty() ? "?" + *url.query : ""},
      {"hash", url.fragment && !url.fragment->empty() ? "#" + *url.fragment : ""},
  };
}

void CheckUrlCase(const Json& c, Tally* tally) {
  const std::string input = c["input"].get<std::string>();
  const std::optional<Url> url = ParseUrl(input);
  if (c.value("failure", false)) {
    if (url) {
      tally->Fail(Show(input) + ": parsed as " + Show(url->href) + ", expected a failure");
    } else {
      tally->Pass();
    }
    return;
  }
  if (!url) {
    tally->Fail(Show(input) + ": failed, expected " + Show(c["href"].get<std::string>()));
    return;
  }
  std::string differences;
  for (const auto& [name, value] : Attributes(*url)) {
    const std::string want = c[name].get<std::string>();
    if (value != want) differences += " " + name + " " + Show(value) + " (expected " + Show(want) + ")";
  }
  if (differences.empty()) {
    tally->Pass();
  } else {
    tally->Fail(Show(input) + ":" + differences);
  }
}

TEST(Conformance, UrlTestDataWithoutABase) {
  LOAD_OR_SKIP(data, "url/urltestdata.json");
  LOAD_OR_SKIP(js_only, "url/urltestdata-javascript-only.json");
  Tally tally("urltestdata, cases without a base URL");
  size_t with_base = 0;
  for (const std::string* text : {&*data_text, &*js_only_text}) {
    for (const Json& c : Json::parse(ReplaceLoneSurrogateEscapes(*text))) {
      if (!c.is_object()) continue;  // a comment
      if (!c["base"].is_null()) {
        ++with_base;
        continue;
      }
      CheckUrlCase(c, &tally);
    }
  }
  tally.Report();
  // The parser reads absolute URLs only, so these are not run.
  std::printf("[ conformance ] urltestdata, cases with a base URL: %zu, not run\n", with_base);
}

// Code points whose UTS #46 status changed in a Unicode version after some
// platforms' ICU: a case that holds one can only pass with ICU of that
// version or later.
struct IdnaChange {
  UChar32 first, last;
  uint8_t version[2];  // the Unicode version of the change
  const char* what;
};
constexpr IdnaChange kIdnaChanges[] = {
    {0x1E9E, 0x1E9E, {15, 1}, "capital sharp s maps to U+00DF, not to \"ss\""},
    {0x04C0, 0x04C0, {16, 0}, "maps to U+04CF"},
    {0x10A0, 0x10C5, {16, 0}, "Georgian capitals map to U+2D00.."},
    {0x10C7, 0x10C7, {16, 0}, "Georgian capital maps to U+2D27"},
    {0x10CD, 0x10CD, {16, 0}, "Georgian capital maps to U+2D2D"},
    {0x2132, 0x2132, {16, 0}, "maps to U+214E"},
    {0x2183, 0x2183, {16, 0}, "maps to U+2184"},
    {0x115F, 0x1160, {16, 0}, "Hangul fillers are ignored"},
    {0x3164, 0x3164, {16, 0}, "Hangul filler is ignored"},
    {0xFFA0, 0xFFA0, {16, 0}, "Hangul filler is ignored"},
    {0x17B4, 0x17B5, {16, 0}, "Khmer inherent vowels are ignored"},
    {0x180E, 0x180E, {16, 0}, "Mongolian vowel separator is ignored"},
    {0x206A, 0x206F, {16, 0}, "deprecated format characters are ignored"},
    {0x1D173, 0x1D17A, {16, 0}, "musical format characters are ignored"},
    {0x2F868, 0x2F868, {16, 0}, "compatibility ideograph is mapped, no longer disallowed"},
    {0x2F874, 0x2F874, {16, 0}, "compatibility ideograph is mapped, no longer disallowed"},
    {0x2F91F, 0x2F91F, {16, 0}, "compatibility ideograph is mapped, no longer disallowed"},
    {0x2F95F, 0x2F95F, {16, 0}, "compatibility ideograph is mapped, no longer disallowed"},
    {0x2F9BF, 0x2F9BF, {16, 0}, "compatibility ideograph is mapped, no longer disallowed"},
};

// Why `text` needs a newer Unicode than the platform's (ICU's), or nothing:
// it holds a code point that the platform does not know, or one whose
// UTS #46 status changed after the platform's version.
std::optional<std::string> NeedsNewerUnicode(std::string_view text) {
  UVersionInfo platform;
  u_getUnicodeVersion(platform);
  const std::string valid = Utf8Lossy(text);
  for (int32_t i = 0; i < static_cast<int32_t>(valid.size());) {
    UChar32 cp;
    U8_NEXT(valid.data(), i, static_cast<int32_t>(valid.size()), cp);
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
    UVersionInfo age;
    u_charAge(cp, age);
    if (age[0] == 0 && age[1] == 0) return std::string(name) + " is not in the platform's Unicode";
    for (const IdnaChange& change : kIdnaChanges) {
      const bool newer = change.version[0] > platform[0] ||
                         (change.version[0] == platform[0] && change.version[1] > platform[1]);
      if (cp >= change.first && cp <= change.last && newer) {
        return std::string(name) + ": " + change.what + " since Unicode " +
               std::to_string(change.version[0]) + "." + std::to_string(change.version[1]);
      }
    }
  }
  return std::nullopt;
}

// Runs one host to ASCII case as web-platform-tests does: through the
// parser as the host of "https://{input}/x". `escape_ends` percent-encodes
// the characters that would end the host first, so that they reach the
// host parser.
void CheckHostCase(const Json& c, bool escape_ends, Tally* tally) {
  const std::string input = c["input"].get<std::string>();
  const std::optional<std::string> want =
      c["output"].is_null() ? std::nullopt : std::optional(c["output"].get<std::string>());
  std::string host;
  for (char ch : input) {
    if (escape_ends && (ch == ':' || ch == '/' || ch == '?' || ch == '#' || ch == '\\')) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      host += {'%', kHex[static_cast<unsigned char>(ch) >> 4], kHex[ch & 0xF]};
    } else {
      host.push_back(ch);
    }
  }
  const std::optional<Url> url = ParseUrl("https://" + host + "/x");
  if (url && (url->path != "/x" || url->port)) {
    tally->Fail(Show(input) + ": the host did not end where expected: " + Show(url->href));
    return;
  }
  const std::optional<std::string> got = url ? std::optional(url->host) : std::nullopt;
  if (got == want) {
    tally->Pass();
    return;
  }
  const std::string line = Show(input) + ": " + (got ? Show(*got) : "failure") + ", expected " +
                           (want ? Show(*want) : "failure");
  if (auto reason = NeedsNewerUnicode(input)) {
    tally->Excuse(line + " (" + *reason + ")");
  } else {
    tally->Fail(line);
  }
}

TEST(Conformance, HostToAscii) {
  LOAD_OR_SKIP(toascii, "url/toascii.json");
  LOAD_OR_SKIP(idna, "url/IdnaTestV2.json");
  Tally tally("toascii and IdnaTestV2, host to ASCII");
  for (const Json& c : Json::parse(ReplaceLoneSurrogateEscapes(*toascii_text))) {
    if (c.is_object()) CheckHostCase(c, false, &tally);
  }
  for (const Json& c : Json::parse(ReplaceLoneSurrogateEscapes(*idna_text))) {
    // The empty input cannot be written as a URL's host (and an empty
    // domain is a failure for the URL Standard, whatever ToASCII says).
    if (c.is_object() && c["input"] != "") CheckHostCase(c, true, &tally);
  }
  tally.Report();
}

// ----- Encoding -----

std::string Utf8Of(std::initializer_list<char32_t> code_points) {
  std::string out;
  for (char32_t cp : code_points) {
    char buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(cp));
    out.append(buffer, length);
  }
  return out;
}

const std::string kReplacement = Utf8Of({0xFFFD});

std::string HexBytes(std::string_view bytes) {
  std::string out;
  char buffer[4];
  for (char ch : bytes) {
    std::snprintf(buffer, sizeof buffer, "%s%02X", out.empty() ? "" : " ",
                  static_cast<unsigned char>(ch));
    out += buffer;
  }
  return out;
}

// An index file of the Encoding Standard: pointer to code point.
using Index = std::map<uint32_t, char32_t>;

std::optional<Index> LoadIndex(const std::string& name) {
  auto text = ReadDataFile("encoding/index-" + name + ".txt");
  if (!text) return std::nullopt;
  Index index;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    unsigned long pointer = 0, code_point = 0;
    if (std::sscanf(line.c_str(), " %lu 0x%lx", &pointer, &code_point) == 2) {
      index[static_cast<uint32_t>(pointer)] = static_cast<char32_t>(code_point);
    }
  }
  return index;
}

#define LOAD_INDEX_OR_SKIP(var, name)                                                     \
  auto var = LoadIndex(name);                                                             \
  if (!var) {                                                                             \
    GTEST_SKIP() << "conformance data not found: " << DataDir() << "/encoding/index-"    \
                 << name << ".txt (set VENDORIA_CONFORMANCE_DIR)";                        \
  }

// Decodes `bytes` and compares with `want`.
void CheckDecode(std::string_view encoding, const std::string& bytes, const std::string& want,
                 Tally* tally) {
  const std::string got = Decode(bytes, encoding);
  if (got == want) {
    tally->Pass();
  } else {
    tally->Fail(std::string(encoding) + " " + HexBytes(bytes) + ": " + Show(got) + ", expected " +
                Show(want));
  }
}

// Decoder cases gathered by encoding and checked in one decode call per
// encoding (each case is a whole code, so the cases cannot run into each
// other); where the whole text differs, case by case, to name each failure.
class DecodeCases {
 public:
  void Add(std::string encoding, std::string bytes, std::string want, Tally* tally) {
    groups_[{std::move(encoding), tally}].emplace_back(std::move(bytes), std::move(want));
  }

  void Check() {
    for (const auto& [key, cases] : groups_) {
      const auto& [encoding, tally] = key;
      std::string all_bytes, all_wanted;
      for (const auto& [bytes, want] : cases) {
        all_bytes += bytes;
        all_wanted += want;
      }
      if (Decode(all_bytes, encoding) == all_wanted) {
        for (size_t i = 0; i < cases.size(); ++i) tally->Pass();
      } else {
        for (const auto& [bytes, want] : cases) CheckDecode(encoding, bytes, want, tally);
      }
    }
    groups_.clear();
  }

 private:
  std::map<std::pair<std::string, Tally*>, std::vector<std::pair<std::string, std::string>>>
      groups_;
};

// What a two-byte code decodes to: the index's code point, or U+FFFD
// followed by the trail byte when the code is unknown and the trail byte is
// ASCII (the decoders read it again).
std::string ExpectedPair(const Index& index, uint32_t pointer, uint8_t trail) {
  auto it = index.find(pointer);
  if (it != index.end()) return Utf8Of({it->second});
  return kReplacement + (trail < 0x80 ? std::string(1, static_cast<char>(trail)) : "");
}

std::string Pair(uint32_t lead, uint32_t trail) {
  return {static_cast<char>(lead), static_cast<char>(trail)};
}

TEST(Conformance, EncodingLabels) {
  LOAD_OR_SKIP(data, "encoding/encodings.json");
  Tally tally("encoding labels");
  for (const Json& group : Json::parse(*data_text)) {
    for (const Json& encoding : group["encodings"]) {
      const std::string name = encoding["name"].get<std::string>();
      for (const Json& label_json : encoding["labels"]) {
        const std::string label = label_json.get<std::string>();
        // Each label as written, in capitals, and between ASCII white space.
        std::string wrong;
        for (const std::string& form : {label, AsciiUpper(label), "\t\n\f\r " + label + " \r"}) {
          const auto got = EncodingForLabel(form);
          if (got != name) {
            wrong += " " + Show(form) + " gave " + (got ? Show(*got) : "nothing");
          }
        }
        if (wrong.empty()) {
          tally.Pass();
        } else {
          tally.Fail(Show(label) + " (" + name + "):" + wrong);
        }
      }
    }
  }
  tally.Report();
}

TEST(Conformance, SingleByteDecodersEveryByte) {
  LOAD_OR_SKIP(data, "encoding/encodings.json");
  Tally tally("single-byte decoders, every byte");
  DecodeCases cases;
  size_t encodings = 0;
  for (const Json& group : Json::parse(*data_text)) {
    if (group["heading"] != "Legacy single-byte encodings") continue;
    for (const Json& encoding : group["encodings"]) {
      const std::string name = encoding["name"].get<std::string>();
      // The logical-order Hebrew encoding has the visual one's index.
      const std::string index_name = AsciiLower(name == "ISO-8859-8-I" ? "ISO-8859-8" : name);
      LOAD_INDEX_OR_SKIP(index, index_name);
      ++encodings;
      for (uint32_t b = 0; b < 256; ++b) {
        const std::string want = b < 0x80 ? Utf8Of({b}) : ExpectedPair(*index, b - 0x80, 0x80);
        cases.Add(name, std::string(1, static_cast<char>(b)), want, &tally);
      }
    }
  }
  EXPECT_GT(encodings, 0u) << "no single-byte encoding in encodings.json";
  cases.Check();
  tally.Report();
}

TEST(Conformance, Big5DecoderEveryPointer) {
  LOAD_INDEX_OR_SKIP(index, "big5");
  Tally tally("Big5 decoder, every pointer");
  DecodeCases cases;
  // Four codes decode to a letter and a combining mark, before the index.
  const std::map<uint32_t, std::string> pairs = {
      {1133, Utf8Of({0x00CA, 0x0304})}, {1135, Utf8Of({0x00CA, 0x030C})},
      {1164, Utf8Of({0x00EA, 0x0304})}, {1166, Utf8Of({0x00EA, 0x030C})}};
  for (uint32_t lead = 0x81; lead <= 0xFE; ++lead) {
    for (uint32_t trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail > 0x7E && trail < 0xA1) continue;
      const uint32_t pointer = (lead - 0x81) * 157 + trail - (trail < 0x7F ? 0x40 : 0x62);
      auto special = pairs.find(pointer);
      const std::string want =
          special != pairs.end() ? special->second : ExpectedPair(*index, pointer, trail);
      cases.Add("Big5", Pair(lead, trail), want, &tally);
    }
  }
  cases.Check();
  tally.Report();
}

TEST(Conformance, MultiByteDecodersEveryPointer) {
  LOAD_INDEX_OR_SKIP(gb18030, "gb18030");
  LOAD_INDEX_OR_SKIP(gb18030_ranges, "gb18030-ranges");
  LOAD_INDEX_OR_SKIP(jis0208, "jis0208");
  LOAD_INDEX_OR_SKIP(jis0212, "jis0212");
  LOAD_INDEX_OR_SKIP(euc_kr, "euc-kr");
  std::map<std::string, Tally> tallies;
  auto tally = [&](const std::string& name) -> Tally* {
    return &tallies.try_emplace(name, name + " decoder, every pointer").first->second;
  };
  DecodeCases cases;

  // gb18030 and GBK: the two-byte codes through the index.
  for (uint32_t lead = 0x81; lead <= 0xFE; ++lead) {
    for (uint32_t trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const uint32_t pointer = (lead - 0x81) * 190 + trail - (trail < 0x7F ? 0x40 : 0x41);
      const std::string want = ExpectedPair(*gb18030, pointer, trail);
      cases.Add("gb18030", Pair(lead, trail), want, tally("gb18030"));
      cases.Add("GBK", Pair(lead, trail), want, tally("GBK"));
    }
  }
  // gb18030's four-byte codes below U+10000 through the ranges, and a
  // sample of those beyond, which count up from U+10000.
  auto four_bytes = [](uint32_t p) {
    return std::string{static_cast<char>(p / 12600 + 0x81), static_cast<char>(p / 1260 % 10 + 0x30),
                       static_cast<char>(p / 10 % 126 + 0x81), static_cast<char>(p % 10 + 0x30)};
  };
  for (uint32_t pointer = 0; pointer <= 39419; ++pointer) {
    char32_t cp = 0xE7C7;
    if (pointer != 7457) {
      auto range = std::prev(gb18030_ranges->upper_bound(pointer));
      cp = range->second + (pointer - range->first);
    }
    cases.Add("gb18030", four_bytes(pointer), Utf8Of({cp}), tally("gb18030"));
  }
  for (uint32_t pointer = 189000; pointer <= 1237575; pointer += 997) {
    cases.Add("gb18030", four_bytes(pointer), Utf8Of({0x10000 + pointer - 189000}),
                tally("gb18030"));
  }
  for (uint32_t pointer : {39420u, 188999u, 1237576u}) {
    cases.Add("gb18030", four_bytes(pointer), kReplacement, tally("gb18030"));
  }

  // EUC-KR.
  for (uint32_t lead = 0x81; lead <= 0xFE; ++lead) {
    for (uint32_t trail = 0x41; trail <= 0xFE; ++trail) {
      const uint32_t pointer = (lead - 0x81) * 190 + trail - 0x41;
      cases.Add("EUC-KR", Pair(lead, trail), ExpectedPair(*euc_kr, pointer, trail),
                  tally("EUC-KR"));
    }
  }

  // Shift_JIS: jis0208 with the user-defined area in between.
  for (uint32_t lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead > 0x9F && lead < 0xE0) continue;
    for (uint32_t trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      const uint32_t pointer =
          (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + trail - (trail < 0x7F ? 0x40 : 0x41);
      const std::string want = pointer >= 8836 && pointer <= 10715
                                   ? Utf8Of({0xE000 + pointer - 8836})
                                   : ExpectedPair(*jis0208, pointer, trail);
      cases.Add("Shift_JIS", Pair(lead, trail), want, tally("Shift_JIS"));
    }
  }

  // EUC-JP (jis0208, and jis0212 after 0x8F) and ISO-2022-JP (jis0208).
  for (uint32_t lead = 0xA1; lead <= 0xFE; ++lead) {
    for (uint32_t trail = 0xA1; trail <= 0xFE; ++trail) {
      const uint32_t pointer = (lead - 0xA1) * 94 + trail - 0xA1;
      const std::string want = ExpectedPair(*jis0208, pointer, trail);
      cases.Add("EUC-JP", Pair(lead, trail), want, tally("EUC-JP"));
      cases.Add("EUC-JP", "\x8F" + Pair(lead, trail), ExpectedPair(*jis0212, pointer, trail),
                  tally("EUC-JP"));
      cases.Add("ISO-2022-JP", "\x1B$B" + Pair(lead - 0x80, trail - 0x80), want,
                  tally("ISO-2022-JP"));
    }
  }

  cases.Check();
  for (const auto& [name, t] : tallies) t.Report();
}

}  // namespace
}  // namespace vendoria::http
