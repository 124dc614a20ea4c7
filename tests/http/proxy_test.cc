// The proxy decisions: environment first, then the desktop resolver's answer.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/http/proxy.h"

namespace vendoria::http {
namespace {

using Kind = ProxyRoute::Kind;
using Env = std::map<std::string, std::string>;

EnvLookup LookupIn(const Env& env) {
  return [&env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
}

ProxyRoute Direct() { return {Kind::kDirect, ""}; }
ProxyRoute Through(const std::string& proxy) { return {Kind::kProxy, proxy}; }
ProxyRoute FromEnvironment() { return {Kind::kEnvironment, ""}; }

TEST(EnvironmentProxyRoute, AnyProxyVariablePutsTheEnvironmentInForce) {
  struct Case {
    Env env;
    std::string scheme;
    std::optional<ProxyRoute> route;
  };
  const Case cases[] = {
      {{}, "https", std::nullopt},
      {{{"NO_PROXY", "*"}, {"no_proxy", "x"}}, "https", std::nullopt},  // no proxy named: the desktop decides
      {{{"https_proxy", ""}, {"ALL_PROXY", ""}}, "https", std::nullopt},  // empty means unset
      {{{"https_proxy", "http://p:1"}}, "https", FromEnvironment()},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https", FromEnvironment()},
      {{{"all_proxy", "http://p:1"}}, "http", FromEnvironment()},
      {{{"ALL_PROXY", "http://p:1"}}, "https", FromEnvironment()},
      // A variable for the other scheme still puts the environment in force.
      {{{"http_proxy", "http://p:1"}}, "https", FromEnvironment()},
      {{{"https_proxy", "http://p:1"}}, "http", FromEnvironment()},
      // curl ignores the upper-case HTTP_PROXY: it is handed over for http.
      {{{"HTTP_PROXY", "http://up:2"}}, "http", Through("http://up:2")},
      {{{"HTTP_PROXY", "http://up:2"}}, "https", FromEnvironment()},
      {{{"HTTP_PROXY", "http://up:2"}, {"http_proxy", "http://low:3"}}, "http", FromEnvironment()},
      // Under CGI a request field may have set HTTP_PROXY: it is not read.
      {{{"HTTP_PROXY", "http://up:2"}, {"REQUEST_METHOD", "GET"}}, "http", std::nullopt},
      {{{"HTTP_PROXY", "http://up:2"}, {"REQUEST_METHOD", "GET"}, {"all_proxy", "http://p:1"}}, "http",
       FromEnvironment()},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
    EXPECT_EQ(EnvironmentProxyRoute(c.scheme, LookupIn(c.env)), c.route) << shown << c.scheme;
  }
}

TEST(TransportProxyUrl, WritesUsableProxiesWithTheirPort) {
  const std::pair<const char*, const char*> usable[] = {
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"HTTP://Proxy.Example:8080/", "http://proxy.example:8080"},
      {"http://proxy.example", "http://proxy.example:80"},
      {"https://proxy.example", "https://proxy.example:443"},
      {"http://proxy.example:80", "http://proxy.example:80"},
      {"socks://s.example:1080", "socks5h://s.example:1080"},
      {"socks5://s.example:1081", "socks5h://s.example:1081"},
      {"socks5h://s.example", "socks5h://s.example:1080"},
      {"socks4a://s.example:9", "socks4a://s.example:9"},
      {"socks4://10.1.2.3:9", "socks4://10.1.2.3:9"},
      {"http://[::1]:3128", "http://[::1]:3128"},
      {"http://[0:0::1]", "http://[::1]:80"},
      {"http://user:p%40ss@proxy.example:3128", "http://user:p%40ss@proxy.example:3128"},
      {"http://0x7f.1:3128", "http://127.0.0.1:3128"},
  };
  for (const auto& [in, out] : usable) EXPECT_EQ(TransportProxyUrl(in), std::optional<std::string>(out)) << in;
}

TEST(TransportProxyUrl, RefusesWhatTheTransportCannotUse) {
  const char* unusable[] = {
      "",
      "garbage",
      "direct://",
      "ftp://proxy.example:21",
      "socks6://s.example:1080",
      "proxy.example:3128",
      "http://",
      "http://:3128",
      "http://exa mple:3128",           // what the desktop makes of a host with a space
      "http://http://p.example:3128",   // ... and of a host written as a URL
      "http://::1:3128",                // an IPv6 address without brackets
      "http://proxy.example:",
      "http://proxy.example:0",
      "http://proxy.example:65536",
      "http://proxy.example:80a",
      "http://proxy.example:3128/path",
      "http://proxy.example:3128?q",
      "http://proxy.example:3128#f",
      "http://[::1:3128",
      "http://proxy\texample:3128",
      "http://pro\x01xy:3128",
      "http://exa%20mple:3128",         // a forbidden character, percent-encoded
      "http://a<b:3128",
  };
  for (const char* in : unusable) EXPECT_EQ(TransportProxyUrl(in), std::nullopt) << in;
}

TEST(DesktopProxyRoute, FollowsTheFirstUsableEntry) {
  struct Case {
    std::vector<std::string> answer;
    ProxyRoute route;
  };
  const Case cases[] = {
      {{"direct://"}, Direct()},
      {{"DIRECT://"}, Direct()},
      {{"http://127.0.0.1:3128"}, Through("http://127.0.0.1:3128")},
      {{"direct://", "http://127.0.0.1:3128"}, Direct()},
      {{"http://127.0.0.1:3128", "direct://"}, Through("http://127.0.0.1:3128")},
      {{"socks5://s:1", "socks4a://s:1", "socks4://s:1"}, Through("socks5h://s:1")},
      // Entries the transport cannot use are passed over ...
      {{"ftp://f:21", "http://exa mple:1", "https://p:8443"}, Through("https://p:8443")},
      {{"http://exa mple:1", "direct://"}, Direct()},
      // ... and with none left, or no answer at all, the request goes direct.
      {{"http://exa mple:3128"}, Direct()},
      {{}, Direct()},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& e : c.answer) shown += e + " ";
    EXPECT_EQ(DesktopProxyRoute(c.answer), c.route) << shown;
  }
}

// A resolver that answers from a fixed list and keeps the URLs it was asked for.
class FixedResolver : public ProxyResolver {
 public:
  explicit FixedResolver(std::vector<std::string> answer) : answer_(std::move(answer)) {}
  std::vector<std::string> Lookup(const std::string& url) override {
    asked.push_back(url);
    return answer_;
  }
  std::vector<std::string> asked;

