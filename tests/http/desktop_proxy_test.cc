// The desktop's proxy settings, end to end: vendoria-invoke runs in a desktop
// session whose settings come from GSettings' keyfile backend in a private
// folder, and sends its requests to loopback servers, through a loopback
// proxy that records what it sees where the settings say so.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/common/text.h"
#include "shell/http/response.h"
#include "tests/http/fetch_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/shell_command.h"

namespace vendoria::testing {
namespace {

// The settings of org.gnome.system.proxy as the keyfile backend stores them.
struct ProxySettings {
  std::string mode = "manual";
  int port = 0;                              // of the http and https proxies, on 127.0.0.1
  std::string host = "127.0.0.1";
  std::optional<std::string> ignore_hosts;   // a GVariant list; absent: the default list
  std::string autoconfig_url;                // the script's address, for mode "auto"
  std::string user, password;                // of the http proxy; empty: none

  // `text` as a GVariant string.
  static std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    return out + "'";
  }

  std::string Keyfile() const {
    std::ostringstream out;
    out << "[system/proxy]\nmode='" << mode << "'\n";
    if (!autoconfig_url.empty()) out << "autoconfig-url='" << autoconfig_url << "'\n";
    if (ignore_hosts) out << "ignore-hosts=" << *ignore_hosts << "\n";
    for (const char* scheme : {"http", "https"}) {
      out << "\n[system/proxy/" << scheme << "]\nhost=" << Quoted(host) << "\nport=" << port << "\n";
      if (!user.empty() && std::string_view(scheme) == "http") {
        out << "use-authentication=true\nauthentication-user=" << Quoted(user)
            << "\nauthentication-password=" << Quoted(password) << "\n";
      }
    }
    return out.str();
  }
};

struct Session {
  Session(ProxySettings s, std::string d = "GNOME", std::vector<std::string> e = {})
      : settings(std::move(s)), desktop(std::move(d)), env(std::move(e)) {}

  ProxySettings settings;
  std::string desktop;               // XDG_CURRENT_DESKTOP; empty: not set
  std::vector<std::string> env;      // further NAME=VALUE
  // Runs under a session bus of its own, where the desktop's resolver finds
  // the service that runs automatic configuration scripts.
  bool session_bus = false;
};

// One answer line of vendoria-invoke: {"ok": ...} or {"err": ...}.
struct Line {
  Json json;
  bool ok() const { return json.contains("ok"); }
  Json answer() const { return json.value("ok", Json()); }
  std::string error() const { return json.value("err", std::string()); }
};

// Runs `commands` ({"cmd": ..., "args": ...}) through vendoria-invoke in
// `session`, with no proxy variable but those the session sets: one after
// the other, or, when `concurrent`, all at once, the answers in the order
// they come (each with its command's "id", from 1).
// The environment of `session` for a command run in `dir`, up to the
// program's name: no proxy variable but those the session sets, the
// settings in `dir`'s keyfile, and the session bus where the session has one.
std::string SessionPrefix(const Session& session, const TempDir& dir) {
  std::filesystem::create_directories(dir.path() + "/config/glib-2.0/settings");
  std::ofstream(dir.path() + "/config/glib-2.0/settings/keyfile") << session.settings.Keyfile();
  std::string cmd = "env";
  for (const char* name : vendoria::testing::kProxyVariables) cmd += std::string(" -u ") + name;
  for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID",
                           "GIO_USE_PROXY_RESOLVER", "DBUS_SESSION_BUS_ADDRESS"}) {
    cmd += std::string(" -u ") + name;
  }
  cmd += " GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME='" + dir.path() + "/config'";
  if (!session.desktop.empty()) cmd += " XDG_CURRENT_DESKTOP='" + session.desktop + "'";
  for (const std::string& e : session.env) cmd += " '" + e + "'";
  if (session.session_bus) cmd += " dbus-run-session --";
  return cmd;
}

