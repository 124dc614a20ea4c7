#include "shell/http/proxy.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "shell/common/text.h"

namespace vendoria::http {

namespace {

bool IsSet(const EnvLookup& env, const char* name) {
  const char* value = env(name);
  return value && *value;
}

// The proxy schemes the transport speaks, with their default ports.
struct ProxyScheme {
  std::string_view name;
  std::string_view transport_name;
  uint16_t default_port;
};
constexpr ProxyScheme kProxySchemes[] = {
    {"http", "http", 80},         {"https", "https", 443},        {"socks", "socks5h", 1080},
    {"socks4", "socks4", 1080},   {"socks4a", "socks4a", 1080},  {"socks5", "socks5h", 1080},
    {"socks5h", "socks5h", 1080},
};

bool IsVisibleAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// Visible ASCII and the bytes of characters beyond it: what GIO leaves
// unencoded in a proxy's user and password.
bool IsVisibleOrBeyondAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c > 0x20 && c != 0x7F; });
}

// The user and password of a resolver's proxy URL as the transport's URL
// needs them: each decoded once (GIO encodes what would end them) and
// encoded again in full.
std::string TransportUserinfo(std::string_view userinfo) {
  const size_t colon = userinfo.find(':');
  std::string out = PercentEncodeAllButUnreserved(PercentDecode(userinfo.substr(0, colon)));
  if (colon != std::string_view::npos) {
    out += ":" + PercentEncodeAllButUnreserved(PercentDecode(userinfo.substr(colon + 1)));
  }
  return out;
}

struct CurlUrlDeleter {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};

// True when curl's URL parser takes `proxy` as it is handed to the transport.
bool CurlTakesProxyUrl(const std::string& proxy) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  return u && curl_url_set(u.get(), CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}

}  // namespace

std::optional<ProxyRoute> EnvironmentProxyRoute(std::string_view scheme, const EnvLookup& env) {
  const bool cgi = env("REQUEST_METHOD") != nullptr;
  const bool upper_http = !cgi && IsSet(env, "HTTP_PROXY");
  const bool any = upper_http || IsSet(env, "http_proxy") || IsSet(env, "https_proxy") ||
                   IsSet(env, "HTTPS_PROXY") || IsSet(env, "all_proxy") || IsSet(env, "ALL_PROXY");
  if (!any) return std::nullopt;
  // The transport reads only the lower-case http_proxy for http URLs.
  if (scheme == "http" && upper_http && !IsSet(env, "http_proxy")) {
    return ProxyRoute{ProxyRoute::Kind::kProxy, env("HTTP_PROXY")};
  }
  return ProxyRoute{ProxyRoute::Kind::kEnvironment, ""};
}

std::optional<std::string> TransportProxyUrl(std::string_view uri) {
  const size_t sep = uri.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string scheme = AsciiLower(uri.substr(0, sep));
  auto known = std::find_if(std::begin(kProxySchemes), std::end(kProxySchemes),
                            [&](const ProxyScheme& s) { return s.name == scheme; });
  if (known == std::end(kProxySchemes)) return std::nullopt;

  std::string_view authority = uri.substr(sep + 3);
  if (!authority.empty() && authority.back() == '/') authority.remove_suffix(1);
  std::string_view userinfo;
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  if (authority.empty() || !IsVisibleAscii(authority) || !IsVisibleOrBeyondAscii(userinfo)) return std::nullopt;
  if (authority.find_first_of("/?#\\") != std::string_view::npos) return std::nullopt;
  if (userinfo.find_first_of("/?#\\") != std::string_view::npos) return std::nullopt;

  // host, host:port, [v6] or [v6]:port
  std::string_view host = authority;
  std::optional<std::string_view> port_text;
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  uint16_t port = known->default_port;
  if (port_text) {  // "host:" with nothing after the colon fails here too
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text->data(), port_text->data() + port_text->size(), value);
    if (ec != std::errc() || end != port_text->data() + port_text->size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    port = static_cast<uint16_t>(value);
  }
  // The host as the URL Standard reads it: a domain, IPv4 or IPv6 address.
  std::optional<Url> parsed = ParseUrl("http://" + std::string(host) + "/");
  if (!parsed || parsed->host_kind == HostKind::kNone || parsed->host_kind == HostKind::kEmpty ||
      !parsed->username.empty() || parsed->port || parsed->path != "/") {
    return std::nullopt;
  }
  std::string out(known->transport_name);
  out += "://";
  if (!userinfo.empty()) out += TransportUserinfo(userinfo) + "@";
  out += parsed->host + ":" + std::to_string(port);
  if (!CurlTakesProxyUrl(out)) return std::nullopt;
  return out;
}

