// The proxy decisions: environment first, then the desktop resolver's answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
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
      // An empty variable counts as unset, as curl reads it: an empty
      // http_proxy leaves HTTP_PROXY in force, an empty https_proxy
      // HTTPS_PROXY, which curl reads itself.
      {{{"HTTP_PROXY", "http://up:2"}, {"http_proxy", ""}}, "http", Through("http://up:2")},
      {{{"HTTP_PROXY", "http://up:2"}, {"http_proxy", ""}, {"ALL_PROXY", "http://p:1"}}, "http",
       Through("http://up:2")},
      {{{"HTTPS_PROXY", "http://up:2"}, {"https_proxy", ""}}, "https", FromEnvironment()},
      {{{"HTTP_PROXY", ""}, {"http_proxy", ""}}, "http", std::nullopt},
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
      // User and password as GIO writes them: percent-encoded, except for
      // characters beyond ASCII; each encoded in full for the transport.
      {"http://h\xC3\xA9l\xC3\xA8ne:p\xC3\xA4ssw\xC3\xB6rd@127.0.0.1:3128",
       "http://h%C3%A9l%C3%A8ne:p%C3%A4ssw%C3%B6rd@127.0.0.1:3128"},
      {"http://a%40b%3Ac:p%40s%3A%25%2F!@p.example:1", "http://a%40b%3Ac:p%40s%3A%25%2F%21@p.example:1"},
      // A raw "@" or ":" belongs to the user or password, never to the host.
      {"http://us@er:p@ss:w@p.example:1", "http://us%40er:p%40ss%3Aw@p.example:1"},
      {"http://:secret@p.example:1", "http://:secret@p.example:1"},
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
      "http://a`b:3128",                // a host curl's URL parser refuses
      "http://us er:pw@p.example:1",     // a blank in the credentials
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
      {{"ftp://f:21", "http://exa mple:1", "http://a`b:1", "https://p:8443"}, Through("https://p:8443")},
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