std::string InvokeCommand(const TempDir& dir, bool concurrent) {
  return std::string(std::getenv("VENDORIA_INVOKE")) + " --data-dir '" + dir.path() + "/data' --ca-file '" +
         Certs().ca_file + "'" + (concurrent ? " --concurrent" : "");
}

std::vector<Line> ReadLines(const std::string& output) {
  std::vector<Line> lines;
  std::istringstream out(output);
  for (std::string text; std::getline(out, text);) lines.push_back({Json::parse(text)});
  return lines;
}

// Runs `commands` ({"cmd": ..., "args": ...}) through vendoria-invoke in
// `session`: one after the other, or, when `concurrent`, all at once, the
// answers in the order they come (each with its command's "id", from 1).
std::vector<Line> RunCommands(const Session& session, const std::vector<Json>& commands, bool concurrent = false) {
  TempDir dir;
  std::ofstream input(dir.path() + "/in.jsonl");
  for (const Json& c : commands) input << c.dump() << "\n";
  input.close();
  const std::string cmd = SessionPrefix(session, dir) + " " + InvokeCommand(dir, concurrent) + " < '" + dir.path() +
                          "/in.jsonl' 2>/dev/null";
  CommandRun run = RunShellCommand(cmd);
  EXPECT_EQ(run.exit_code(), 0) << cmd;
  std::vector<Line> lines = ReadLines(run.output);
  EXPECT_EQ(lines.size(), commands.size()) << run.output;
  lines.resize(commands.size(), Line{Json::object()});
  return lines;
}

Json FetchCommand(const Json& request) { return Json{{"cmd", "http_fetch"}, {"args", {{"request", request}}}}; }

// Runs `requests` through http_fetch, one after the other, in `session`.
std::vector<Line> RunInSession(const Session& session, const std::vector<Json>& requests) {
  std::vector<Json> commands;
  for (const Json& r : requests) commands.push_back(FetchCommand(r));
  return RunCommands(session, commands);
}

// "127.0.0.1:PORT", as a CONNECT names it.
std::string Authority(const LocalServer& server) { return "127.0.0.1:" + std::to_string(server.port()); }

// A configuration script that never returns.
ServerAction EndlessScript(const ReceivedRequest&) {
  return Respond(200, "function FindProxyForURL(url, host) { while (true) {} }",
                 {"Content-Type: application/x-ns-proxy-autoconfig"});
}

class DesktopProxyTest : public ::testing::Test {
 protected:
  LocalServer server_{[](const ReceivedRequest& r) { return Respond(200, "tls " + r.target); }, &Certs()};
  LocalServer proxy_{ProxyAnswer};

  std::string Https(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(server_.port()) + path;
  }
  ProxySettings Manual(std::optional<std::string> ignore_hosts) const {
    ProxySettings s;
    s.port = proxy_.port();
    s.ignore_hosts = std::move(ignore_hosts);
    return s;
  }
  // Automatic mode, the script served by `pac`, under a session bus of its own.
  Session Automatic(const LocalServer& pac) const {
    ProxySettings settings = Manual("@as []");
    settings.mode = "auto";
    settings.autoconfig_url = pac.Url("/proxy.pac");
    Session session{settings};
    session.session_bus = true;
    return session;
  }
};

// Manual mode: HTTPS through a CONNECT tunnel, plain HTTP as a request to the
// proxy, and the hosts of the ignore list directly.
TEST_F(DesktopProxyTest, ManualModeCarriesRequestsThroughTheProxy) {
  const std::string plain = "http://127.0.0.1:9/b";  // nothing listens there: only the proxy answers
  std::vector<Line> lines = RunInSession({Manual("['localhost']")},
                                         {Get(Https("127.0.0.1", "/a")), Get(plain), Get(Https("localhost", "/c"))});
  EXPECT_EQ(lines[0].answer()["body"], "tls /a") << lines[0].json;
  EXPECT_EQ(lines[1].answer()["body"], "proxied " + plain) << lines[1].json;
  EXPECT_EQ(lines[2].answer()["body"], "tls /c") << lines[2].json;

  std::vector<ReceivedRequest> seen = proxy_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "CONNECT");
  EXPECT_EQ(seen[0].target, Authority(server_));
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].target, plain);
  EXPECT_EQ(seen[1].Header("user-agent"), "BramwickVendoria/1.0.3 (" + std::string(kOsName) + ")");
  EXPECT_EQ(server_.requests().size(), 2u);  // /a through the tunnel, /c directly
}

