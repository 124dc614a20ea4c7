// Reading the `http_fetch` record and the checks before anything is sent.
#include "shell/http/request.h"

#include <gtest/gtest.h>

namespace vendoria::http {
namespace {

// `error` nullptr: `r` must hold a value; otherwise exactly that error.
template <typename T>
void ExpectOutcome(const Result<T>& r, const char* error) {
  // ASSERT_FALSE returns from this helper alone, not from the calling test, so r.error() is only
  // read on a Result already known to hold an error.
  if (error) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), error);
  } else {
    // gtest evaluates the streamed message only when the check fails, so r.error() is read only
    // when r holds no value, and the unexpected error text appears in the report.
    EXPECT_TRUE(r.ok()) << r.error();
  }
}

// Pairs a JSON text with the exact error ReadHttpRequest must return for it.
struct ReaderCase {
  const char* json;
  const char* error;  // nullptr: the record reads
};

// Present keys are type-checked first, and missing required fields are reported only after that.
// For example, {"url":1,"method":2,"binary":"yes","body":3} reports binary: it sorts first by
// bytes even though url is written first. Likewise {"url":5} yields the type error, not the
// missing `method`.
TEST(ReadHttpRequest, ReportsTheFirstFaultInKeyOrderThenMissingFields) {
  // Null counts as absent only for body and timeoutMs; null binary or headers is an error. The u64
  // maximum is accepted. Arrays need five or six elements, so binary is optional at the end.
  // Elements are read in order, so in the last entry the -1 at index 4 is reported before the
  // extra seventh element.
  const ReaderCase cases[] = {
      {R"({})", "missing field `method`"},
      {R"({"url":"https://a"})", "missing field `method`"},
      {R"({"method":"GET"})", "missing field `url`"},
      {R"({"method":5,"url":"u"})", "invalid type: integer `5`, expected a string"},
      {R"({"method":null,"url":"u"})", "invalid type: null, expected a string"},
      {R"({"method":"GET","url":["u"]})", "invalid type: sequence, expected a string"},
      // A wrong type is reported before a missing field.
      {R"({"url":5})", "invalid type: integer `5`, expected a string"},
      {R"({"timeoutMs":-1})", "invalid value: integer `-1`, expected u64"},
      // Keys are read in ascending byte order: binary, body, headers, method,
      // timeoutMs, url.
      {R"({"url":1,"method":2,"binary":"yes","body":3})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"url":1,"method":2,"body":3,"headers":4})", "invalid type: integer `3`, expected a string"},
      {R"({"url":1,"method":2,"headers":4})", "invalid type: integer `4`, expected a map"},
      {R"({"url":1,"timeoutMs":-3,"method":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"url":1,"timeoutMs":-3,"method":"GET"})", "invalid value: integer `-3`, expected u64"},
      {R"({"method":"GET","url":"u","binary":null})", "invalid type: null, expected a boolean"},
      {R"({"method":"GET","url":"u","headers":null})", "invalid type: null, expected a map"},
      {R"({"method":"GET","url":"u","headers":[]})", "invalid type: sequence, expected a map"},
      {R"({"method":"GET","url":"u","headers":{"a":"1","b":2}})", "invalid type: integer `2`, expected a string"},
      {R"({"method":"GET","url":"u","headers":{"a":null}})", "invalid type: null, expected a string"},
      {R"({"method":"GET","url":"u","body":{}})", "invalid type: map, expected a string"},
      {R"({"method":"GET","url":"u","timeoutMs":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"method":"GET","url":"u","timeoutMs":2.0})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"method":"GET","url":"u","timeoutMs":"5"})", "invalid type: string \"5\", expected u64"},
      {R"({"method":"GET","url":"u","timeoutMs":18446744073709551615})", nullptr},
      // Other keys, whatever their value, are ignored: case and spelling count.
      {R"({"method":"GET","url":"u","Method":5,"timeout_ms":[],"URL":null,"x":{}})", nullptr},
      {R"({"method":"GET","url":"u","body":null,"timeoutMs":null})", nullptr},
      // Anything but an object or an array.
      {R"("GET")", "invalid type: string \"GET\", expected struct HttpRequest"},
      {R"(null)", "invalid type: null, expected struct HttpRequest"},
      {R"(7)", "invalid type: integer `7`, expected struct HttpRequest"},
      {R"(false)", "invalid type: boolean `false`, expected struct HttpRequest"},
      // The array form, in field order: method, url, headers, body, timeoutMs, binary.
      {R"([])", "invalid length 0, expected struct HttpRequest with 6 elements"},
      {R"(["GET","u",{},null])", "invalid length 4, expected struct HttpRequest with 6 elements"},
      {R"(["GET","u",{},null,null])", nullptr},
      {R"(["GET","u",{},null,null,true])", nullptr},
      {R"(["GET","u",{},null,null,true,1])", "invalid length 7, expected fewer elements in array"},
      {R"(["GET","u",{},null,null,null])", "invalid type: null, expected a boolean"},
      {R"([5])", "invalid type: integer `5`, expected a string"},
      {R"(["GET","u",{},null,-1,true,1])", "invalid value: integer `-1`, expected u64"},
  };
  for (const ReaderCase& c : cases) {
    // Attaches the JSON text to any failure so the failing table entry can be identified.
    SCOPED_TRACE(c.json);
    // Every entry is well-formed JSON, so each expected error comes from ReadHttpRequest and not
    // from the parser.
    ExpectOutcome(ReadHttpRequest(Json::parse(c.json)), c.error);
  }
}

TEST(ReadHttpRequest, KeepsTheValues) {
  // The method stays "post" as written, so reading does no canonicalisation; that happens in
  // CheckHttpRequest.
  Result<HttpRequest> r = ReadHttpRequest(Json::parse(
      R"({"method":"post","url":"https://a/","headers":{"b":"2","B":"1","a":""},"body":"","timeoutMs":20000,"binary":true})"));
  ASSERT_TRUE(r.ok()) << r.error();
  const HttpRequest& q = r.value();
  EXPECT_EQ(q.method, "post");
  EXPECT_EQ(q.url, "https://a/");
  // Copying into a vector pins iteration order: "B" (0x42) sorts before "a" (0x61) and "b". Keys
  // that differ only in case stay separate entries.
  std::vector<std::pair<std::string, std::string>> headers(q.headers.begin(), q.headers.end());
  EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{{"B", "1"}, {"a", ""}, {"b", "2"}}));
  // An empty body string stays a present value, distinct from the null case checked below.
  EXPECT_EQ(q.body, std::optional<std::string>(""));
  EXPECT_EQ(q.timeout_ms, std::optional<uint64_t>(20000));
  EXPECT_TRUE(q.binary);

  // Omitted or null optional fields fall back to empty headers, no body, no timeout and binary
  // false.
  Result<HttpRequest> defaults = ReadHttpRequest(Json::parse(R"({"method":"GET","url":"u","body":null})"));
  ASSERT_TRUE(defaults.ok());
  EXPECT_FALSE(defaults.value().body.has_value());
  EXPECT_FALSE(defaults.value().timeout_ms.has_value());
  EXPECT_TRUE(defaults.value().headers.empty());
  EXPECT_FALSE(defaults.value().binary);

  // Five elements fill fields by position: index 2 headers, 3 body, 4 timeoutMs, with binary left
  // out.
  Result<HttpRequest> array = ReadHttpRequest(Json::parse(R"(["GET","u",{"k":"v"},"x",5])"));
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array.value().body, std::optional<std::string>("x"));
  EXPECT_EQ(array.value().timeout_ms, std::optional<uint64_t>(5));
  EXPECT_EQ(array.value().headers.at("k"), "v");
}

