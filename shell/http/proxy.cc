#include "shell/http/proxy.h"

#include <algorithm>
#include <charconv>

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

}  // namespace

std::optional<ProxyRoute> EnvironmentProxyRoute(std::string_view scheme, const EnvLookup& env) {
  const bool cgi = env("REQUEST_METHOD") != nullptr;
  const bool upper_http = !cgi && IsSet(env, "HTTP_PROXY");
  const bool any = upper_http || IsSet(env, "http_proxy") || IsSet(env, "https_proxy") ||
                   IsSet(env, "HTTPS_PROXY") || IsSet(env, "all_proxy") || IsSet(env, "ALL_PROXY");
  if (!any) return std::nullopt;
  // The transport reads only the lower-case http_proxy for http URLs.
  if (scheme == "http" && upper_http && !env("http_proxy")) {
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
  if (authority.empty() || !IsVisibleAscii(authority)) return std::nullopt;
  if (authority.find_first_of("/?#\\") != std::string_view::npos) return std::nullopt;

  std::string_view userinfo;
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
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
  if (!userinfo.empty()) out += std::string(userinfo) + "@";
  out += parsed->host + ":" + std::to_string(port);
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

CachedProxyResolver::CachedProxyResolver(std::shared_ptr<ProxyResolver> inner, std::chrono::milliseconds ttl,
                                         Clock clock)
    : inner_(std::move(inner)), ttl_(ttl), clock_(std::move(clock)) {}

std::vector<std::string> CachedProxyResolver::Lookup(const std::string& url) {
  constexpr size_t kMaxEntries = 256;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = entries_.find(url);
    if (it != entries_.end() && clock_() < it->second.until) return it->second.answer;
  }
  // Asked outside the lock: one slow look-up holds up no other URL.
  std::vector<std::string> answer = inner_->Lookup(url);
  std::lock_guard<std::mutex> l(mu_);
  if (entries_.size() >= kMaxEntries) entries_.clear();
  entries_[url] = Entry{answer, clock_() + ttl_};
  return answer;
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
  out += url.path;
  if (url.query) out += "?" + *url.query;
  return out;
}

ProxyRoute DesktopRouteFor(const Url& url, ProxyResolver* resolver) {
  if (!resolver) return ProxyRoute{ProxyRoute::Kind::kDirect, ""};
  return DesktopProxyRoute(resolver->Lookup(ProxyLookupUrl(url)));
}

ProxyRoute ChooseProxyRoute(const Url& url, const EnvLookup& env, ProxyResolver* resolver) {
  if (std::optional<ProxyRoute> route = EnvironmentProxyRoute(url.scheme, env)) return *route;
  return DesktopRouteFor(url, resolver);
}

}  // namespace vendoria::http