ProxyRoute DesktopProxyRoute(const std::vector<std::string>& answer) {
  for (const std::string& entry : answer) {
    if (EqualsIgnoringAsciiCase(entry, "direct://")) return ProxyRoute{ProxyRoute::Kind::kDirect, ""};
    if (std::optional<std::string> proxy = TransportProxyUrl(entry)) {
      return ProxyRoute{ProxyRoute::Kind::kProxy, std::move(*proxy)};
    }
  }
  return ProxyRoute{ProxyRoute::Kind::kDirect, ""};
}

struct CachedProxyResolver::State {
  struct Waiter {
    std::chrono::steady_clock::time_point deadline;
    Done done;
  };
  // One look-up under way and the requests that wait for it.
  struct Flight {
    uint64_t id = 0;
    std::vector<Waiter> waiters;
    std::function<void()> cancel;  // set once the look-up has started
  };
  struct Entry {
    std::vector<std::string> answer;
    std::chrono::steady_clock::time_point until;
  };

  State(std::shared_ptr<ProxyResolver> i, std::chrono::milliseconds t, Clock c)
      : inner(std::move(i)), ttl(t), clock(std::move(c)) {}

  const std::shared_ptr<ProxyResolver> inner;
  const std::chrono::milliseconds ttl;
  const Clock clock;
  std::mutex mu;
  std::condition_variable changed;  // a new wait, or stopping
  bool stopping = false;            // guarded by mu
  bool timer_started = false;       // guarded by mu
  uint64_t next_id = 0;             // guarded by mu
  std::unordered_map<std::string, Flight> flights;  // guarded by mu
  std::unordered_map<std::string, Entry> entries;   // guarded by mu

  // The look-up `id` for `url` answered: every request that waits for it
  // gets the answer, which is kept.
  void Answered(const std::string& url, uint64_t id, std::vector<std::string> answer) {
    constexpr size_t kMaxEntries = 256;
    std::vector<Waiter> waiters;
    {
      std::lock_guard<std::mutex> l(mu);
      auto it = flights.find(url);
      if (it == flights.end() || it->second.id != id) return;  // nobody waits any more
      waiters = std::move(it->second.waiters);
      flights.erase(it);
      if (entries.size() >= kMaxEntries) entries.clear();
      entries[url] = Entry{answer, clock() + ttl};
    }
    for (Waiter& w : waiters) w.done(answer);
  }

  // Ends the waits whose deadline has passed, as they pass, and cancels the
  // look-ups that nobody waits for any more. Runs until `stopping`.
  void EndExpiredWaits() {
    std::unique_lock<std::mutex> l(mu);
    while (!stopping) {
      const auto now = std::chrono::steady_clock::now();
      auto next = std::chrono::steady_clock::time_point::max();
      std::vector<Done> expired;
      std::vector<std::function<void()>> cancels;
      for (auto it = flights.begin(); it != flights.end();) {
        std::vector<Waiter>& waiters = it->second.waiters;
        for (auto w = waiters.begin(); w != waiters.end();) {
          if (w->deadline <= now) {
            expired.push_back(std::move(w->done));
            w = waiters.erase(w);
          } else {
            next = std::min(next, w->deadline);
            ++w;
          }
        }
        if (waiters.empty()) {
          if (it->second.cancel) cancels.push_back(std::move(it->second.cancel));
          it = flights.erase(it);
        } else {
          ++it;
        }
      }
      if (!expired.empty()) {
        l.unlock();
        for (auto& cancel : cancels) cancel();
        for (Done& done : expired) done(std::nullopt);
        l.lock();
        continue;
      }
      if (next == std::chrono::steady_clock::time_point::max()) {
        changed.wait(l);
      } else {
        changed.wait_until(l, next);
      }
    }
  }
};