// Matching compares exact bytes with no case folding or trimming, so "method " with a trailing
// space and "timeoutms" are both ignored.
TEST(HttpRequestField, MatchesExactBytesOnly) {
  EXPECT_EQ(HttpRequestField("method"), RequestField::kMethod);
  EXPECT_EQ(HttpRequestField("url"), RequestField::kUrl);
  EXPECT_EQ(HttpRequestField("headers"), RequestField::kHeaders);
  EXPECT_EQ(HttpRequestField("body"), RequestField::kBody);
  EXPECT_EQ(HttpRequestField("timeoutMs"), RequestField::kTimeoutMs);
  EXPECT_EQ(HttpRequestField("binary"), RequestField::kBinary);
  for (const char* other : {"Method", "URL", "timeout_ms", "timeoutms", "", "method "}) {
    EXPECT_EQ(HttpRequestField(other), RequestField::kIgnored) << other;
  }
}

// Builds a Url field by field, without parsing, so IsLocalHost is tested on host fields alone.
// Address fields the caller does not pass stay zero.
Url Host(HostKind kind, std::string host = "", uint32_t v4 = 0, std::array<uint16_t, 8> v6 = {}) {
  Url u;
  u.scheme = "http";
  u.host_kind = kind;
  u.host = std::move(host);
  u.ipv4 = v4;
  u.ipv6 = v6;
  return u;
}

