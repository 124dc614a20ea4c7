// The answer of `http_fetch`: phrases, header list, body text, JSON and the
// failure messages.
#include "shell/http/response.h"

#include <gtest/gtest.h>

#include <map>

#include "shell/common/json_text.h"
#include "shell/common/text.h"

namespace vendoria::http {
namespace {

// The whole table, every code from -1 to 1000 compared: a changed, added or
// lost phrase anywhere shows.
TEST(ReasonPhrase, WholeTableAndEmptyElsewhere) {
  // Codes without an entry here must map to an empty phrase.
  const std::map<int, std::string_view> table = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"},
      {103, "Early Hints"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"},
      {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"},
      {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"},
      {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
      {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
      {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  // A duplicate key in the initializer list is dropped by std::map, so this count catches a
  // repeated or missing entry.
  ASSERT_EQ(table.size(), 62u);
  // The range covers a negative code, codes below 100 and every gap between listed codes.
  for (int s = -1; s <= 1000; ++s) {
    auto it = table.find(s);
    EXPECT_EQ(ReasonPhrase(s), it == table.end() ? std::string_view() : it->second) << s;
  }
  // 1 << 30 shows that codes far beyond the table also give an empty phrase.
  EXPECT_EQ(ReasonPhrase(1 << 30), "");
}

// Names are lower-cased and grouped by first appearance, keeping original order within a group:
// all three set-cookie values come before content-type. Fields are dropped for a non-token name
// ("Bad Name") or a value with a control byte, DEL or non-ASCII bytes. Tab and empty values are
// kept, so only the plain x-utf8 value survives.
TEST(ResponseHeaderList, GroupsByFirstAppearanceAndDropsNonVisibleValues) {
  std::vector<RawHeader> fields = {
      {"Set-Cookie", "a=1"},   {"Content-Type", "text/plain"}, {"set-cookie", "b=2"},
      {"X-Empty", ""},         {"X-Utf8", "caf\xC3\xA9"},       {"x-utf8", "plain"},
      {"X-Ctl", "a\x01" "b"},  {"X-Del", "\x7f"},               {"X-Tab", "a\tb"},
      {"Bad Name", "v"},       {"SET-COOKIE", "c=3"},
  };
  std::vector<std::pair<std::string, std::string>> want = {
      {"set-cookie", "a=1"}, {"set-cookie", "b=2"}, {"set-cookie", "c=3"}, {"content-type", "text/plain"},
      {"x-empty", ""},       {"x-utf8", "plain"},   {"x-tab", "a\tb"},
  };
  EXPECT_EQ(ResponseHeaderList(fields), want);
  // An empty field list gives an empty result.
  EXPECT_TRUE(ResponseHeaderList({}).empty());
}

// The charset parameter name is matched case-insensitively and its value keeps its case. Quotes
// and backslash escapes are removed, and the first charset wins. An empty subtype, a bare or empty
// parameter, an unterminated quote, or non-ASCII or control bytes give nullopt.
TEST(CharsetOf, ReadsTheMediaTypesCharsetParameter) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"text/plain; charset=ISO-8859-1", "ISO-8859-1"},
      {"text/html;charset=\"utf-16\"", "utf-16"},
      {"TEXT/PLAIN; CHARSET=latin1", "latin1"},
      {"text/plain; format=flowed; charset=koi8-r", "koi8-r"},
      {"text/plain; charset=a; charset=b", "a"},
      {"text/plain; charset=\"q\\\"x\"", "q\"x"},
      {"text/plain;", std::nullopt},
      {"text/plain", std::nullopt},
      {"application/json", std::nullopt},
      {"", std::nullopt},
      {"charset=utf-8", std::nullopt},
      {"text/; charset=x", std::nullopt},
      {"text/plain; charset", std::nullopt},
      {"text/plain; charset=", std::nullopt},
      {"text/plain; charset=\"open", std::nullopt},
      {"text/plain; charset=caf\xC3\xA9", std::nullopt},
      {"text/plain; charset=x\x01", std::nullopt},
  };
  for (const auto& [ct, want] : cases) EXPECT_EQ(CharsetOf(ct), want) << ct;
}

// Decoding relies on the Encoding Standard module; these cases pin what the
// proxy adds: which label is used and that the first Content-Type wins.
TEST(DecodeResponseText, LabelFromTheFirstContentType) {
  struct Case {
    std::vector<RawHeader> fields;
    std::string body;
    std::string text;
  };
  // No header means UTF-8. The ISO-8859-1 label decodes \x80 to €, following the Encoding
  // Standard's mapping. Only the first Content-Type is used, so \xE9 decodes as windows-1252.
  // Unknown or non-ASCII labels fall back to UTF-8. A byte-order mark overrides the label and is
  // removed. Each invalid byte sequence becomes U+FFFD.
  const Case cases[] = {
      {{}, "caf\xC3\xA9", "café"},
      {{{"Content-Type", "text/plain; charset=ISO-8859-1"}}, "caf\xE9 \x80", "café €"},
      {{{"content-type", "text/plain; charset=windows-1252"}, {"Content-Type", "text/plain; charset=utf-8"}},
       "\xE9",
       "é"},
      {{{"Content-Type", "text/plain; charset=no-such-thing"}}, "caf\xC3\xA9", "café"},
      {{{"Content-Type", "text/plain; charset=\xE9"}}, "caf\xC3\xA9", "café"},
      {{{"Content-Type", "text/plain"}}, "\xEF\xBB\xBFhi", "hi"},
      {{{"Content-Type", "text/plain; charset=utf-8"}}, std::string("\xFF\xFEh\0i\0", 6), "hi"},
      {{{"Content-Type", "text/plain; charset=iso-8859-1"}}, std::string("\xFE\xFF\0h\0i", 6), "hi"},
      {{}, "a\xFF" "b\xC3", "a\uFFFD" "b\uFFFD"},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    // The trace names the raw body bytes of a failing case.
    SCOPED_TRACE(c.body);
    EXPECT_EQ(DecodeResponseText(c.fields, c.body), c.text);
  }
}

// Keys are written as status, statusText, headers, body. Headers become an array of pairs with
// lower-cased names, and text bodies are JSON-escaped.
TEST(HttpResponseJson, WritesCompactJsonInKeyOrder) {
  ClientResponse r;
  r.status = 404;
  r.headers = {{"X-A", "1"}, {"X-Quote", "say \"hi\"\t\\"}};
  r.body = "line\n\"q\"";
  EXPECT_EQ(HttpResponseJson(r, false),
            R"({"status":404,"statusText":"Not Found","headers":[["x-a","1"],["x-quote","say \"hi\"\t\\"]],"body":"line\n\"q\""})");

  // In binary mode the body is Base64-encoded; 9 bytes give 12 characters with no padding. 299 has
  // no phrase, so statusText is "".
  ClientResponse binary;
  binary.status = 299;
  binary.headers = {{"Content-Type", "application/json"}};
  binary.body = std::string("{\"a\":1}\x00\xFF", 9);
  EXPECT_EQ(HttpResponseJson(binary, true),
            R"({"status":299,"statusText":"","headers":[["content-type","application/json"]],"body":"eyJhIjoxfQD/"})");

  // An empty body gives "" in both modes, since encoding zero bytes gives an empty string.
  ClientResponse empty;
  empty.status = 204;
  EXPECT_EQ(HttpResponseJson(empty, false), R"({"status":204,"statusText":"No Content","headers":[],"body":""})");
  EXPECT_EQ(HttpResponseJson(empty, true), R"({"status":204,"statusText":"No Content","headers":[],"body":""})");
}

// Every byte that JSON escapes, in both modes, read back whole.
TEST(HttpResponseJson, EscapesEveryControlByteAndEncodesEveryByte) {
  ClientResponse r;
  r.status = 200;
  // Each of the 128 ASCII bytes, controls included, must survive escaping and parse back
  // unchanged.
  for (int c = 0; c < 0x80; ++c) r.body.push_back(static_cast<char>(c));
  EXPECT_EQ(Json::parse(HttpResponseJson(r, false))["body"], r.body);
  ClientResponse bytes;
  bytes.status = 200;
  // All 256 byte values must match Base64Encode exactly, not just round-trip.
  for (int c = 0; c < 0x100; ++c) bytes.body.push_back(static_cast<char>(c));
  EXPECT_EQ(Json::parse(HttpResponseJson(bytes, true))["body"], Base64Encode(bytes.body));
}

// The timeout flag takes precedence over the connect flag. With neither set, the message is a
// fixed prefix followed by the failure's description.
TEST(HttpErrorMessage, TimeOutFirstThenConnectionThenDescription) {
  const std::string other = "Échange avec Bramwick interrompu : error sending request for url (https://a/)";
  const std::tuple<bool, bool, std::string> cases[] = {
      {true, true, std::string(kTimeoutMessage)},
      {true, false, std::string(kTimeoutMessage)},
      {false, true, std::string(kConnectMessage)},
      {false, false, other},
  };
  for (const auto& [timeout, connect, want] : cases) {
    EXPECT_EQ(HttpErrorMessage(ClientFailure{timeout, connect, "error sending request for url (https://a/)"}), want);
  }
  // Pins the exact user-facing texts, so any wording change fails here.
  EXPECT_EQ(kTimeoutMessage, "Le serveur Bramwick ne répond pas. Vérifiez votre connexion Internet puis réessayez.");
  EXPECT_EQ(kConnectMessage, "Connexion à Bramwick impossible. Vérifiez votre connexion Internet.");
}

}  // namespace
}  // namespace vendoria::http