 private:
  std::vector<std::string> answer_;
};

TEST(ChooseProxyRoute, AsksTheDesktopOnlyWhenTheEnvironmentNamesNoProxy) {
  const Url url = *ParseUrl("https://Shop.Example/api?x=1");
  FixedResolver desktop({"http://127.0.0.1:3128"});
  const Env none;
  EXPECT_EQ(ChooseProxyRoute(url, LookupIn(none), &desktop), Through("http://127.0.0.1:3128"));
  EXPECT_EQ(desktop.asked, std::vector<std::string>{"https://shop.example/api?x=1"});

  const Env proxied = {{"HTTPS_PROXY", "http://p:1"}};
  EXPECT_EQ(ChooseProxyRoute(url, LookupIn(proxied), &desktop), FromEnvironment());
  EXPECT_EQ(desktop.asked.size(), 1u);

  EXPECT_EQ(ChooseProxyRoute(url, LookupIn(none), nullptr), Direct());
}

// The resolver may run a script fetched from the network: it never sees the
// URL's credentials, nor its fragment, which is never sent either.
TEST(ProxyLookupUrl, LeavesOutCredentialsAndFragment) {
  const struct {
    const char* url;
    const char* asked;
  } cases[] = {
      {"https://shop.example/api?x=1", "https://shop.example/api?x=1"},
      {"https://user:s%40cret@shop.example:8443/a/b?q#frag", "https://shop.example:8443/a/b?q"},
      {"https://:pass@shop.example/", "https://shop.example/"},
      {"http://user@[::1]:80/x", "http://[::1]/x"},
      {"https://shop.example?", "https://shop.example/?"},
  };
  for (const auto& c : cases) {
    std::optional<Url> url = ParseUrl(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(ProxyLookupUrl(*url), c.asked) << c.url;
  }
}

TEST(CachedProxyResolver, AsksOncePerUrlWhileTheAnswerIsFresh) {
  auto inner = std::make_shared<FixedResolver>(std::vector<std::string>{"direct://"});
  auto now = std::chrono::steady_clock::time_point{};
  CachedProxyResolver cached(inner, std::chrono::milliseconds(1000), [&now] { return now; });
  EXPECT_EQ(cached.Lookup("https://a.example/"), std::vector<std::string>{"direct://"});
  now += std::chrono::milliseconds(999);
  cached.Lookup("https://a.example/");
  cached.Lookup("https://b.example/");
  EXPECT_EQ(inner->asked, (std::vector<std::string>{"https://a.example/", "https://b.example/"}));
  now += std::chrono::milliseconds(1);  // a.example's answer is a second old
  cached.Lookup("https://a.example/");
  cached.Lookup("https://b.example/");
  EXPECT_EQ(inner->asked.size(), 3u);
  // Past 256 URLs the kept answers are dropped, not grown without end.
  for (int i = 0; i < 256; ++i) cached.Lookup("https://c" + std::to_string(i) + ".example/");
  cached.Lookup("https://b.example/");
  EXPECT_EQ(inner->asked.size(), 3u + 256u + 1u);
}

TEST(DesktopKeepsGnomeProxySettings, ReadsTheColonSeparatedDesktopList) {
  const std::pair<const char*, bool> cases[] = {
      {"GNOME", true},          {"ubuntu:GNOME", true}, {"GNOME-Flashback:GNOME", true}, {"Budgie:GNOME", true},
      {"X-Cinnamon", true},     {"MATE", true},         {"Unity", true},                 {"Pantheon", true},
      {"gnome", true},          {"KDE", false},         {"XFCE", false},                 {"LXQt", false},
      {"", false},              {"GNOMEISH", false},    {"X-GNOME", false},              {"KDE:", false},
  };
  for (const auto& [desktop, keeps] : cases) EXPECT_EQ(DesktopKeepsGnomeProxySettings(desktop), keeps) << desktop;
}

}  // namespace
}  // namespace vendoria::http