// Packs four octets most significant first, e.g. V4(127, 0, 0, 1) = 0x7F000001. Each argument must
// be 0–255, or its bits spill into the neighbouring octet.
uint32_t V4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(IsLocalHost, AcceptsLoopbackAndPrivateRangesOnly) {
  struct Case {
    Url url;
    bool local;
  };
  const Case cases[] = {
      {Host(HostKind::kDomain, "localhost"), true},
      {Host(HostKind::kDomain, "localhost."), false},
      {Host(HostKind::kDomain, "a.localhost"), false},
      {Host(HostKind::kDomain, "example.com"), false},
      {Host(HostKind::kIPv4, "", V4(127, 0, 0, 1)), true},
      {Host(HostKind::kIPv4, "", V4(127, 255, 1, 2)), true},
      {Host(HostKind::kIPv4, "", V4(10, 0, 0, 5)), true},
      {Host(HostKind::kIPv4, "", V4(172, 16, 0, 1)), true},
      {Host(HostKind::kIPv4, "", V4(172, 31, 255, 255)), true},
      {Host(HostKind::kIPv4, "", V4(192, 168, 1, 20)), true},
      {Host(HostKind::kIPv4, "", V4(172, 15, 255, 255)), false},
      {Host(HostKind::kIPv4, "", V4(172, 32, 0, 1)), false},
      {Host(HostKind::kIPv4, "", V4(192, 169, 0, 1)), false},
      {Host(HostKind::kIPv4, "", V4(192, 167, 0, 1)), false},
      {Host(HostKind::kIPv4, "", V4(0, 0, 0, 0)), false},
      {Host(HostKind::kIPv4, "", V4(169, 254, 10, 10)), false},
      {Host(HostKind::kIPv4, "", V4(11, 0, 0, 1)), false},
      {Host(HostKind::kIPv4, "", V4(128, 0, 0, 1)), false},
      {Host(HostKind::kIPv6, "", 0, {0, 0, 0, 0, 0, 0, 0, 1}), true},
      {Host(HostKind::kIPv6, "", 0, {0, 0, 0, 0, 0, 0, 0, 0}), false},
      {Host(HostKind::kIPv6, "", 0, {0, 0, 0, 0, 0, 0xffff, 0x7f00, 1}), false},
      {Host(HostKind::kIPv6, "", 0, {0xfe80, 0, 0, 0, 0, 0, 0, 1}), false},
      {Host(HostKind::kNone), false},
      {Host(HostKind::kOpaque, "localhost"), false},
  };
  for (const Case& c : cases) {
    // The message prints the host text and the packed IPv4 number, so both domain and address
    // cases can be told apart.
    EXPECT_EQ(IsLocalHost(c.url), c.local) << c.url.host << " " << c.url.ipv4;
  }
}

