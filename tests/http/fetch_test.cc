// `http_fetch` end to end through the dispatch, against servers on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/common/text.h"
#include "shell/http/request.h"
#include "shell/http/response.h"
#include "tests/http/fetch_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/shell_command.h"

namespace vendoria::testing {
namespace {

// The exact text the client gives for a request it cannot build: the common prefix and the kind,
// with no "for url" part, unlike the broken-exchange messages checked further down.
const std::string kBuilderError = "Échange avec Bramwick interrompu : builder error";
// A label longer than 63 bytes: name resolution fails on this machine
// without any query leaving it.
const std::string kUnresolvable = std::string(64, 'a') + ".example";

// A loopback port the system just handed out, with nothing listening on it.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed port in addr makes the kernel choose a free one, and getsockname then reads back
  // which one it chose.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // The socket is closed without ever calling listen, so connections to this port are refused
  // until something else binds it.
  close(fd);
  return ntohs(addr.sin_port);
}

// Uses the monotonic clock, so a change to the wall clock during a fetch cannot skew the timeout
// bounds.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(FetchTest, AnswersEveryStatusWithTheTablePhrase) {
  LocalServer server([](const ReceivedRequest& r) {
    // The target "/404" gives 404 once the leading slash is dropped, so one server answers every
    // case.
    int status = std::stoi(r.target.substr(1));
    return Respond(status, "body " + std::to_string(status));
  });
  // Respond always sends the reason "X", so each expected phrase must come from the client's own
  // table; 299 and 509 have no entry there and give an empty statusText.
  const std::pair<int, const char*> cases[] = {
      {200, "OK"}, {201, "Created"}, {404, "Not Found"}, {500, "Internal Server Error"}, {299, ""}, {509, ""},
  };
  for (const auto& [status, phrase] : cases) {
    Json a = FetchOk(Get(server.Url("/" + std::to_string(status))));
    EXPECT_EQ(a["status"], status);
    EXPECT_EQ(a["statusText"], phrase);
    EXPECT_EQ(a["body"], "body " + std::to_string(status));
  }
}

TEST_F(FetchTest, NoContentGivesAnEmptyBodyInBothModes) {
  LocalServer server([](const ReceivedRequest&) { ServerAction a;
    // A hand-written head with no Content-Length: a 204 carries no body, so the client must answer
    // at once rather than wait for bytes.
    a.head = "HTTP/1.1 204 No Content\r\nX-A: 1\r\n\r\n";
    return a; });
  for (bool binary : {false, true}) {
    Answer a = Fetch(Json{{"method", "DELETE"}, {"url", server.Url("/x")}, {"binary", binary}});
    ASSERT_TRUE(a.ok) << a.text;
    // The text is identical in both modes, and headers holds only x-a because this head has no
    // Content-Length field.
    EXPECT_EQ(a.text, R"({"status":204,"statusText":"No Content","headers":[["x-a","1"]],"body":""})");
  }
}

TEST_F(FetchTest, HeaderListKeepsRepeatsTogetherAndDropsNonAsciiValues) {
  LocalServer server([](const ReceivedRequest&) {
    return Respond(200, "ok",
                   {"Set-Cookie: a=1", "X-Other: o", "Set-Cookie: b=2", "X-Empty:", "X-Utf8: caf\xC3\xA9",
                    "X-Utf8: plain"});
  });
  Json a = FetchOk(Get(server.Url("/")));
  // Repeats of set-cookie sit together at the place of the first one. The x-utf8 field with a
  // non-ASCII value is dropped while its ASCII repeat stays. The content-length field that Respond
  // writes comes last.
  EXPECT_EQ(a["headers"], Json::parse(R"([["set-cookie","a=1"],["set-cookie","b=2"],["x-other","o"],["x-empty",""],
                                          ["x-utf8","plain"],["content-length","2"]])"));
}

