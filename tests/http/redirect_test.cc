// Redirects: which statuses are followed, where to (as our URL parser reads
// the Location, held to the https rule), with which method, body and fields;
// and the framing of the message, which only the client writes.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "shell/http/redirect.h"
#include "shell/http/response.h"
#include "tests/http/fetch_fixture.h"

namespace vendoria::testing {
namespace {

const std::string kRedirectFailure = "Échange avec Bramwick interrompu : error following redirect for url (";
const std::string kBuilderError = "Échange avec Bramwick interrompu : builder error";

// The URL Standard's own cases that resolve against an http or https base.
TEST(ResolveUrl, MatchesTheUrlStandardAgainstHttpBases) {
  const std::string path = std::string(VENDORIA_TREE) + "/../shared/conformance/url/urltestdata.json";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "URL test data absent: " << path;
  Json cases = Json::parse(std::ifstream(path));
  int checked = 0;
  for (const Json& c : cases) {
    if (!c.is_object() || !c.contains("base") || !c["base"].is_string()) continue;
    const std::string base_text = c["base"];
    if (!base_text.starts_with("http:") && !base_text.starts_with("https:")) continue;
    std::optional<http::Url> base = http::ParseUrl(base_text);
    ASSERT_TRUE(base) << base_text;
    const std::string input = c["input"];
    std::optional<http::Url> got = http::ResolveUrl(*base, input);
    ++checked;
    if (c.value("failure", false)) {
      EXPECT_FALSE(got) << input << " against " << base_text << " gave " << got->href;
    } else {
      ASSERT_TRUE(got) << input << " against " << base_text;
      EXPECT_EQ(got->href, c["href"].get<std::string>()) << input << " against " << base_text;
    }
  }
  EXPECT_GT(checked, 100);
}

// The forms where two URL readers part ways, resolved as the standard says.
TEST(ResolveUrl, ReadsDifferentialFormsAsTheStandardDoes) {
  const http::Url base = *http::ParseUrl("https://shop.test:8443/api/v1/login?x=1#f");
  const std::pair<std::string, std::string> cases[] = {
      {"/final", "https://shop.test:8443/final"},
      {"next", "https://shop.test:8443/api/v1/next"},
      {"../../up", "https://shop.test:8443/up"},
      {"?q=2", "https://shop.test:8443/api/v1/login?q=2"},
      {"#g", "https://shop.test:8443/api/v1/login?x=1#g"},
      {"", "https://shop.test:8443/api/v1/login?x=1"},
      {"https:rel", "https://shop.test:8443/api/v1/rel"},
      {"//other.test/x", "https://other.test/x"},
      {"\\\\other.test\\x", "https://other.test/x"},
      {"/\\other.test/x", "https://other.test/x"},
      {"http://127.0.0.1:81\\@evil.test:81/x", "http://127.0.0.1:81/@evil.test:81/x"},
      {"http://evil.test\\@127.0.0.1/x", "http://evil.test/@127.0.0.1/x"},
      {"http://127.0.0.1:81@evil.test/x", "http://127.0.0.1:81@evil.test/x"},
      {" http://0x7f.1/\t\nx ", "http://127.0.0.1/x"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:ffff:7f00:1]/", "http://[::ffff:7f00:1]/"},
      {"http:\\\\0.0.0.0\\x", "http://0.0.0.0/x"},
      {"http:relative", "http://relative/"},
      {"/a%2Fb", "https://shop.test:8443/a%2Fb"},
  };
  for (const auto& [input, href] : cases) {
    std::optional<http::Url> got = http::ResolveUrl(base, input);
    ASSERT_TRUE(got) << input;
    EXPECT_EQ(got->href, href) << input;
  }
  for (const char* bad : {"http://exa mple.com/", "http://[::1", "http://0.0.0.0%2F127.0.0.1/", "https://"}) {
    EXPECT_FALSE(http::ResolveUrl(base, bad)) << bad;
  }
}

TEST(RedirectTarget, FirstLocationOnlyAndOnlyVisibleAscii) {
  const http::Url base = *http::ParseUrl("https://shop.test/a");
  using F = std::vector<http::RawHeader>;
  EXPECT_EQ(http::RedirectTarget(base, F{{"X", "1"}, {"LOCATION", "/one"}, {"location", "/two"}})->href,
            "https://shop.test/one");
  EXPECT_FALSE(http::RedirectTarget(base, F{{"x-location", "/one"}}));
  EXPECT_FALSE(http::RedirectTarget(base, F{{"location", "/caf\xC3\xA9"}}));
  EXPECT_FALSE(http::RedirectTarget(base, F{{"location", "/a\x01"}}));
}

TEST(NextHopRequest, MethodBodyAndFieldsByStatusAndHost) {
  http::ClientRequest post;
  post.method = "PUT";
  post.url = *http::ParseUrl("https://shop.test/a");
  post.body = "data";
  post.headers = {{"content-type", "text/plain"}, {"authorization", "Bearer t"}, {"cookie", "c=1"},
                  {"proxy-authorization", "p"}, {"www-authenticate", "w"}, {"x-api-key", "k"},
                  {"content-language", "fr"}};
  struct Case {
    int status;
    std::string method, target;
    std::string want_method;
    bool want_body;
    std::vector<std::string> want_fields;
  };
  const std::vector<std::string> all = {"content-type", "authorization", "cookie", "proxy-authorization",
                                        "www-authenticate", "x-api-key", "content-language"};
  const std::vector<std::string> no_content = {"authorization", "cookie", "proxy-authorization",
                                               "www-authenticate", "x-api-key"};
  const Case cases[] = {
      {301, "PUT", "https://shop.test/b", "GET", false, no_content},
      {302, "PATCH", "https://shop.test/b", "GET", false, no_content},
      {303, "DELETE", "https://shop.test/b", "GET", false, no_content},
      {303, "HEAD", "https://shop.test/b", "HEAD", false, no_content},
      {307, "PUT", "https://shop.test/b", "PUT", true, all},
      {308, "POST", "https://shop.test:443/b", "POST", true, all},
      {307, "POST", "https://shop.test:444/b", "POST", true, {"content-type", "x-api-key", "content-language"}},
      {307, "POST", "https://other.test/b", "POST", true, {"content-type", "x-api-key", "content-language"}},
      {302, "POST", "https://other.test/b", "GET", false, {"x-api-key"}},
  };
  for (const Case& c : cases) {
    http::ClientRequest from = post;
    from.method = c.method;
    http::ClientRequest next = http::NextHopRequest(from, c.status, *http::ParseUrl(c.target));
    EXPECT_EQ(next.method, c.want_method) << c.status << " " << c.method;
    EXPECT_EQ(next.body.has_value(), c.want_body) << c.status << " " << c.method;
    std::vector<std::string> names;
    for (const auto& f : next.headers) names.push_back(f.first);
    EXPECT_EQ(names, c.want_fields) << c.status << " " << c.method << " " << c.target;
    EXPECT_EQ(next.url.href, http::ParseUrl(c.target)->href);
  }
}

// A redirecting HTTPS server and the places a redirect may lead to, each
// recording what it saw. The trap listens on loopback behind addresses that
// the https rule refuses: nothing may ever reach it.
class RedirectTest : public FetchTest {
 protected:
  static ServerAction Land(const ReceivedRequest& r) {
    return Respond(200, r.method == "HEAD" ? "" : "landed " + r.method + " " + r.target + " " + r.body);
  }