// The default ignore list holds localhost, 127.0.0.0/8 and ::1; mode "none"
// sends everything directly.
TEST_F(DesktopProxyTest, IgnoredHostsAndModeNoneGoDirect) {
  LocalServer six([](const ReceivedRequest&) { return Respond(200, "six"); }, &Certs(), "::1");
  ProxySettings none = Manual("[]");
  none.mode = "none";
  for (const ProxySettings& settings : {Manual(std::nullopt), none}) {
    SCOPED_TRACE(settings.Keyfile());
    std::vector<Line> lines =
        RunInSession({settings}, {Get(Https("127.0.0.1", "/a")), Get(Https("localhost", "/b")),
                                  Get("https://[::1]:" + std::to_string(six.port()) + "/")});
    EXPECT_EQ(lines[0].answer()["body"], "tls /a") << lines[0].json;
    EXPECT_EQ(lines[1].answer()["body"], "tls /b") << lines[1].json;
    EXPECT_EQ(lines[2].answer()["body"], "six") << lines[2].json;
  }
  EXPECT_EQ(proxy_.connections(), 0);
}

// Any proxy variable puts the environment in force, and NO_PROXY holds for
// the desktop's proxy too.
TEST_F(DesktopProxyTest, TheEnvironmentWins) {
  LocalServer other(ProxyAnswer);
  const std::string other_url = other.Url("");
  struct Case {
    std::vector<std::string> env;
    int other_connects;
  };
  const Case cases[] = {
      {{"HTTPS_PROXY=" + other_url}, 1},
      {{"all_proxy=" + other_url}, 1},
      {{"NO_PROXY=127.0.0.1"}, 0},
      // A proxy for plain HTTP alone: HTTPS goes direct, as without the desktop.
      {{"http_proxy=" + other_url}, 0},
  };
  size_t connects = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.front());
    std::vector<Line> lines = RunInSession({Manual("[]"), "GNOME", c.env}, {Get(Https("127.0.0.1", "/e"))});
    EXPECT_EQ(lines[0].answer()["body"], "tls /e") << lines[0].json;
    connects += c.other_connects;
    EXPECT_EQ(other.requests().size(), connects);
  }
  ASSERT_FALSE(other.requests().empty());
  EXPECT_EQ(other.requests().back().target, Authority(server_));
  EXPECT_EQ(proxy_.connections(), 0);
}

// A redirect's next hop asks the settings again for its own URL.
TEST_F(DesktopProxyTest, EachRedirectHopFollowsTheSettingsForItsUrl) {
  LocalServer hops([this](const ReceivedRequest& r) {
    if (r.target == "/to-ignored") return Respond(302, "", {"Location: " + Https("localhost", "/direct")});
    return Respond(302, "", {"Location: " + Https("127.0.0.1", "/proxied")});
  }, &Certs());
  const std::string hops_port = std::to_string(hops.port());
  std::vector<Line> lines = RunInSession(
      {Manual("['localhost']")},
      {Get("https://127.0.0.1:" + hops_port + "/to-ignored"), Get("https://localhost:" + hops_port + "/to-proxied")});
  EXPECT_EQ(lines[0].answer()["body"], "tls /direct") << lines[0].json;
  EXPECT_EQ(lines[1].answer()["body"], "tls /proxied") << lines[1].json;
  std::vector<ReceivedRequest> seen = proxy_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "127.0.0.1:" + hops_port);  // first hop of the first request
  EXPECT_EQ(seen[1].target, Authority(server_));         // second hop of the second
}