// https passes for any host; plain http passes only when IsLocalHost holds; every other listed
// scheme fails even for localhost.
TEST(IsAllowedTarget, HttpsAnywhereHttpOnlyToALocalHost) {
  Url local = Host(HostKind::kDomain, "localhost");
  Url remote = Host(HostKind::kDomain, "example.com");
  local.scheme = remote.scheme = "https";
  EXPECT_TRUE(IsAllowedTarget(local));
  EXPECT_TRUE(IsAllowedTarget(remote));
  local.scheme = remote.scheme = "http";
  EXPECT_TRUE(IsAllowedTarget(local));
  EXPECT_FALSE(IsAllowedTarget(remote));
  // These schemes are tried on the local host, so their rejection cannot come from the host check.
  for (const char* scheme : {"ws", "wss", "ftp", "file", "data"}) {
    local.scheme = scheme;
    EXPECT_FALSE(IsAllowedTarget(local)) << scheme;
  }
}

TEST(CanonicalMethod, UpperCasesWithTheFullMappingThenRequiresAToken) {
  const std::pair<const char*, const char*> valid[] = {
      {"GET", "GET"},       {"get", "GET"},      {"Get", "GET"},         {"patch", "PATCH"},
      {"m-search", "M-SEARCH"}, {"x!#$%&'*+.^_`|~1", "X!#$%&'*+.^_`|~1"}, {"ß", "SS"},
      {"ﬁx", "FIX"},        {"ı", "I"},          {"ſ", "S"},
  };
  for (const auto& [in, out] : valid) EXPECT_EQ(CanonicalMethod(in), std::optional<std::string>(out)) << in;
  // Surrounding or inner whitespace, control bytes, DEL, quotes and separators such as : / , ; @ [
  // ] { } ? = and parentheses all fail, since nothing is trimmed or stripped.
  for (const char* bad : {"", "GET ", " GET", "GE T", "GE:T", "(GET)", "GET\n", "G\tET", "é", "\u212A", "GET\x7f",
                          "\"GET\"", "G/T", "G,T", "G;T", "G@T", "G[T]", "G{T}", "G?T", "G=T"}) {
    EXPECT_EQ(CanonicalMethod(bad), std::nullopt) << bad;
  }
}