  // The next answers of the redirector's "/r/start".
  void Redirect(int status, std::optional<std::string> location) {
    std::lock_guard<std::mutex> l(mu_);
    status_ = status;
    location_ = std::move(location);
  }

  ServerAction Redirector(const ReceivedRequest& r) {
    if (r.target != "/r/start") return Land(r);
    std::lock_guard<std::mutex> l(mu_);
    std::vector<std::string> fields;
    if (location_) fields.push_back("Location: " + *location_);
    return Respond(status_, "", fields);
  }

  static std::string Port(const LocalServer& s) { return std::to_string(s.port()); }

  std::mutex mu_;
  int status_ = 302;
  std::optional<std::string> location_;
  LocalServer tls_{[this](const ReceivedRequest& r) { return Redirector(r); }, &Certs()};
  LocalServer tls2_{Land, &Certs()};
  LocalServer plain_{Land};
  LocalServer plain6_{Land, nullptr, "::1"};
  LocalServer trap_{Land};
};

const Json kSecretPost = {{"method", "POST"},
                          {"body", "refresh_token=secret"},
                          {"headers", {{"x-api-key", "k"}, {"content-type", "application/x-www-form-urlencoded"}}}};

Json Request(const Json& base, const std::string& url) {
  Json r = base;
  r["url"] = url;
  return r;
}

TEST_F(RedirectTest, FollowsOnlyTheFiveRedirectStatuses) {
  const std::string downgrade = "http://0.0.0.0:" + Port(trap_) + "/x";
  for (int status = 300; status <= 308; ++status) {
    const bool followed = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    for (const std::optional<std::string>& location :
         {std::optional<std::string>(), std::optional<std::string>("/landed"), std::optional<std::string>(downgrade)}) {
      SCOPED_TRACE(std::to_string(status) + " " + location.value_or("(no Location)"));
      Redirect(status, location);
      const size_t before = tls_.requests().size();
      Answer a = Fetch(Request(kSecretPost, tls_.Url("/r/start")));
      if (followed && location == downgrade) {
        EXPECT_EQ(a.text, kRedirectFailure + downgrade + ")");
        EXPECT_EQ(tls_.requests().size(), before + 1);
      } else if (followed && location) {
        ASSERT_TRUE(a.ok) << a.text;
        Json j = Json::parse(a.text);
        EXPECT_EQ(j["status"], 200);
        const bool kept = status == 307 || status == 308;
        EXPECT_EQ(j["body"], kept ? "landed POST /landed refresh_token=secret" : "landed GET /landed ");
        EXPECT_EQ(tls_.requests().size(), before + 2);
      } else {
        ASSERT_TRUE(a.ok) << a.text;
        Json j = Json::parse(a.text);
        EXPECT_EQ(j["status"], status);
        EXPECT_EQ(j["statusText"], http::ReasonPhrase(status));
        EXPECT_EQ(j["headers"][0], location ? Json::array({"location", *location}) : Json::array({"content-length", "0"}));
        EXPECT_EQ(tls_.requests().size(), before + 1);
      }
    }
  }
  EXPECT_EQ(trap_.connections(), 0);
}

TEST_F(RedirectTest, EachTargetAsOurParserReadsIt) {
  const std::string tls = Port(tls_), tls2 = Port(tls2_), plain = Port(plain_), six = Port(plain6_),
                    trap = Port(trap_);
  enum Outcome { kLands, kRefused, kAnswered };
  struct Case {
    std::string location;
    Outcome outcome;
    const LocalServer* where;  // kLands
    std::string detail;        // the target seen (kLands) or the refused href (kRefused)
  };
  const Case cases[] = {
      {"/final", kLands, &tls_, "/final"},
      {"sibling?q=1", kLands, &tls_, "/r/sibling?q=1"},
      {"?q=2", kLands, &tls_, "/r/start?q=2"},
      {"https:rel", kLands, &tls_, "/r/rel"},
      {"/fi\tnal", kLands, &tls_, "/final"},
      {"/q?a={}|^`\\", kLands, &tls_, "/q?a={}|^`\\"},
      {"//localhost:" + tls + "/by-name", kLands, &tls_, "/by-name"},
      {"\\\\127.0.0.1:" + tls2 + "\\back", kLands, &tls2_, "/back"},
      {plain_.Url("/plain"), kLands, &plain_, "/plain"},
      {"http://127.0.0.1:" + plain + "\\@evil.test:" + plain + "/x", kLands, &plain_, "/@evil.test:" + plain + "/x"},
      {"http://127.0.0.1:" + plain + "/a%2Fb", kLands, &plain_, "/a%2Fb"},
      {"http://user:pw@127.0.0.1:" + plain + "/u", kLands, &plain_, "/u"},
      {"http://0x7f.1:" + plain + "/hex", kLands, &plain_, "/hex"},
      {"http://0177.0.0.1:" + plain + "/oct", kLands, &plain_, "/oct"},
      {"http://2130706433:" + plain + "/dec", kLands, &plain_, "/dec"},
      {"http://[0:0::1]:" + six + "/six", kLands, &plain6_, "/six"},
      {"http://evil.test\\@127.0.0.1:" + trap + "/x", kRefused, nullptr, "http://evil.test/@127.0.0.1:" + trap + "/x"},
      {"http://0.0.0.0:" + trap + "/x", kRefused, nullptr, "http://0.0.0.0:" + trap + "/x"},
      {"http://0x0:" + trap + "/x", kRefused, nullptr, "http://0.0.0.0:" + trap + "/x"},
      {"http://0.0.0.\t0:" + trap + "/x", kRefused, nullptr, "http://0.0.0.0:" + trap + "/x"},
      {"http:\\\\0.0.0.0:" + trap + "\\x", kRefused, nullptr, "http://0.0.0.0:" + trap + "/x"},
      {"http://[::ffff:127.0.0.1]:" + trap + "/x", kRefused, nullptr, "http://[::ffff:7f00:1]:" + trap + "/x"},
      {"http://[0:0:0:0:0:ffff:7f00:1]:" + trap + "/x", kRefused, nullptr, "http://[::ffff:7f00:1]:" + trap + "/x"},
      {"http://localhost.:" + trap + "/x", kRefused, nullptr, "http://localhost.:" + trap + "/x"},
      {"ftp://127.0.0.1:" + trap + "/x", kRefused, nullptr, "ftp://127.0.0.1:" + trap + "/x"},
      {"javascript:alert(1)", kRefused, nullptr, "javascript:alert(1)"},
      {"http://0.0.0.0%2F127.0.0.1:" + trap + "/", kAnswered, nullptr, ""},
      {"http://[::1", kAnswered, nullptr, ""},
      {"https://", kAnswered, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    Redirect(307, c.location);
    const size_t seen = c.where ? c.where->requests().size() : 0;
    const size_t redirector = tls_.requests().size();
    Answer a = Fetch(Request(kSecretPost, tls_.Url("/r/start")));
    switch (c.outcome) {
      case kLands: {
        ASSERT_TRUE(a.ok) << a.text;
        EXPECT_EQ(Json::parse(a.text)["body"], "landed POST " + c.detail + " refresh_token=secret");
        ASSERT_EQ(c.where->requests().size(), seen + 1 + (c.where == &tls_ ? 1 : 0));
        const ReceivedRequest r = c.where->requests().back();
        EXPECT_EQ(r.target, c.detail);
        EXPECT_EQ(r.Header("x-api-key"), "k");
        break;
      }
      case kRefused:
        EXPECT_EQ(a.text, kRedirectFailure + c.detail + ")");
        EXPECT_EQ(tls_.requests().size(), redirector + 1);
        break;
      case kAnswered:
        ASSERT_TRUE(a.ok) << a.text;
        EXPECT_EQ(Json::parse(a.text)["status"], 307);
        EXPECT_EQ(tls_.requests().size(), redirector + 1);
        break;
    }
  }
  EXPECT_EQ(trap_.connections(), 0);
}

TEST_F(RedirectTest, MethodAndBodyAfterEachStatus) {
  for (int status : {301, 302, 303, 307, 308}) {
    for (const char* method : {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH"}) {
      SCOPED_TRACE(std::to_string(status) + " " + method);
      Redirect(status, "/next");
      const bool head = std::string(method) == "HEAD";
      Json request = {{"method", method}, {"url", tls_.Url("/r/start")}, {"headers", {{"content-type", "text/plain"}, {"x-keep", "1"}}}};
      if (!head) request["body"] = "payload";
      ASSERT_TRUE(Fetch(request).ok);
      const ReceivedRequest r = tls_.requests().back();
      EXPECT_EQ(r.target, "/next");
      const bool keep = status == 307 || status == 308;
      EXPECT_EQ(r.method, keep || head ? method : "GET");
      EXPECT_EQ(r.body, keep && !head ? "payload" : "");
      EXPECT_EQ(r.HasHeader("content-type"), keep);
      EXPECT_EQ(r.Header("x-keep"), "1");
    }
  }
}

TEST_F(RedirectTest, CredentialsStayOnTheirHost) {
  const Json request = {{"method", "GET"},
                        {"url", tls_.Url("/r/start")},
                        {"headers",
                         {{"authorization", "Bearer t"},
                          {"cookie", "session=s"},
                          {"proxy-authorization", "Basic p"},
                          {"www-authenticate", "w"},
                          {"x-api-key", "k"}}}};
  const std::vector<std::string> credentials = {"authorization", "cookie", "proxy-authorization", "www-authenticate"};
  struct Case {
    std::string location;
    const LocalServer* where;
    bool kept;
  };
  const Case cases[] = {
      {"/same", &tls_, true},
      {tls_.Url("/same-again"), &tls_, true},
      {"//localhost:" + Port(tls_) + "/other-name", &tls_, false},
      {tls2_.Url("/other-port"), &tls2_, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    for (int status : {302, 307}) {
      Redirect(status, c.location);
      ASSERT_TRUE(Fetch(request).ok);
      const ReceivedRequest r = c.where->requests().back();
      for (const std::string& name : credentials) EXPECT_EQ(r.HasHeader(name), c.kept) << name;
      EXPECT_EQ(r.Header("x-api-key"), "k");
    }
  }
}

// The time-out bounds the whole exchange, every hop together: an endless
// chain of hops that each fit within it, and two hops that fit one by one
// but not together, both end in the time-out.
TEST_F(FetchTest, TimeOutSpansAllHops) {
  LocalServer slow([](const ReceivedRequest& r) {
    if (r.target.starts_with("/two")) {
      ServerAction a = r.target == "/two" ? Respond(302, "", {"Location: /two-end"}) : Respond(200, "late");
      a.delay_ms = 600;
      return a;
    }
    ServerAction a = Respond(302, "", {"Location: " + r.target + "x"});
    a.delay_ms = 400;
    return a;
  });
  struct Case {
    const char* path;
    size_t most_requests;
  } cases[] = {{"/h", 3}, {"/two", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t before = slow.requests().size();
    const auto start = std::chrono::steady_clock::now();
    Answer a = Fetch(Json{{"method", "GET"}, {"url", slow.Url(c.path)}, {"timeoutMs", 1000}});
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(a.text, http::kTimeoutMessage);
    EXPECT_LT(took, 2.0);
    EXPECT_LE(slow.requests().size() - before, c.most_requests);
  }
}

TEST_F(RedirectTest, StopsAfterTenHopsWithinTheTimeOut) {
  Redirect(302, "/r/start");
  Answer a = Fetch(Get(tls_.Url("/r/start")));
  EXPECT_EQ(a.text, kRedirectFailure + tls_.Url("/r/start") + ")");
  EXPECT_EQ(tls_.requests().size(), 11u);
}

// The client alone frames the message: a page field that would frame it
// otherwise is refused before anything is sent, so that no second request
// can ride on a shared connection.
TEST_F(FetchTest, FramingFieldsOfThePageAreRefused) {
  LocalServer server([](const ReceivedRequest& r) { return Respond(200, r.target + " " + r.body); });
  const std::string smuggled = "\r\n\r\nPOST /orders HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde";
  const Json refused[] = {
      {{"content-length", "0"}},
      {{"Content-Length", "3"}},
      {{"content-length", " 25"}},
      {{"content-length", "25, 25"}},
      {{"transfer-encoding", "chunked"}},
      {{"Connection", "keep-alive"}},
      {{"keep-alive", "timeout=5"}},
      {{"proxy-connection", "keep-alive"}},
      {{"upgrade", "h2c"}},
      {{"TE", "trailers"}},
      {{"trailer", "x-a"}},
  };
  for (const Json& headers : refused) {
    Answer a = Fetch(Json{{"method", "POST"}, {"url", server.Url("/token")}, {"headers", headers}, {"body", smuggled}});
    EXPECT_EQ(a.text, kBuilderError) << headers.dump();
  }
  EXPECT_EQ(server.connections(), 0);

  // A length that is the body's own is no framing of the page's: it goes
  // out once, as the client writes it.
  Json a = FetchOk(Json{{"method", "POST"},
                        {"url", server.Url("/token")},
                        {"headers", {{"content-length", std::to_string(smuggled.size())}}},
                        {"body", smuggled}});
  EXPECT_EQ(a["body"], "/token " + smuggled);
  EXPECT_EQ(FetchOk(Json{{"method", "GET"}, {"url", server.Url("/empty")}, {"headers", {{"content-length", "0"}}}})["body"],
            "/empty ");
  // The next calls on the kept-alive connection each get their own answer.
  EXPECT_EQ(FetchOk(Get(server.Url("/orders")))["body"], "/orders ");
  EXPECT_EQ(FetchOk(Get(server.Url("/messages")))["body"], "/messages ");
  const std::vector<ReceivedRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  int lengths = 0;
  for (const auto& [name, value] : seen[0].headers) lengths += name == "content-length";
  EXPECT_EQ(lengths, 1);
  EXPECT_EQ(seen[0].Header("content-length"), std::to_string(smuggled.size()));
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
}  // namespace vendoria::testing