TEST_F(DesktopProxyTest, AProxyThatRefusesTheTunnelGivesTheConnectionMessage) {
  LocalServer refusing([](const ReceivedRequest&) {
    ServerAction a = Respond(502, "no upstream");
    a.close = true;
    return a;
  });
  ProxySettings settings = Manual("[]");
  settings.port = refusing.port();
  std::vector<Line> lines = RunInSession({settings}, {Get(Https("127.0.0.1", "/r"))});
  EXPECT_EQ(lines[0].error(), http::kConnectMessage) << lines[0].json;
  ASSERT_EQ(refusing.requests().size(), 1u);
  EXPECT_EQ(refusing.requests()[0].method, "CONNECT");
  EXPECT_EQ(server_.connections(), 0);
}

// A proxy setting that names no usable proxy is passed over: the request goes
// direct, as it does with no proxy set.
TEST_F(DesktopProxyTest, AnUnusableProxySettingGoesDirect) {
  for (const char* host : {"exa mple", "http://127.0.0.1", "::1", "a`b"}) {
    ProxySettings settings = Manual("[]");
    settings.host = host;
    std::vector<Line> lines = RunInSession({settings}, {Get(Https("127.0.0.1", "/u"))});
    EXPECT_EQ(lines[0].answer()["body"], "tls /u") << host << " " << lines[0].json;
  }
  EXPECT_EQ(proxy_.connections(), 0);
}

// The settings are read on GNOME and on the desktops that keep their proxy
// in the same settings; elsewhere GIO's other resolver does not read them.
TEST_F(DesktopProxyTest, TheDesktopsThatKeepTheseSettingsReadThem) {
  const std::pair<const char*, bool> desktops[] = {
      {"GNOME", true}, {"ubuntu:GNOME", true}, {"X-Cinnamon", true}, {"MATE", true},
      {"XFCE", false}, {"KDE", false},         {"", false},
  };
  size_t connects = 0;
  for (const auto& [desktop, proxied] : desktops) {
    std::vector<Line> lines = RunInSession({Manual("[]"), desktop}, {Get(Https("127.0.0.1", "/d"))});
    EXPECT_EQ(lines[0].answer()["body"], "tls /d") << desktop << " " << lines[0].json;
    if (proxied) ++connects;
    EXPECT_EQ(proxy_.requests().size(), connects) << desktop;
  }
}

// Automatic mode: the desktop's resolver fetches the configuration script
// and runs it for each URL.
TEST_F(DesktopProxyTest, AutomaticModeFollowsTheConfigurationScript) {
  const std::string script =
      "function FindProxyForURL(url, host) {\n"
      "  if (host == \"localhost\") return \"DIRECT\";\n"
      "  return \"PROXY 127.0.0.1:" + std::to_string(proxy_.port()) + "; DIRECT\";\n"
      "}\n";
  LocalServer pac([&](const ReceivedRequest&) {
    return Respond(200, script, {"Content-Type: application/x-ns-proxy-autoconfig"});
  });
  const Session session = Automatic(pac);
  std::vector<Line> lines = RunInSession(session, {Get(Https("127.0.0.1", "/a")), Get(Https("localhost", "/b"))});
  EXPECT_EQ(lines[0].answer()["body"], "tls /a") << lines[0].json;
  EXPECT_EQ(lines[1].answer()["body"], "tls /b") << lines[1].json;
  EXPECT_FALSE(pac.requests().empty());
  std::vector<ReceivedRequest> seen = proxy_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "CONNECT");
  EXPECT_EQ(seen[0].target, Authority(server_));
}