// The resolver may run a script fetched from the network: it never sees the
// URL's credentials, nor its fragment, which is never sent either, nor the
// path and query of an https address, which travel encrypted.
TEST(ProxyLookupUrl, GivesNoMoreThanTheProxySees) {
  const struct {
    const char* url;
    const char* asked;
  } cases[] = {
      {"https://shop.example/api?token=1", "https://shop.example/"},
      {"https://user:s%40cret@shop.example:8443/a/b?q#frag", "https://shop.example:8443/"},
      {"https://:pass@shop.example:443/", "https://shop.example/"},
      {"https://[::1]:8443/x?y", "https://[::1]:8443/"},
      {"http://user@[::1]:80/x", "http://[::1]/x"},
      {"http://localhost:8080/a/b?q=1#frag", "http://localhost:8080/a/b?q=1"},
  };
  for (const auto& c : cases) {
    std::optional<Url> url = ParseUrl(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(ProxyLookupUrl(*url), c.asked) << c.url;
  }
}

// A resolver whose look-ups are answered when the test says so.
class HeldResolver : public ProxyResolver {
 public:
  std::function<void()> Lookup(const std::string& url, Done done) override {
    std::lock_guard<std::mutex> l(mu_);
    asked_.push_back(url);
    pending_.push_back(std::move(done));
    return [this, n = asked_.size()] {
      std::lock_guard<std::mutex> l(mu_);
      cancelled_.push_back(n - 1);
    };
  }
  // Answers every look-up under way.
  void AnswerAll(const std::vector<std::string>& answer) {
    std::vector<Done> pending;
    {
      std::lock_guard<std::mutex> l(mu_);
      pending.swap(pending_);
    }
    for (Done& done : pending) done(answer);
  }
  std::vector<std::string> asked() {
    std::lock_guard<std::mutex> l(mu_);
    return asked_;
  }
  std::vector<size_t> cancelled() {
    std::lock_guard<std::mutex> l(mu_);
    return cancelled_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> asked_;
  std::vector<Done> pending_;
  std::vector<size_t> cancelled_;
};

// What one Lookup hands to its callback, once it has.
class Asked {
 public:
  CachedProxyResolver::Done Callback() {
    return [this](std::optional<std::vector<std::string>> answer) {
      std::lock_guard<std::mutex> l(mu_);
      answer_ = std::move(answer);
      ++calls_;
      cv_.notify_all();
    };
  }
  // Waits up to `limit` for the answer; false when none came.
  bool Wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, limit, [this] { return calls_ > 0; });
  }
  bool answered() {
    std::lock_guard<std::mutex> l(mu_);
    return calls_ > 0;
  }
  std::optional<std::vector<std::string>> answer() {
    std::lock_guard<std::mutex> l(mu_);
    EXPECT_EQ(calls_, 1);
    return answer_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int calls_ = 0;
  std::optional<std::vector<std::string>> answer_;
};

using Time = std::chrono::steady_clock::time_point;
Time In(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }
constexpr std::chrono::seconds kLong{60};

TEST(CachedProxyResolver, AsksOncePerUrlWhileTheAnswerIsFresh) {
  auto inner = std::make_shared<HeldResolver>();
  auto now = Time{};
  CachedProxyResolver cached(inner, std::chrono::milliseconds(1000), [&now] { return now; });
  const std::vector<std::string> direct{"direct://"};
  auto ask = [&](const std::string& url) {
    Asked a;
    cached.Lookup(url, In(kLong), a.Callback());
    inner->AnswerAll(direct);
    EXPECT_TRUE(a.answered()) << url;
    return a.answer();
  };
  EXPECT_EQ(ask("https://a.example/"), direct);
  now += std::chrono::milliseconds(999);
  ask("https://a.example/");
  ask("https://b.example/");
  EXPECT_EQ(inner->asked(), (std::vector<std::string>{"https://a.example/", "https://b.example/"}));
  now += std::chrono::milliseconds(1);  // a.example's answer is a second old
  ask("https://a.example/");
  ask("https://b.example/");
  EXPECT_EQ(inner->asked().size(), 3u);
  // Past 256 URLs the kept answers are dropped, not grown without end.
  for (int i = 0; i < 256; ++i) ask("https://c" + std::to_string(i) + ".example/");
  ask("https://b.example/");
  EXPECT_EQ(inner->asked().size(), 3u + 256u + 1u);
}

// Requests for one URL while it is being asked share the one look-up.
TEST(CachedProxyResolver, ConcurrentRequestsShareOneLookUp) {
  auto inner = std::make_shared<HeldResolver>();
  CachedProxyResolver cached(inner, std::chrono::milliseconds(1000));
  Asked first, second, other;
  cached.Lookup("https://a.example/", In(kLong), first.Callback());
  cached.Lookup("https://a.example/", In(kLong), second.Callback());
  cached.Lookup("https://b.example/", In(kLong), other.Callback());
  EXPECT_EQ(inner->asked(), (std::vector<std::string>{"https://a.example/", "https://b.example/"}));
  EXPECT_FALSE(first.answered());
  inner->AnswerAll({"http://127.0.0.1:3128"});
  for (Asked* a : {&first, &second, &other}) {
    EXPECT_EQ(a->answer(), std::vector<std::string>{"http://127.0.0.1:3128"});
  }
  EXPECT_TRUE(inner->cancelled().empty());
}

// A look-up that never answers ends each wait at its own deadline, without
// an answer, and is cancelled once nobody waits for it; a late answer is
// then not kept.
TEST(CachedProxyResolver, EndsEachWaitAtItsDeadline) {
  auto inner = std::make_shared<HeldResolver>();
  CachedProxyResolver cached(inner, std::chrono::milliseconds(1000));
  Asked soon, later;
  const auto start = std::chrono::steady_clock::now();
  cached.Lookup("https://a.example/", In(std::chrono::milliseconds(100)), soon.Callback());
  cached.Lookup("https://a.example/", In(std::chrono::milliseconds(400)), later.Callback());
  ASSERT_TRUE(soon.Wait(std::chrono::seconds(5)));
  EXPECT_EQ(soon.answer(), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_FALSE(later.answered());           // its deadline is still ahead
  EXPECT_TRUE(inner->cancelled().empty());  // and it still waits for the look-up
  ASSERT_TRUE(later.Wait(std::chrono::seconds(5)));
  EXPECT_EQ(later.answer(), std::nullopt);
  EXPECT_EQ(inner->cancelled(), std::vector<size_t>{0});

  inner->AnswerAll({"direct://"});  // too late: a new request asks again
  Asked again;
  cached.Lookup("https://a.example/", In(kLong), again.Callback());
  EXPECT_EQ(inner->asked().size(), 2u);
  inner->AnswerAll({"direct://"});
  EXPECT_EQ(again.answer(), std::vector<std::string>{"direct://"});
}

size_t ThreadsOfThisProcess() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

// Look-ups that never answer cost no thread each: every one is cancelled
// once its waits have ended, and the waits are ended by one thread.
TEST(CachedProxyResolver, LookUpsThatNeverAnswerTakeNoThreadEach) {
  auto inner = std::make_shared<HeldResolver>();
  CachedProxyResolver cached(inner, std::chrono::milliseconds(1000));
  const size_t before = ThreadsOfThisProcess();
  constexpr int kLookUps = 200;
  std::vector<Asked> asked(kLookUps);
  for (int i = 0; i < kLookUps; ++i) {
    cached.Lookup("https://h" + std::to_string(i) + ".example/", In(std::chrono::milliseconds(20 + i % 7)),
                  asked[i].Callback());
  }
  for (Asked& a : asked) ASSERT_TRUE(a.Wait(std::chrono::seconds(5)));
  EXPECT_LE(ThreadsOfThisProcess(), before + 1);
  EXPECT_EQ(inner->cancelled().size(), static_cast<size_t>(kLookUps));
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