TEST_F(FetchTest, DecodesTheBodyByItsCharset) {
  struct Case {
    const char* content_type;  // nullptr: no Content-Type field
    std::string body;
    std::string text;
  };
  // An ISO-8859-1 label decodes 0x80 as € (the label maps to windows-1252). An unknown label and a
  // missing Content-Type fall back to UTF-8. A byte-order mark overrides the label and is removed,
  // the UTF-16 one turning the rest into "ok". Invalid UTF-8 becomes U+FFFD even in JSON.
  const Case cases[] = {
      {"text/plain; charset=ISO-8859-1", "caf\xE9 \x80", "café €"},
      {"text/plain; charset=unknown-label", "caf\xC3\xA9", "café"},
      {nullptr, "caf\xC3\xA9", "café"},
      {"text/plain; charset=utf-8", "\xEF\xBB\xBF" "bom", "bom"},
      {"text/plain; charset=utf-8", std::string("\xFF\xFEo\0k\0", 6), "ok"},
      {"application/json", "[\"\xC3\x28\"]", "[\"\uFFFD(\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new server for each case, destroyed at the end of the iteration, so the lambda's reference
    // to c never outlives the element it points to.
    LocalServer server([&c](const ReceivedRequest&) {
      std::vector<std::string> fields;
      if (c.content_type) fields.push_back(std::string("Content-Type: ") + c.content_type);
      return Respond(200, c.body, fields);
    });
    EXPECT_EQ(FetchOk(Get(server.Url("/")))["body"], c.text);
  }
}

TEST_F(FetchTest, BinaryBodiesComeBackAsBase64OfTheRawBytes) {
  // The length is given explicitly so that the NUL byte and everything after it stay in the
  // string.
  const std::string bytes("{\"a\":1}\x00\xFF\x1F\x8B", 11);
  LocalServer server([&](const ReceivedRequest&) {
    // Neither the utf-16 charset nor the gzip Content-Encoding may change a binary body: the
    // answer must be base64 of the bytes exactly as sent.
    return Respond(200, bytes, {"Content-Type: application/json; charset=utf-16", "Content-Encoding: gzip"});
  });
  Json request = Get(server.Url("/logo"));
  request["binary"] = true;
  EXPECT_EQ(FetchOk(request)["body"], Base64Encode(bytes));
}

// Large bodies are converted away from the client's thread; the answer is the same.
TEST_F(FetchTest, LargeBodiesComeBackWhole) {
  std::string text;
  // Each step adds 2 + 3 + 1 bytes of UTF-8 (é, €, a digit), so 40000 steps give 240000 bytes.
  for (int i = 0; i < 40000; ++i) text += "é€" + std::to_string(i % 10);
  LocalServer server([&](const ReceivedRequest&) { return Respond(200, text, {"Content-Type: text/plain; charset=utf-8"}); });
  EXPECT_EQ(FetchOk(Get(server.Url("/")))["body"], text);
  Json binary = Get(server.Url("/"));
  binary["binary"] = true;
  EXPECT_EQ(FetchOk(binary)["body"], Base64Encode(text));
}

TEST_F(FetchTest, SendsTheRequestAsThePageWroteIt) {
  LocalServer server([](const ReceivedRequest&) { return Respond(200, "{}", {"Set-Cookie: session=1"}); });
  // The lower-case method must go out upper-cased as PATCH, and the query keeps its percent
  // escapes as written.
  Json request = {{"method", "patch"},
                  {"url", server.Url("/items/1?x=%C3%A9")},
                  {"headers", {{"X-Token", "t"}, {"X-Empty", ""}, {"X-Accent", "café"}}},
                  {"body", "{\"name\":\"é\"}"}};
  // This answer sets a cookie, so the second request can show that nothing is sent back.
  FetchOk(request);
  // A GET that still carries a body, and whose User-Agent and Accept replace the client's
  // defaults.
  FetchOk(Json{{"method", "GET"}, {"url", server.Url("/second")}, {"body", "q"},
               {"headers", {{"User-Agent", "Mine/2"}, {"Accept", "text/plain"}}}});
  std::vector<ReceivedRequest> got = server.requests();
  ASSERT_EQ(got.size(), 2u);
  const ReceivedRequest& first = got[0];
  EXPECT_EQ(first.method, "PATCH");
  EXPECT_EQ(first.target, "/items/1?x=%C3%A9");
  EXPECT_EQ(first.body, "{\"name\":\"é\"}");
  EXPECT_EQ(first.Header("x-token"), "t");
  EXPECT_TRUE(first.HasHeader("x-empty"));
  EXPECT_EQ(first.Header("x-empty"), "");
  EXPECT_EQ(first.Header("x-accent"), "café");
  // With no page User-Agent, the client's own identity goes out, ending with kOsName in
  // parentheses.
  EXPECT_EQ(first.Header("user-agent"), "BramwickVendoria/1.0.3 (" + std::string(kOsName) + ")");
  EXPECT_EQ(first.Header("accept"), "*/*");
  EXPECT_FALSE(first.HasHeader("content-type"));
  EXPECT_FALSE(first.HasHeader("accept-encoding"));
  EXPECT_FALSE(first.HasHeader("expect"));

  const ReceivedRequest& second = got[1];
  EXPECT_EQ(second.method, "GET");
  EXPECT_EQ(second.body, "q");
  EXPECT_EQ(second.Header("user-agent"), "Mine/2");
  EXPECT_EQ(second.Header("accept"), "text/plain");
  EXPECT_FALSE(second.HasHeader("cookie"));  // no cookie store
}

TEST_F(FetchTest, HeadAnswersWithTheFieldsAndNoBody) {
  LocalServer server([](const ReceivedRequest&) {
    ServerAction a;
    // The head claims 5 bytes but none follow; for HEAD the client must not wait for them.
    a.head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    return a;
  });
  Answer a = Fetch(Json{{"method", "head"}, {"url", server.Url("/")}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"({"status":200,"statusText":"OK","headers":[["content-length","5"]],"body":""})");
  EXPECT_EQ(server.requests().at(0).method, "HEAD");
}

// The fields of a name, in the order they reached the server.
std::vector<std::string> FieldValues(const ReceivedRequest& r, const std::string& name) {
  // Unlike ReceivedRequest::Header, which stops at the first match, this keeps every repeat, so
  // tests can see duplicates.
  std::vector<std::string> out;
  for (const auto& [n, v] : r.headers) {
    if (n == name) out.push_back(v);
  }
  return out;
}

// A value of blanks alone is an empty value: the field goes out, and a page
// field never takes away one that the client writes (curl reads "Name:"
// followed by blanks as "remove this field").
TEST_F(FetchTest, BlankValuesGoOutAsEmptyFields) {
  LocalServer server([](const ReceivedRequest&) { return Respond(200, "ok"); });
  // Blank-only values must arrive empty, padded values are trimmed at both ends, and the padded
  // Content-Length still frames the 4-byte body.
  FetchOk(Json{{"method", "POST"},
               {"url", server.Url("/")},
               {"headers", {{"X-Spaces", "   "}, {"User-Agent", "\t"}, {"X-Padded", " \tv w\t "},
                            {"Accept", " "}, {"Content-Length", " 4 "}}},
               {"body", "data"}});
  // Two spellings of one name, one blank and one not; the check below shows that both arrive as
  // separate fields.
  FetchOk(Json{{"method", "GET"}, {"url", server.Url("/")}, {"headers", {{"x-a", " "}, {"X-A", "two"}}}});
  std::vector<ReceivedRequest> got = server.requests();
  ASSERT_EQ(got.size(), 2u);
  const std::pair<const char*, std::vector<std::string>> first[] = {
      {"x-spaces", {""}}, {"user-agent", {""}}, {"x-padded", {"v w"}}, {"accept", {""}}, {"content-length", {"4"}},
  };
  for (const auto& [name, values] : first) EXPECT_EQ(FieldValues(got[0], name), values) << name;
  EXPECT_EQ(got[0].body, "data");
  // Two names that differ in case are two fields; neither removes the other.
  EXPECT_EQ(FieldValues(got[1], "x-a"), (std::vector<std::string>{"two", ""}));
  // The blank page field leaves the client's default User-Agent in place, and it appears exactly
  // once.
  EXPECT_EQ(FieldValues(got[1], "user-agent"),
            std::vector<std::string>{"BramwickVendoria/1.0.3 (" + std::string(kOsName) + ")"});
}

// The body goes out with any method; a HEAD answer has no body whatever its
// Content-Length says, and the next request on the server gets its own answer.
TEST_F(FetchTest, EveryMethodCarriesItsBodyAndHeadIsAnsweredWithoutOne) {
  // For HEAD the handler promises 7 body bytes and sends none; any other method gets its own
  // method and body echoed back.
  auto answer = [](const ReceivedRequest& r) {
    if (r.method == "HEAD") {
      ServerAction a;
      a.head = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n";
      return a;
    }
    return Respond(200, r.method + " " + r.body);
  };
  LocalServer plain(answer);
  // The same handler on a TLS server, so the HEAD framing is also checked through the encrypted
  // stream.
  LocalServer tls(answer, &Certs());
  for (const LocalServer* server : {&plain, &tls}) {
    // PURGE is not a standard method; any method name that is a valid token goes out unchanged.
    for (const char* method : {"HEAD", "GET", "DELETE", "OPTIONS", "TRACE", "PURGE"}) {
      SCOPED_TRACE(std::string(method) + " " + server->Url("/"));
      Answer a = Fetch(Json{{"method", method}, {"url", server->Url("/")}, {"body", "ping"}});
      ASSERT_TRUE(a.ok) << a.text;
      Json answer_json = Json::parse(a.text);
      // The answer read after each HEAD comes from the following method's own response, so an
      // extra read of 7 bytes would show up as a wrong body here.
      EXPECT_EQ(answer_json["body"], std::string(method) == "HEAD" ? "" : std::string(method) + " ping");
      const ReceivedRequest seen = server->requests().back();
      EXPECT_EQ(seen.method, method);
      EXPECT_EQ(seen.body, "ping");
      // Content-Length 4 for "ping" goes out exactly once, on every method, GET and HEAD included.
      EXPECT_EQ(FieldValues(seen, "content-length"), std::vector<std::string>{"4"});
    }
  }
}

// A proxy that refuses the tunnel: the connection never came up.
TEST_F(FetchTest, AProxyThatRefusesTheTunnelGivesTheConnectionMessage) {
  LocalServer server([](const ReceivedRequest&) { return Respond(200, "secret"); }, &Certs());
  // Proxy variables inherited from the environment are cleared, so only the one set below applies.
  ScopedEnv clean = WithoutProxyVariables();
  for (int status : {502, 407, 403}) {
    LocalServer proxy([status](const ReceivedRequest&) {
      ServerAction a = Respond(status, "refused");
      // With close set, Converse hangs up right after the refusal.
      a.close = true;
      return a;
    });
    ScopedEnv use({{"HTTPS_PROXY", proxy.Url("").c_str()}});
    Answer a = Fetch(Get(server.Url("/")));
    EXPECT_FALSE(a.ok);
    // Every refusal status gives the same connection message, never the proxy's status or its
    // body.
    EXPECT_EQ(a.text, http::kConnectMessage) << status;
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
    // The CONNECT target is the host and port written in the server's URL.
    EXPECT_EQ(proxy.requests()[0].target, "127.0.0.1:" + std::to_string(server.port()));
  }
  // The TLS server was never reached, because every attempt ended at a refusing proxy.
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(FetchTest, HttpsGoesThroughTheEnvironmentsProxyAsATunnel) {
  LocalServer server([](const ReceivedRequest& r) { return Respond(200, "tls " + r.target); }, &Certs());
  // ProxyAnswer opens a tunnel only for CONNECT to loopback, so a success proves the tunnel was
  // used.
  LocalServer proxy(ProxyAnswer);
  ScopedEnv clean = WithoutProxyVariables();
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy"}) {
    ScopedEnv use({{name, proxy.Url("").c_str()}});
    // The body can only come from the TLS server, so the request went through the tunnel to it.
    EXPECT_EQ(FetchOk(Get(server.Url("/t")))["body"], "tls /t") << name;
    ASSERT_FALSE(proxy.requests().empty());
    EXPECT_EQ(proxy.requests().back().method, "CONNECT") << name;
    EXPECT_EQ(proxy.requests().back().target, "127.0.0.1:" + std::to_string(server.port()));
  }
}

// The proxy settings of the environment are honoured, upper-case names too.
TEST_F(FetchTest, GoesThroughTheProxyTheEnvironmentNames) {
  LocalServer proxy([](const ReceivedRequest& r) { return Respond(200, "proxied " + r.target); });
  const std::string proxy_url = proxy.Url("");
  // Nothing listens at the target, so a 200 can only come from the proxy, which echoes the
  // absolute URL it was asked for.
  const std::string target = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/x";
  ScopedEnv clean = WithoutProxyVariables();
  for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) {
    ScopedEnv use({{name, proxy_url.c_str()}});
    EXPECT_EQ(FetchOk(Get(target))["body"], "proxied " + target) << name;
    for (const char* bypass : {"NO_PROXY", "no_proxy"}) {
      ScopedEnv skip({{bypass, "127.0.0.1"}});
      Answer direct = Fetch(Get(target));  // nothing listens there
      EXPECT_EQ(direct.text, http::kConnectMessage) << name << " " << bypass;
    }
  }
}

TEST_F(FetchTest, BadHeaderFieldsFailBeforeAnythingIsSent) {
  LocalServer server([](const ReceivedRequest&) { return Respond(200, ""); });
  // One field in each set must be refused: a line feed in a value, a space in a name, a DEL byte
  // after a valid field, and an empty name.
  const Json bad_headers[] = {
      {{"x-a", "line\nfeed"}},
      {{"bad name", "v"}},
      {{"x-a", "ok"}, {"x-b", "del\x7f"}},
      {{"", "v"}},
  };
  for (const Json& headers : bad_headers) {
    Answer a = Fetch(Json{{"method", "POST"}, {"url", server.Url("/")}, {"headers", headers}, {"body", "secret"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, kBuilderError) << headers.dump();
  }
  // Every refusal happened before any connection, so the body "secret" was never sent.
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(FetchTest, RejectsBeforeTheNetworkWithTheChecksMessages) {
  LocalServer server([](const ReceivedRequest&) { return Respond(200, ""); });
  // The first two messages come from argument parsing, and the next two from the URL and method
  // checks. Plain http to a name that isn't loopback fails the https rule, and kUnresolvable means
  // no lookup could leave the machine in any case.
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), "invalid args `request` for command `http_fetch`: missing field `method`"},
      {Json{{"method", "GET"}, {"url", 5}},
       "invalid args `request` for command `http_fetch`: invalid type: integer `5`, expected a string"},
      {Json{{"method", "GET"}, {"url", "nope"}}, "Adresse invalide : nope"},
      {Json{{"method", "GE T"}, {"url", server.Url("/")}}, "Méthode invalide : GE T"},
      {Json{{"method", "GET"}, {"url", "http://" + kUnresolvable + "/"}}, std::string(http::kHttpsOnlyMessage)},
  };
  for (const auto& [request, message] : cases) {
    Answer a = Fetch(request);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, message);
  }
  // With the request key missing altogether, argument parsing gives its own message about the
  // missing key.
  Answer missing = CallSync("http_fetch", Json::object(), states_.get());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "invalid args `request` for command `http_fetch`: command http_fetch missing required key request");
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(FetchTest, TimeOutBoundsTheWholeExchange) {
  LocalServer slow_head([](const ReceivedRequest&) {
    ServerAction a = Respond(200, "late");
    // delay_ms holds back the whole answer, here 2000 ms.
    a.delay_ms = 2000;
    return a;
  });
  LocalServer stalled_body([](const ReceivedRequest&) {
    ServerAction a = Respond(200, "late body");
    // stall_ms sends the head at once, then waits 3000 ms before the body.
    a.stall_ms = 3000;
    return a;
  });
  for (const LocalServer* server : {&slow_head, &stalled_body}) {
    auto start = std::chrono::steady_clock::now();
    // With a 1000 ms bound, both servers would answer only after 2 or 3 s, so both fetches must
    // fail at about 1 s.
    Answer a = Fetch(Json{{"method", "GET"}, {"url", server->Url("/")}, {"timeoutMs", 1000}});
    double took = SecondsSince(start);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, http::kTimeoutMessage);
    // 0.9 leaves room for timer granularity just below the 1 s bound.
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 2.5);  // did not wait for the server (the message shows it for the 2 s one)
  }
}