// A script that never returns holds only the requests that wait for it: each
// fails when its own time-out runs out (the page's, with the time-out
// message; without one, the connect limit, with the connection message),
// none goes direct, and the database commands sent after them answer first.
TEST_F(DesktopProxyTest, AScriptThatNeverReturnsHoldsOnlyItsOwnRequests) {
  LocalServer pac(EndlessScript);
  const Session session = Automatic(pac);

  constexpr int kTimed = 10;
  std::vector<Json> commands;
  for (int i = 0; i < kTimed; ++i) {
    Json request = Get(Https(i % 2 ? "127.0.0.1" : "localhost", "/" + std::to_string(i)));
    request["timeoutMs"] = 2000;
    commands.push_back(FetchCommand(request));
  }
  commands.push_back(FetchCommand(Get(Https("127.0.0.1", "/default"))));  // id 11
  commands.push_back(Json{{"cmd", "db_open"}, {"args", {{"name", "pos.db"}}}});
  commands.push_back(
      Json{{"cmd", "db_all"}, {"args", {{"name", "pos.db"}, {"sql", "select 1 as one"}, {"params", Json::array()}}}});
  std::vector<Line> lines = RunCommands(session, commands, /*concurrent=*/true);

  std::vector<long> order;
  for (const Line& line : lines) {
    const long id = line.json.value("id", 0L);
    order.push_back(id);
    if (id <= kTimed) {
      EXPECT_EQ(line.error(), http::kTimeoutMessage) << line.json;
    } else if (id == kTimed + 1) {
      EXPECT_EQ(line.error(), http::kConnectMessage) << line.json;
    } else {
      EXPECT_TRUE(line.ok()) << line.json;
    }
  }
  ASSERT_EQ(order.size(), commands.size());
  // The database answers first, then the 2 s time-outs, then the 15 s one.
  EXPECT_EQ(std::set<long>(order.begin(), order.begin() + 2), (std::set<long>{kTimed + 2, kTimed + 3}));
  EXPECT_EQ(order.back(), kTimed + 1);
  EXPECT_FALSE(pac.requests().empty());
  EXPECT_EQ(server_.connections(), 0);
  EXPECT_EQ(proxy_.connections(), 0);
}

// Look-ups that a script holds, then abandoned at their time-out, leave no
// thread behind: waves of requests to ever new hosts end with the program
// running as many threads as after the first.
TEST_F(DesktopProxyTest, AbandonedLookUpsLeaveNoThreadBehind) {
  LocalServer pac(EndlessScript);
  const Session session = Automatic(pac);

  TempDir dir;
  constexpr int kWaves = 3, kHosts = 60;
  for (int wave = 0; wave < kWaves; ++wave) {
    std::ofstream input(dir.path() + "/wave" + std::to_string(wave) + ".jsonl");
    for (int i = 1; i <= kHosts; ++i) {
      Json request = Get("https://127.0." + std::to_string(wave) + "." + std::to_string(i) + ":9/");
      request["timeoutMs"] = 1000;
      input << FetchCommand(request).dump() << "\n";
    }
  }
  // Each wave is answered (time-out: 1 s) before the next is sent; the
  // program's threads are counted after each.
  std::string script = "(for w in 0 1 2; do cat '" + dir.path() + "'/wave$w.jsonl; sleep 2; done) | " +
                       InvokeCommand(dir, true) + " > '" + dir.path() + "/out.jsonl' 2>/dev/null & pid=$!; " +
                       "sleep 1.6; for w in 0 1 2; do ls /proc/$pid/task | wc -l; sleep 2; done; wait $pid";
  std::string quoted;
  for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  const std::string cmd = SessionPrefix(session, dir) + " sh -c '" + quoted + "'";
  CommandRun run = RunShellCommand(cmd);
  ASSERT_EQ(run.exit_code(), 0) << cmd;
  std::vector<int> threads;
  std::istringstream counts(run.output);
  for (int n; counts >> n;) threads.push_back(n);
  ASSERT_EQ(threads.size(), static_cast<size_t>(kWaves)) << run.output;
  EXPECT_EQ(threads.back(), threads.front()) << run.output;

  std::ifstream out(dir.path() + "/out.jsonl");
  std::stringstream text;
  text << out.rdbuf();
  std::vector<Line> lines = ReadLines(text.str());
  ASSERT_EQ(lines.size(), static_cast<size_t>(kWaves * kHosts));
  for (const Line& line : lines) EXPECT_EQ(line.error(), http::kTimeoutMessage) << line.json;
}