CachedProxyResolver::CachedProxyResolver(std::shared_ptr<ProxyResolver> inner, std::chrono::milliseconds ttl,
                                         Clock clock)
    : state_(std::make_shared<State>(std::move(inner), ttl, std::move(clock))) {}

CachedProxyResolver::~CachedProxyResolver() {
  std::unordered_map<std::string, State::Flight> flights;
  {
    std::lock_guard<std::mutex> l(state_->mu);
    state_->stopping = true;
    state_->changed.notify_all();
    flights.swap(state_->flights);
  }
  // Requests still waiting end as if their time had run out.
  for (auto& [url, flight] : flights) {
    if (flight.cancel) flight.cancel();
    for (State::Waiter& w : flight.waiters) w.done(std::nullopt);
  }
}

void CachedProxyResolver::Lookup(const std::string& url, std::chrono::steady_clock::time_point deadline, Done done) {
  State& s = *state_;
  uint64_t id;
  {
    std::unique_lock<std::mutex> l(s.mu);
    auto kept = s.entries.find(url);
    if (kept != s.entries.end() && s.clock() < kept->second.until) {
      std::vector<std::string> answer = kept->second.answer;
      l.unlock();
      return done(std::move(answer));
    }
    if (!s.timer_started) {
      // The thread holds the state, not this object: it ends on its own once
      // told to stop, whichever thread lets go of this object last.
      std::thread([state = state_] { state->EndExpiredWaits(); }).detach();
      s.timer_started = true;
    }
    auto [flight, fresh] = s.flights.try_emplace(url);
    flight->second.waiters.push_back({deadline, std::move(done)});
    s.changed.notify_all();
    if (!fresh) return;  // the look-up under way answers this request too
    id = flight->second.id = ++s.next_id;
  }
  // Started outside the lock: the resolver may answer at once.
  std::weak_ptr<State> weak = state_;
  std::function<void()> cancel = s.inner->Lookup(url, [weak, url, id](std::vector<std::string> answer) {
    if (std::shared_ptr<State> state = weak.lock()) state->Answered(url, id, std::move(answer));
  });
  {
    std::lock_guard<std::mutex> l(s.mu);
    auto it = s.flights.find(url);
    if (it != s.flights.end() && it->second.id == id) {
      it->second.cancel = std::move(cancel);
      return;
    }
  }
  cancel();  // answered already, or nobody waits for it any more
}

bool DesktopKeepsGnomeProxySettings(std::string_view current_desktop) {
  static constexpr std::string_view kDesktops[] = {"GNOME", "GNOME-Classic", "GNOME-Flashback", "Budgie",
                                                   "X-Cinnamon", "Cinnamon", "MATE", "Pantheon", "Unity"};
  while (!current_desktop.empty()) {
    const size_t colon = current_desktop.find(':');
    const std::string_view name = current_desktop.substr(0, colon);
    for (std::string_view known : kDesktops) {
      if (EqualsIgnoringAsciiCase(name, known)) return true;
    }
    if (colon == std::string_view::npos) break;
    current_desktop.remove_prefix(colon + 1);
  }
  return false;
}

std::string ProxyLookupUrl(const Url& url) {
  std::string out = url.scheme + "://" + url.host;
  if (url.port) out += ":" + std::to_string(*url.port);
  // The path and query of an https address travel encrypted: a script,
  // which may come from the network, is given no more than a proxy sees.
  if (url.scheme == "https") return out + "/";
  out += url.path;
  if (url.query) out += "?" + *url.query;
  return out;
}

}  // namespace vendoria::http