TEST(EffectiveTimeoutMs, DefaultsAndClamps) {
  // No value gives 15000; anything else is clamped to [1000, 120000], so 0 and 999 become 1000,
  // and 120001 and UINT64_MAX become 120000.
  const std::pair<std::optional<uint64_t>, uint32_t> cases[] = {
      {std::nullopt, 15000}, {0, 1000},         {1, 1000},           {999, 1000},
      {1000, 1000},          {15001, 15001},    {120000, 120000},    {120001, 120000},
      {1000000000000ULL, 120000}, {UINT64_MAX, 120000},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(EffectiveTimeoutMs(in), out) << (in ? *in : 0);
}

// A header name must be a non-empty ASCII token. A value may be empty or hold tab, spaces,
// non-ASCII bytes and punctuation, but not CR, LF, other bytes below 0x20, or DEL.
TEST(HeaderRules, NamesAreTokensValuesHaveNoControls) {
  EXPECT_TRUE(IsHttpToken("x-api-key"));
  EXPECT_TRUE(IsHttpToken("Content-Type"));
  for (const char* bad : {"", "a b", "a:b", "é", "a\n", "a\"b"}) EXPECT_FALSE(IsHttpToken(bad)) << bad;

  for (const char* ok : {"", "plain", "a\tb", " spaced ", "café", "~!@#$%^&*()"}) EXPECT_TRUE(IsValidHeaderValue(ok)) << ok;
  for (const char* bad : {"a\nb", "a\rb", "\x01", "a\x7f", "\x1f"}) EXPECT_FALSE(IsValidHeaderValue(bad)) << bad;
  // The explicit length of 3 keeps the embedded NUL; a plain C string would stop at it and test
  // only "a".
  EXPECT_FALSE(IsValidHeaderValue(std::string_view("a\0b", 3)));
}

// The URL, scheme and method checks in their order, with the parser's
// canonical hosts.
TEST(CheckHttpRequest, UrlThenSchemeThenMethod) {
  struct Case {
    const char* method;
    const char* url;
    const char* error;  // nullptr: accepted
  };
  // Held in a named std::string so the c_str() pointers in the table stay valid while the loop
  // runs.
  const std::string https_only(kHttpsOnlyMessage);
  const Case cases[] = {
      {"GET", "https://example.com/a", nullptr},
      {"GET", "HTTPS://example.com/", nullptr},
      {"GET", "  https://example.com/ ", nullptr},
      {"GET", "example.com/path", "Adresse invalide : example.com/path"},
      {"GET", "", "Adresse invalide : "},
      {"GET", "https://exa mple.com/", "Adresse invalide : https://exa mple.com/"},
      {"GET", "http://localhost/", nullptr},
      {"GET", "http://LocalHost:8080/x", nullptr},
      {"GET", "http://127.0.0.1/", nullptr},
      {"GET", "http://127.1/", nullptr},
      {"GET", "http://0x7f.1/", nullptr},
      {"GET", "http://10.0.0.5/", nullptr},
      {"GET", "http://172.16.0.1/", nullptr},
      {"GET", "http://172.31.255.255/", nullptr},
      {"GET", "http://192.168.1.20/", nullptr},
      {"GET", "http://[::1]/", nullptr},
      {"GET", "http://[0:0:0:0:0:0:0:1]:9/", nullptr},
      {"GET", "http://user:pw@localhost/", nullptr},
      {"GET", "http://172.32.0.1/", https_only.c_str()},
      {"GET", "http://192.169.0.1/", https_only.c_str()},
      {"GET", "http://0.0.0.0/", https_only.c_str()},
      {"GET", "http://169.254.10.10/", https_only.c_str()},
      {"GET", "http://[::ffff:127.0.0.1]/", https_only.c_str()},
      {"GET", "http://localhost./", https_only.c_str()},
      {"GET", "http://example.com/", https_only.c_str()},
      {"GET", "ws://localhost/", https_only.c_str()},
      {"GET", "wss://localhost/", https_only.c_str()},
      {"GET", "ftp://127.0.0.1/", https_only.c_str()},
      {"GET", "file:///etc/hosts", https_only.c_str()},
      {"GET", "data:text/plain,x", https_only.c_str()},
      {"GET ", "https://example.com/", "Méthode invalide : GET "},
      {"", "https://example.com/", "Méthode invalide : "},
      {"gé", "https://example.com/", "Méthode invalide : gé"},
      // The first failing check wins.
      {"bad method", "no url", "Adresse invalide : no url"},
      {"bad method", "http://example.com/", https_only.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.url);
    // Only method and url are set; every other field keeps its default.
    HttpRequest r;
    r.method = c.method;
    r.url = c.url;
    ExpectOutcome(CheckHttpRequest(r), c.error);
  }
}

// The checked request carries the upper-cased method and the lower-cased scheme. Its href holds
// the canonical host and resolves "/a/../b" to "/b" while keeping the query. A timeout of 5 is
// clamped to 1000. Headers, body and binary pass through unchanged.
TEST(CheckHttpRequest, HandsOverCanonicalValues) {
  HttpRequest r;
  r.method = "patch";
  r.url = "HTTP://127.1:8080/a/../b?q";
  r.headers = {{"X-A", "1"}};
  r.body = "payload";
  r.timeout_ms = 5;
  r.binary = true;
  Result<CheckedRequest> c = CheckHttpRequest(r);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c.value().method, "PATCH");
  EXPECT_EQ(c.value().url.scheme, "http");
  EXPECT_EQ(c.value().url.href, "http://127.0.0.1:8080/b?q");
  EXPECT_EQ(c.value().timeout_ms, 1000u);
  EXPECT_EQ(c.value().headers.at("X-A"), "1");
  EXPECT_EQ(c.value().body, std::optional<std::string>("payload"));
  EXPECT_TRUE(c.value().binary);
}

}  // namespace
}  // namespace vendoria::http