// The desktop's proxy credentials reach the proxy as they were set, letters
// beyond ASCII and the characters that delimit a URL's parts included.
TEST_F(DesktopProxyTest, TheProxyReceivesTheCredentialsAsSet) {
  ProxySettings settings = Manual("@as []");
  settings.user = "h\xC3\xA9l\xC3\xA8ne@caisse:1";
  settings.password = "p\xC3\xA4ss@w\xC3\xB6rd:%41/?#";
  const std::string plain = "http://127.0.0.1:9/c";  // nothing listens there: only the proxy answers
  std::vector<Line> lines = RunInSession({settings}, {Get(plain)});
  EXPECT_EQ(lines[0].answer()["body"], "proxied " + plain) << lines[0].json;
  std::vector<ReceivedRequest> seen = proxy_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("proxy-authorization"), "Basic " + Base64Encode(settings.user + ":" + settings.password));
}

// The proxy variables as curl reads them: the lower-case variable before the
// upper-case one, an empty variable as unset, and HTTP_PROXY (which curl
// never reads) handed over for http, except under CGI. Whichever variable is
// in force, the desktop's proxy is not asked.
TEST_F(DesktopProxyTest, TheEnvironmentVariablesAsCurlReadsThem) {
  LocalServer plain([](const ReceivedRequest& r) { return Respond(200, "plain " + r.target); });
  LocalServer lower(ProxyAnswer), upper(ProxyAnswer), all(ProxyAnswer);
  const std::string l = lower.Url(""), u = upper.Url(""), a = all.Url("");
  struct Case {
    std::vector<std::string> env;
    bool https;
    const LocalServer* via;  // null: direct
  };
  const Case cases[] = {
      {{"http_proxy=" + l}, false, &lower},
      {{"HTTP_PROXY=" + u}, false, &upper},
      {{"http_proxy=", "HTTP_PROXY=" + u}, false, &upper},
      {{"http_proxy=" + l, "HTTP_PROXY=" + u}, false, &lower},
      {{"http_proxy=", "HTTP_PROXY=" + u, "ALL_PROXY=" + a}, false, &upper},
      {{"http_proxy=", "all_proxy=" + a}, false, &all},
      {{"all_proxy=", "ALL_PROXY=" + a}, false, &all},
      {{"HTTP_PROXY=" + u, "REQUEST_METHOD=GET"}, false, &proxy_},  // the desktop's
      {{"http_proxy=", "HTTP_PROXY="}, false, &proxy_},
      {{"https_proxy=", "HTTPS_PROXY=" + u}, true, &upper},
      {{"https_proxy=" + l, "HTTPS_PROXY=" + u}, true, &lower},
      {{"http_proxy=" + l, "HTTP_PROXY=" + u}, true, nullptr},
      {{"https_proxy=" + l, "no_proxy=", "NO_PROXY=127.0.0.1"}, true, nullptr},
  };
  for (const Case& c : cases) {
    std::string shown = c.https ? "https" : "http";
    for (const std::string& e : c.env) shown += " " + e;
    SCOPED_TRACE(shown);
    const LocalServer* proxies[] = {&lower, &upper, &all, &proxy_};
    std::vector<size_t> before;
    for (const LocalServer* p : proxies) before.push_back(p->requests().size());
    const std::string url = c.https ? Https("127.0.0.1", "/v") : plain.Url("/v");
    std::vector<Line> lines = RunInSession({Manual("[]"), "GNOME", c.env}, {Get(url)});
    EXPECT_TRUE(lines[0].ok()) << lines[0].json;
    for (size_t i = 0; i < std::size(proxies); ++i) {
      EXPECT_EQ(proxies[i]->requests().size() - before[i], proxies[i] == c.via ? 1u : 0u) << "proxy " << i;
    }
  }
}

}  // namespace
}  // namespace vendoria::testing