TEST_F(FetchTest, BrokenExchangesNameTheirKindAndUrl) {
  struct Case {
    ServerAction action;
    std::string kind;
  };
  // nothing hangs up at once, garbage sends a head that is not HTTP, and cut promises 100 bytes
  // but sends 10 before closing.
  ServerAction nothing;
  nothing.close = true;
  ServerAction cut;
  cut.head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  cut.body = "only ten b";
  cut.close = true;
  ServerAction garbage;
  garbage.head = "SMTP ready\r\n\r\n";
  garbage.close = true;
  // A hang-up before any head and an unreadable head are both sending errors; only the short body
  // counts as a body error.
  const Case cases[] = {
      {nothing, "error sending request"},
      {garbage, "error sending request"},
      {cut, "request or response body error"},
  };
  for (const Case& c : cases) {
    LocalServer server([&](const ReceivedRequest&) { return c.action; });
    const std::string url = server.Url("/p?q=1");
    Answer a = Fetch(Get(url));
    EXPECT_FALSE(a.ok);
    // The URL is quoted with its query, exactly as requested.
    EXPECT_EQ(a.text, "Échange avec Bramwick interrompu : " + c.kind + " for url (" + url + ")");
  }
}

TEST_F(FetchTest, UnreachableServersGiveTheConnectionMessage) {
  int closed_port = FreeLoopbackPort();
  // A refused loopback port and a name that cannot resolve both give one and the same connection
  // message.
  for (const std::string& url :
       {"http://127.0.0.1:" + std::to_string(closed_port) + "/", "https://" + kUnresolvable + "/"}) {
    Answer a = Fetch(Get(url));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, http::kConnectMessage) << url;
  }
}

