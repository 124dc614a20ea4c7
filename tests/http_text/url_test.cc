#include <gtest/gtest.h>

#include <random>

#include "shell/http/url.h"
#include "tests/http_text/node_oracle.h"

namespace vendoria::http {
namespace {

TEST(ParseUrl, CanonicalForms) {
  struct Case {
    std::string input, href, host;
    HostKind kind;
  } cases[] = {
      // Schemes and hosts in canonical form.
      {"HTTPS://LOCALHOST:443/", "https://localhost/", "localhost", HostKind::kDomain},
      {"http://LocalHost:8080", "http://localhost:8080/", "localhost", HostKind::kDomain},
      {"http://example.com:080/x", "http://example.com/x", "example.com", HostKind::kDomain},
      {"http://example.com:00000000000000000081/", "http://example.com:81/", "example.com",
       HostKind::kDomain},
      {"ws://h:80/", "ws://h/", "h", HostKind::kDomain},
      {"wss://h:80/", "wss://h:80/", "h", HostKind::kDomain},
      {"ftp://h:21/", "ftp://h/", "h", HostKind::kDomain},
      {"http://h:/", "http://h/", "h", HostKind::kDomain},
      {"http://example.com.", "http://example.com./", "example.com.", HostKind::kDomain},
      // IPv4 in every notation.
      {"http://127.1/", "http://127.0.0.1/", "127.0.0.1", HostKind::kIPv4},
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", HostKind::kIPv4},
      {"http://0177.0.0.1/", "http://127.0.0.1/", "127.0.0.1", HostKind::kIPv4},
      {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1", HostKind::kIPv4},
      {"http://0x7F000001/", "http://127.0.0.1/", "127.0.0.1", HostKind::kIPv4},
      {"http://127.0.0.1./", "http://127.0.0.1/", "127.0.0.1", HostKind::kIPv4},
      {"http://10.0.65535/", "http://10.0.255.255/", "10.0.255.255", HostKind::kIPv4},
      {"http://0x/", "http://0.0.0.0/", "0.0.0.0", HostKind::kIPv4},
      {"http://1.2.3.09/", "", "", HostKind::kNone},
      {"http://4294967295/", "http://255.255.255.255/", "255.255.255.255", HostKind::kIPv4},
      {"http://%31%32%37.1/", "http://127.0.0.1/", "127.0.0.1", HostKind::kIPv4},
      {"http://127.0.0.1.example/", "http://127.0.0.1.example/", "127.0.0.1.example",
       HostKind::kDomain},
      // IPv6 in any notation, serialized with the longest zero run compressed.
      {"http://[0:0::1]/", "http://[::1]/", "[::1]", HostKind::kIPv6},
      {"http://[0000:0000:0000:0000:0000:0000:0000:0001]:8080/", "http://[::1]:8080/", "[::1]",
       HostKind::kIPv6},
      {"http://[::FFFF:127.0.0.1]/", "http://[::ffff:7f00:1]/", "[::ffff:7f00:1]",
       HostKind::kIPv6},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", "[1:0:0:2::3]", HostKind::kIPv6},
      {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/", "[1::2:0:0:3:4]", HostKind::kIPv6},
      {"http://[1:0:1:0:1:0:1:0]/", "http://[1:0:1:0:1:0:1:0]/", "[1:0:1:0:1:0:1:0]",
       HostKind::kIPv6},
      {"http://[::]/", "http://[::]/", "[::]", HostKind::kIPv6},
      {"http://[1::]/", "http://[1::]/", "[1::]", HostKind::kIPv6},
      // User information, percent-encoded by its own set.
      {"https://user:pass@example.com/", "https://user:pass@example.com/", "example.com",
       HostKind::kDomain},
      {"https://user:@example.com/", "https://user@example.com/", "example.com",
       HostKind::kDomain},
      {"https://:pass@example.com/", "https://:pass@example.com/", "example.com",
       HostKind::kDomain},
      {"https://a@b@c/", "https://a%40b@c/", "c", HostKind::kDomain},
      {"https://u s:p:w;é@h/", "https://u%20s:p%3Aw%3B%C3%A9@h/", "h", HostKind::kDomain},
      // Paths, queries and fragments.
      {"http://h/a/./b/../c", "http://h/a/c", "h", HostKind::kDomain},
      {"http://h/a/%2e/b/%2E%2e/c", "http://h/a/c", "h", HostKind::kDomain},
      {"http://h/../../x", "http://h/x", "h", HostKind::kDomain},
      {"http://h/a/..", "http://h/", "h", HostKind::kDomain},
      {"http://h/a/.", "http://h/a/", "h", HostKind::kDomain},
      {"http:\\\\h\\a\\b", "http://h/a/b", "h", HostKind::kDomain},
      {"http:h/p", "http://h/p", "h", HostKind::kDomain},
      {"http:///h/p", "http://h/p", "h", HostKind::kDomain},
      {"http://h/ a\"<>`{}^|é", "http://h/%20a%22%3C%3E%60%7B%7D%5E|%C3%A9", "h",
       HostKind::kDomain},
      {"http://h/?q= \"<>'`{}#f \"<>`", "http://h/?q=%20%22%3C%3E%27`{}#f%20%22%3C%3E%60", "h",
       HostKind::kDomain},
      {"foo://h/?q='", "foo://h/?q='", "h", HostKind::kOpaque},
      {"http://h/%zz%41", "http://h/%zz%41", "h", HostKind::kDomain},
      {"http://h?#", "http://h/?#", "h", HostKind::kDomain},
      // White space and controls: stripped at the ends, tabs and newlines anywhere.
      {"  \x01 http://h/p \x1F ", "http://h/p", "h", HostKind::kDomain},
      {"ht\ttp://h\n/p\r", "http://h/p", "h", HostKind::kDomain},
      // Internationalized domains.
      {"http://Bücher.example/", "http://xn--bcher-kva.example/", "xn--bcher-kva.example",
       HostKind::kDomain},
      {"http://B%C3%BCcher.example/", "http://xn--bcher-kva.example/", "xn--bcher-kva.example",
       HostKind::kDomain},
      {"http://XN--ZCA.de/", "http://xn--zca.de/", "xn--zca.de", HostKind::kDomain},
      {"http://faß.de/", "http://xn--fa-hia.de/", "xn--fa-hia.de", HostKind::kDomain},
      {"http://Ｅｘａｍｐｌｅ。com/", "http://example.com/", "example.com", HostKind::kDomain},
      {"http://ab--c.de/", "http://ab--c.de/", "ab--c.de", HostKind::kDomain},
      {"http://./", "http://./", ".", HostKind::kDomain},
      // An ASCII domain is kept as written, in lower case, whatever UTS #46
      // would say of it; a non-ASCII one goes through UTS #46 with hyphens
      // anywhere, symbols, and labels of any length.
      {"http://xn--a.com/", "http://xn--a.com/", "xn--a.com", HostKind::kDomain},
      {"http://XN--/", "http://xn--/", "xn--", HostKind::kDomain},
      {"http://-x-.a_b/", "http://-x-.a_b/", "-x-.a_b", HostKind::kDomain},
      {"http://ß.XN--ZCA/", "http://xn--zca.xn--zca/", "xn--zca.xn--zca", HostKind::kDomain},
      {"http://\u2603.net/", "http://xn--n3h.net/", "xn--n3h.net", HostKind::kDomain},
      {"http://-ß-.de/", "http://xn-----gia.de/", "xn-----gia.de", HostKind::kDomain},
      {"http://ab--ß.de/", "http://xn--ab---yna.de/", "xn--ab---yna.de", HostKind::kDomain},
      {"http://" + std::string(73, 'x') + "ß.de/",
       "http://xn--" + std::string(73, 'x') + "-71f.de/", "xn--" + std::string(73, 'x') + "-71f.de",
       HostKind::kDomain},
      {"http://a.\u05D0/", "http://a.xn--4db/", "a.xn--4db", HostKind::kDomain},
      // Non-special schemes: opaque hosts and opaque paths.
      {"foo://Ex%41mple.com:99/p", "foo://Ex%41mple.com:99/p", "Ex%41mple.com", HostKind::kOpaque},
      {"foo://é/", "foo://%C3%A9/", "%C3%A9", HostKind::kOpaque},
      {"foo://a%/", "foo://a%/", "a%", HostKind::kOpaque},  // "%" is allowed in opaque hosts
      {"foo://", "foo://", "", HostKind::kEmpty},
      {"foo:///x", "foo:///x", "", HostKind::kEmpty},
      {"foo://[::1]/", "foo://[::1]/", "[::1]", HostKind::kIPv6},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com", "", HostKind::kNone},
      {"data:text/plain,a b", "data:text/plain,a b", "", HostKind::kNone},
      {"foo:a b ?q", "foo:a b%20?q", "", HostKind::kNone},
      {"foo:a b #f", "foo:a b%20#f", "", HostKind::kNone},
      {"javascript:alert(1)\x01", "javascript:alert(1)", "", HostKind::kNone},
      {"foo:/.//p", "foo:/.//p", "", HostKind::kNone},
      {"foo:/a/..//p", "foo:/.//p", "", HostKind::kNone},
      {"sc:\x7F", "sc:%7F", "", HostKind::kNone},
      // file: URLs.
      {"file:///C:/x", "file:///C:/x", "", HostKind::kEmpty},
      {"file:c:\\a\\..\\..\\b", "file:///c:/b", "", HostKind::kEmpty},
      {"file:///C|/../..", "file:///C:/", "", HostKind::kEmpty},
      {"file://C|/x", "file:///C:/x", "", HostKind::kEmpty},
      {"file://localhost/etc", "file:///etc", "", HostKind::kEmpty},
      {"file://LOCALHOST/etc", "file:///etc", "", HostKind::kEmpty},
      {"file://host/share/f", "file://host/share/f", "host", HostKind::kDomain},
      {"file://host/C|/x", "file://host/C:/x", "host", HostKind::kDomain},
      {"file:/a/b", "file:///a/b", "", HostKind::kEmpty},
      {"file:", "file:///", "", HostKind::kEmpty},
      {"file://127.1/x", "file://127.0.0.1/x", "127.0.0.1", HostKind::kIPv4},
      {"file:/x/C|/y", "file:///x/C|/y", "", HostKind::kEmpty},
  };
  for (const auto& c : cases) {
    auto url = ParseUrl(c.input);
    if (c.href.empty()) {
      EXPECT_FALSE(url.has_value()) << c.input << " gave " << url->href;
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->href, c.href) << c.input;
    EXPECT_EQ(url->host, c.host) << c.input;
    EXPECT_EQ(url->host_kind, c.kind) << c.input;
  }
}

TEST(ParseUrl, Failures) {
  const char* cases[] = {
      "",
      "   ",
      "example.com/x",          // no scheme
      "/path",
      "1http://h/",             // a scheme starts with a letter
      "ht tp://h/",
      "http://",                // special schemes need a host
      "http:///",
      "http://user@/p",         // credentials without a host
      "http://:80/",
      "http://h:65536/",        // ports out of range or not numbers
      "http://h:99999999999999999999/",
      "http://h:-1/",
      "http://h:8o/",
      "http://h:1:2/",
      "http://exa mple.com/",   // forbidden host and domain code points
      "http://a<b/",
      "http://a^b/",
      "http://a|b/",
      "http://a%00b/",
      "http://a%25b/",
      "http://a%2Fb/",
      "http://%/",
      "http://a\x7F""b/",
      "foo://a b/",
      "foo://a<b/",
      "http://1.2.3.4.5/",      // IPv4 refused once the last label is a number
      "http://256.0.0.1/",
      "http://1.256.0.1/",
      "http://1.2.3.256/",
      "http://1.2.65536/",
      "http://4294967296/",
      "http://0x100000000/",
      "http://09/",
      "http://1..2/",
      "http://example.0x12/",
      "http://example.12/",
      "http://[::1/",           // IPv6 syntax
      "http://[::1]x/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[1:2:3:4:5:6:7]/",
      "http://[1::2::3]/",
      "http://[:1]/",
      "http://[1:]/",
      "http://[12345::]/",
      "http://[::1.2.3]/",
      "http://[::1.2.3.4.5]/",
      "http://[::01.2.3.4]/",
      "http://[::256.2.3.4]/",
      "http://[1:2:3:4:5:6:7:1.2.3.4]/",
      "http://[::1]:x/",
      "http://[www.example.com]/",
      "http://xn--a.\u00DF/",   // invalid Punycode in a non-ASCII domain
      "http://xn--xn---yna.\u00DF/",  // a label that decodes to "xn--ß"
      "http://a\u200Cb.de/",    // a joiner where the context forbids it
      "http://\u0661\u0662\u0663.example/",  // bidi: a label of Arabic-Indic digits alone
      "http://\u05D0a.com/",    // bidi: Hebrew and Latin in one label
      "http://a\uFF1Cb\u00DF/",  // a fullwidth "<" maps to a forbidden code point
      "http://%C3/",            // invalid UTF-8 after percent-decoding
      "http://\xEF\xBF\xBD/",
      "file://a b/",
      "file://[1::8/",
  };
  for (const char* input : cases) {
    auto url = ParseUrl(input);
    EXPECT_FALSE(url.has_value()) << input << " gave " << url->href;
  }
}

TEST(ParseUrl, FillsEveryField) {
  auto url = ParseUrl("HTTPS://us%65r:p%40ss@[::1]:8443/a/b?x=1&y#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_EQ(url->host_kind, HostKind::kIPv6);
  EXPECT_EQ(url->ipv6, (std::array<uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(url->path_segments, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(url->opaque_path);
  EXPECT_EQ(url->query, "x=1&y");
  EXPECT_EQ(url->fragment, "frag");

  url = ParseUrl("http://0x7f.1");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->ipv4, 0x7F000001u);
  EXPECT_FALSE(url->port.has_value());
  EXPECT_EQ(url->path, "/");
  EXPECT_FALSE(url->query.has_value());
  EXPECT_FALSE(url->fragment.has_value());

  url = ParseUrl("mailto:a@b?subject=x");
  ASSERT_TRUE(url.has_value());
  EXPECT_TRUE(url->opaque_path);
  EXPECT_EQ(url->path, "a@b");
  EXPECT_EQ(url->host_kind, HostKind::kNone);
  EXPECT_EQ(url->query, "subject=x");

  // An empty query and fragment are kept apart from absent ones.
  url = ParseUrl("https://h/?#");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->query, "");
  EXPECT_EQ(url->fragment, "");
}

TEST(ParseUrl, InvalidUtf8InputReadsAsReplacementCharacters) {
  auto url = ParseUrl("http://h/\xFF?\xC3");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href, "http://h/%EF%BF%BD?%EF%BF%BD");
}

TEST(HostPieces, IPv6SerializationCompressesTheFirstLongestZeroRun) {
  struct Case {
    std::array<uint16_t, 8> address;
    std::string text;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
      {{1, 0, 2, 0, 3, 0, 4, 0}, "1:0:2:0:3:0:4:0"},  // no run of two
      {{1, 0, 0, 2, 0, 0, 3, 4}, "1::2:0:0:3:4"},     // tie: the first wins
      {{1, 0, 0, 2, 0, 0, 0, 4}, "1:0:0:2::4"},       // the longer wins
      {{0x2001, 0xdb8, 0, 0, 0, 0, 0xabcd, 0xffff}, "2001:db8::abcd:ffff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SerializeIPv6(c.address), c.text);
    EXPECT_EQ(ParseIPv6(c.text), c.address) << c.text;
  }
}

TEST(HostPieces, IPv4NumberForms) {
  struct Case {
    std::string input;
    std::optional<uint32_t> address;
  } cases[] = {
      {"1.2.3.4", 0x01020304},   {"1.2.3", 0x01020003},      {"1.2", 0x01000002},
      {"1", 1},                  {"0x1.0X2.03.4.", 0x01020304}, {"00", 0},
      {"0x", 0},                 {"1.2.3.4.5", std::nullopt}, {"1.2.3.0x100", std::nullopt},
      {"08", std::nullopt},      {"0xg", std::nullopt},       {"1..2", std::nullopt},
      {"1.2.3.4..", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIPv4(c.input), c.address) << c.input;
}

// Node's URL follows the Standard as it stood a little earlier: it leaves
// "^" in paths alone, does not encode a space before "?" or "#" in an
// opaque path, and still runs ASCII domains with an "xn--" label through
// UTS #46 (refusing "xn--a.com"); it also accepts a label of Arabic-Indic
// digits alone, which the bidi rule refuses. Those cases are in the tables
// above, not here.
TEST(ParseUrl, AgreesWithNodeOverTrickyCorpus) {
  if (!testing::NodeAvailable()) GTEST_SKIP() << "node is not installed";
  const std::vector<std::string> corpus = {
      "http://example.com/", "HTTP://EXAMPLE.COM:80/a?b#c", "https://127.1/", "http://0x7f.1/",
      "http://0177.1/", "http://0x7F.0x0.0x0.0x1/", "http://4294967295/", "http://4294967296/",
      "http://1.2.3.4.5/", "http://1.2.3.4./", "http://1.2.3.4../", "http://09.1/",
      "http://0x.0x.0/", "http://example.0x1/", "http://example.1a/", "http://1.example/",
      "http://[0:0::1]/", "http://[::1]:443/", "https://[::1]:443/", "http://[::ffff:1.2.3.4]/",
      "http://[::1.2.3.4]/", "http://[1:2:3:4:5:6:1.2.3.4]/", "http://[1:2:3:4:5:6:7:1.2.3.4]/",
      "http://[::1:0:0:0]/", "http://[0:0:1:0:0:1:0:0]/", "http://[1::1.2.3]/", "http://[::%31]/",
      "http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7::]/", "http://[::1:2:3:4:5:6:7]/",
      "http://user:pass@host/", "http://user:pa:ss@host/", "http://us@er:pa@ss@host/",
      "http://@host/", "http://:@host/", "http://user@/", "http://a:b@c:d@e/",
      "http://%41%42c.com/", "http://a%2Eb.com/", "http://a%2eb%2e.com/", "http://%zz/",
      "http://h/%zz/%2/%%/", "http://h/a%2Fb", "http://h/é?é#é", "http://h/ ?  # ",
      "http://h/\"<>`{}|\\", "http://h/?\"'<>`{}|\\#\"'<>`{}|\\", "ws://h/?'", "foo://h/?'",
      "http://h/a/b/c/./../../g", "http://h/a/b/c/.%2e/%2E./g", "http://h/.../", "http://h/..a/",
      "http://h/a/..%2F", "http:/h/p", "http:h", "http:\\\\h\\p", "http:/\\/\\h/p",
      "https://h:0/", "https://h:443/", "https://h:80/", "http://h:65535/", "http://h:65536/",
      "ftp://h:21/", "ws://h:443/", "wss://h:443/", "file://h:21/", "http://h:/", "http://h:a/",
      "foo://h:99999/", "foo://h:/", "foo://", "foo://@/", "foo:///", "foo://h", "foo:/", "foo:",
      "foo:/.//p", "foo:/..//p", "foo://h/.//p", "foo:a/../b", "foo:%2e%2E/x", "foo://a%5Cb/",
      "foo://a[b/", "foo://a]b/", "foo://[v1.x]/", "foo://ExAmPlE/", "foo://é%C3%A9/",
      "data:text/html,<b>x</b>", "mailto:x@y.z?subject=h i", "javascript:alert('x')",
      "about:blank", "blob:https://h/uuid", "urn:isbn:0451450523",
      "file:///C:/Windows", "file:C:/a", "file:///C|/a/../../b", "file://localhost/C:/x",
      "file://localhost", "file:///./C:/x", "file:///x/C:/y", "file://host/C|", "file://C:",
      "file:\\\\server\\share", "file://127.1/", "file://[::1]/x", "file:/C|", "file:c|",
      "file://%43%3A", "file:///a/../..", "file:..", "file:?q#f", "file://h?q",
      "http://Bücher.de/", "http://MÜNCHEN.de/", "http://faß.de/", "http://xn--zca.de/",
      "http://XN--ZCA.de/", "http://例え.テスト/", "http://Ｅｘａｍｐｌｅ。com/",
      "http://exa\u3002mple\uFF0Ecom\uFF61/", "http://e\u0301.com/", "http://a\u200Cb.de/", "http://a\u00ADb.de/", "http://%C3%BC.de/",
      "http://%C3.de/", "http://%E2%80%8C.de/",
      "http://ab--c.de/", "http://-a-.de/", "http://a..b/", "http://.a/", "http://a./",
      "http://a b/", "http://a\"b/", "http://a#b/", "http://a%b/", "http://a%25b/", "http://a<b/",
      "http://a`b/", "http://a{b}/", "http://a*b/", "http://a'b/", "http://a;b=c/", "http://a!$&/",
      "http://a%7Fb/", "http://a%01b/", "http://a%20b/", "http://\u00A0h/", "http://h\u2003/",
      " \t http://h/p \n ", "\x01http://h/\x1F", "h\tt\rt\np://h", "http://h/\t/p",
      "a:\t foo.com", "http://h#\u0000", "http://h?\u0000", "http://h/\u0000",
      "non-special://H@ST/", "sc://ñ", "sc://ñ.test/", "sc://\x1F!\"$&'()*+,-.;=_`{}~/",
      "sc:\\../", "sc::a@example.net", "sc://@/", "sc://te@s:t@/", "sc://:/", "sc://:12/",
      "sc://x/", "sc://\\/", "sc:// /", "sc://%/", "git+ssh://git@h:repo.git",
      "HTTP-X://H/", "a1+-.:b", "1a:b", "+a:b", ":", "://x", "http", "http:", "https:",
      "example.com/x", "localhost:3000", "//h/p", "/p", "?q", "#f",
  };
  Json inputs = Json::array();
  for (const auto& s : corpus) inputs.push_back(s);
  const std::string script = R"(
    const inputs = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
    for (const input of inputs) {
      let out = null;
      try { const u = new URL(input); out = [u.href, u.hostname]; } catch (e) {}
      console.log(JSON.stringify(out));
    }
  )";
  auto expected = testing::RunNode(script, inputs);
  ASSERT_TRUE(expected.has_value()) << "node did not answer";
  for (size_t i = 0; i < corpus.size(); ++i) {
    auto url = ParseUrl(corpus[i]);
    const Json& want = (*expected)[i];
    if (want.is_null()) {
      EXPECT_FALSE(url.has_value()) << corpus[i] << " gave " << url->href;
    } else if (!url.has_value()) {
      ADD_FAILURE() << corpus[i] << " failed, node gave " << want[0];
    } else {
      EXPECT_EQ(url->href, want[0].get<std::string>()) << corpus[i];
      EXPECT_EQ(url->host, want[1].get<std::string>()) << corpus[i];
    }
  }
}

// Thousands of inputs strung together from pieces that steer the parser
// (schemes, slashes, ports, dots, percent signs, brackets, drive letters),
// from a fixed seed. Non-ASCII hosts and "^" stay out (see above).
TEST(ParseUrl, AgreesWithNodeOverGeneratedUrls) {
  if (!testing::NodeAvailable()) GTEST_SKIP() << "node is not installed";
  const char* schemes[] = {"http:", "https:", "file:", "foo:", "ws:"};
  const char* pieces[] = {
      "http:", "https:", "file:", "foo:", "ws:", "/", "//", "\\", "?", "#", "@", ":", "[", "]",
      "::1", "1.2", "0x1", "08", ".", "..", "%2e", "%", "%41", "%zz", " ", "a", "B", "127.1",
      "localhost", "C|", "c:", "0", "65535", "65536", "80", "443", "\t", "'", "\"", "<", "`", "{",
      "|", "~", "!", "$", ";", "=", "+", ",", "-", "_", "99999999999", "[::]", "[1::2]",
  };
  std::mt19937 rng(20261212);
  std::vector<std::string> corpus;
  for (int i = 0; i < 5000; ++i) {
    std::string s = schemes[rng() % std::size(schemes)];
    for (int k = 1 + rng() % 8; k > 0; --k) s += pieces[rng() % std::size(pieces)];
    corpus.push_back(std::move(s));
  }
  Json inputs = Json::array();
  for (const auto& s : corpus) inputs.push_back(s);
  const std::string script = R"(
    const inputs = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
    const lines = [];
    for (const input of inputs) {
      let out = null;
      try { out = new URL(input).href; } catch (e) {}
      lines.push(JSON.stringify(out));
    }
    process.stdout.write(lines.join('\n') + '\n');
  )";
  auto expected = testing::RunNode(script, inputs);
  ASSERT_TRUE(expected.has_value()) << "node did not answer";
  int mismatches = 0;
  for (size_t i = 0; i < corpus.size() && mismatches < 20; ++i) {
    auto url = ParseUrl(corpus[i]);
    const Json& want = (*expected)[i];
    std::string ours = url ? url->href : "(failure)";
    if (url && url->opaque_path) {
      // Node leaves a space before "?" or "#" in an opaque path as it is.
      for (size_t at; (at = ours.find("%20?")) != std::string::npos ||
                      (at = ours.find("%20#")) != std::string::npos;) {
        ours.replace(at, 3, " ");
      }
    }
    const std::string theirs = want.is_null() ? "(failure)" : want.get<std::string>();
    if (ours != theirs) {
      ++mismatches;
      ADD_FAILURE() << ::testing::PrintToString(corpus[i]) << ": " << ours << " vs node "
                    << theirs;
    }
  }
}

}  // namespace
}  // namespace vendoria::http