TEST_F(FetchTest, HttpsVerifiesTheServerAndReusesTheConnection) {
  LocalServer server([](const ReceivedRequest&) { return Respond(200, "{\"ok\":true}"); }, &Certs());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(FetchOk(Get(server.Url("/")))["body"], "{\"ok\":true}");
  // The three fetches share one TLS connection, so the client keeps it open between calls.
  EXPECT_EQ(server.connections(), 1);

  LocalServer localhost([](const ReceivedRequest&) { return Respond(200, "named"); }, &Certs());
  // The test certificate also names localhost, so a host name verifies as well as the IP address.
  EXPECT_EQ(FetchOk(Get("https://localhost:" + std::to_string(localhost.port()) + "/"))["body"], "named");

  Install("");  // the system's authorities alone do not know the test authority
  Answer untrusted = Fetch(Get(server.Url("/")));
  EXPECT_FALSE(untrusted.ok);
  // The new client has no open connection to reuse, and its failed verification is reported like
  // an unreachable server.
  EXPECT_EQ(untrusted.text, http::kConnectMessage);
}

TEST_F(FetchTest, PlainHttpToIpv6Loopback) {
  // The host "::1" makes the server bind IPv6.
  LocalServer server([](const ReceivedRequest&) { return Respond(200, "six"); }, nullptr, "::1");
  // 0:0::1 is another spelling of ::1, written in brackets as URLs require.
  EXPECT_EQ(FetchOk(Get("http://[0:0::1]:" + std::to_string(server.port()) + "/"))["body"], "six");
}

TEST_F(FetchTest, FollowsRedirectsThatKeepTheHttpsRule) {
  LocalServer target([](const ReceivedRequest& r) { return Respond(200, r.method + " " + r.body); });
  LocalServer tls([&](const ReceivedRequest& r) {
    // A relative Location is resolved against the TLS server's own URL.
    if (r.target == "/relative") return Respond(302, "", {"Location: /final"});
    // A 308 from https to plain http on loopback is allowed and keeps the method and body, so the
    // target answers "POST data".
    if (r.target == "/to-local-http") return Respond(308, "", {"Location: " + target.Url("/kept")});
    return Respond(200, "final");
  }, &Certs());
  EXPECT_EQ(FetchOk(Get(tls.Url("/relative")))["body"], "final");
  Json post = {{"method", "POST"}, {"url", tls.Url("/to-local-http")}, {"body", "data"}};
  Json a = FetchOk(post);
  EXPECT_EQ(a["status"], 200);
  EXPECT_EQ(a["body"], "POST data");
}

TEST_F(FetchTest, RefusesARedirectToPlainHttpOnAPublicHost) {
  // The downgrade names a public host that cannot resolve, so nothing could leave the machine even
  // if the redirect were followed.
  const std::string downgrade = "http://" + kUnresolvable + "/collect";
  for (int status : {301, 302, 307, 308}) {
    LocalServer tls([&](const ReceivedRequest&) { return Respond(status, "", {"Location: " + downgrade}); },
                    &Certs());
    Answer a = Fetch(Json{{"method", "POST"}, {"url", tls.Url("/login")}, {"body", "token=secret"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Échange avec Bramwick interrompu : error following redirect for url (" + downgrade + ")")
        << status;
    // Only the login request reached the TLS server; the refused hop was never sent anywhere.
    EXPECT_EQ(tls.requests().size(), 1u);
  }
}

// A Location that does not parse leaves nothing to follow: the redirect
// itself is the answer.
TEST_F(FetchTest, AnswersARedirectWhoseTargetDoesNotParse) {
  // The space in the host makes this Location unparsable.
  const std::string unreadable = "http://exa mple.com/collect";
  for (int status : {301, 302, 307, 308}) {
    LocalServer tls([&](const ReceivedRequest&) { return Respond(status, "moved", {"Location: " + unreadable}); },
                    &Certs());
    Json a = FetchOk(Json{{"method", "POST"}, {"url", tls.Url("/login")}, {"body", "token=secret"}});
    EXPECT_EQ(a["status"], status);
    EXPECT_EQ(a["body"], "moved");
    // location is the first pair because Respond writes the caller's fields before Content-Length.
    EXPECT_EQ(a["headers"][0], Json::array({"location", unreadable}));
    EXPECT_EQ(tls.requests().size(), 1u);
  }
}

TEST_F(FetchTest, StopsAfterTenRedirects) {
  LocalServer loop([](const ReceivedRequest&) { return Respond(302, "", {"Location: /again"}); });
  Answer a = Fetch(Get(loop.Url("/start")));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text.rfind("Échange avec Bramwick interrompu : error following redirect for url (", 0), 0u) << a.text;
  // The start request plus ten followed redirects gives 11 requests; the eleventh redirect is the
  // one refused.
  EXPECT_EQ(loop.requests().size(), 11u);
}

// HTTP/2 over TLS against nghttpd, which speaks nothing else.
TEST_F(FetchTest, SpeaksHttp2WhenTheServerChoosesIt) {
  TempDir root;
  // The file that nghttpd serves from the -d directory.
  std::ofstream(root.path() + "/hello.json") << "{\"h2\":true}";
  // nghttpd takes a port number, not a listening socket.
  int port = FreeLoopbackPort();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The same address is used below to probe when the daemon starts listening.
  addr.sin_port = htons(port);
  // Everything the child needs is made before fork: other threads may hold
  // the allocator's lock.
  std::string port_text = std::to_string(port);
  std::vector<const char*> argv = {"nghttpd", "--address=127.0.0.1", "-d", root.path().c_str(), port_text.c_str(),
                                   Certs().key_file.c_str(), Certs().cert_file.c_str(), nullptr};
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child's stdout and stderr are silenced so the daemon's logging stays out of the test
    // output.
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execvp("nghttpd", const_cast<char* const*>(argv.data()));
    // Reached only if exec fails; _exit skips the parent's atexit handlers and static destructors,
    // and 127 marks the failure.
    _exit(127);
  }
  bool up = false;
  // Probes up to 200 times, 20 ms apart, so about 4 s at most for the port to accept.
  for (int i = 0; i < 200 && !up; ++i) {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    up = connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(probe);
    if (!up) usleep(20000);
  }
  ASSERT_TRUE(up) << "nghttpd did not start";
  std::string base = "https://127.0.0.1:" + std::to_string(port);
  Json a = FetchOk(Get(base + "/hello.json"));
  EXPECT_EQ(a["status"], 200);
  EXPECT_EQ(a["body"], "{\"h2\":true}");
  // A missing file is a normal answer with status 404, not a failed fetch.
  EXPECT_EQ(FetchOk(Get(base + "/missing"))["status"], 404);
  // Stops the daemon and reaps it, so no child process outlives the test.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// The scripting harness answers the same way, trusting --ca-file.
TEST(FetchHarness, AnswersThroughVendoriaInvoke) {
  LocalServer server([](const ReceivedRequest&) { return Respond(200, "{\"via\":\"harness\"}"); }, &Certs());
  TempDir data;
  std::string input = data.path() + "/in.jsonl";
  std::ofstream(input) << Json{{"cmd", "http_fetch"}, {"args", {{"request", Get(server.Url("/"))}}}}.dump()
                       << "\n";
  // VENDORIA_INVOKE names the harness, which reads one JSON command per line from stdin and writes
  // one answer line per command.
  std::string cmd = std::string(std::getenv("VENDORIA_INVOKE")) + " --data-dir '" + data.path() + "' --ca-file '" +
                    Certs().ca_file + "' < '" + input + "'";
  CommandRun run = RunShellCommand(cmd);
  EXPECT_EQ(run.exit_code(), 0);
  Json line = Json::parse(run.output);
  // The harness wraps a successful answer under "ok".
  EXPECT_EQ(line["ok"]["body"], "{\"via\":\"harness\"}");
  EXPECT_EQ(line["ok"]["statusText"], "OK");
}

// An answer too large for the memory the process may have fails alone with
// "out of memory", and the next call is answered as usual.
TEST(FetchHarness, AnswerTooLargeForTheMemoryFailsAlone) {
  // 80 MiB of control bytes, each written \u0001: an answer of 480 MiB, in a
  // process allowed 512 MiB.
  const std::string large(80 << 20, '\x01');
  LocalServer server([&large](const ReceivedRequest& r) {
    return Respond(200, r.target == "/large" ? large : "small", {"Content-Type: text/plain"});
  });
  TempDir data;
  std::string input = data.path() + "/in.jsonl";
  auto fetch = [&](const std::string& path) {
    Json request = Get(server.Url(path));
    // A long timeout, so only memory and not time can make the large call fail.
    request["timeoutMs"] = 120000;
    return Json{{"cmd", "http_fetch"}, {"args", {{"request", request}}}}.dump() + "\n";
  };
  std::ofstream(input) << fetch("/large") << fetch("/small");
  // prlimit caps the harness's address space at 536870912 bytes, that is 512 MiB.
  std::string cmd = "prlimit --as=536870912 " + std::string(std::getenv("VENDORIA_INVOKE")) + " --data-dir '" +
                    data.path() + "' < '" + input + "'";
  CommandRun run = RunShellCommand(cmd);
  EXPECT_EQ(run.exit_code(), 0);
  std::istringstream lines(run.output);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  // The failure is written as an err line, and the harness goes on to read the next command.
  EXPECT_EQ(first, R"({"err":"out of memory"})");
  // The second line is cut to 200 characters in the failure message in case it is large.
  EXPECT_EQ(Json::parse(second, nullptr, false)["ok"]["body"], "small") << second.substr(0, 200);
}

}  // namespace
}  // namespace vendoria::testing
