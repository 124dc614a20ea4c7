// Which proxy carries a request: the proxy environment variables first, the
// desktop's own proxy settings when none of them is set. The decisions are
// pure functions; the desktop's settings are read through ProxyResolver.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/http/url.h"

namespace vendoria::http {

// How the transport is told where one request goes.
struct ProxyRoute {
  enum class Kind {
    kEnvironment,  // the transport reads the proxy variables itself
    kDirect,       // no proxy
    kProxy,        // through `proxy`
  };
  Kind kind = Kind::kEnvironment;
  std::string proxy;  // "scheme://[user[:password]@]host:port", for kProxy

  bool operator==(const ProxyRoute&) const = default;
};

// The desktop's proxy settings for one URL: the answer of the desktop's
// resolver, in its order of preference, each "direct://" or a proxy URL
// ("http://host:port", "socks://host:port", ...). Empty when the settings
// could not be read. Safe to call from any thread; may block (an automatic
// configuration script is fetched and run).
class ProxyResolver {
 public:
  virtual ~ProxyResolver() = default;
  virtual std::vector<std::string> Lookup(const std::string& url) = 0;
};

// Keeps the answers of `inner` for each URL for `ttl`, so that a burst of
// requests to one address asks the desktop once (a look-up may run an
// automatic configuration script). At most 256 URLs are kept.
class CachedProxyResolver final : public ProxyResolver {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  CachedProxyResolver(std::shared_ptr<ProxyResolver> inner, std::chrono::milliseconds ttl,
                      Clock clock = std::chrono::steady_clock::now);
  std::vector<std::string> Lookup(const std::string& url) override;

 private:
  struct Entry {
    std::vector<std::string> answer;
    std::chrono::steady_clock::time_point until;
  };
  const std::shared_ptr<ProxyResolver> inner_;
  const std::chrono::milliseconds ttl_;
  const Clock clock_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mu_
};

// The resolver of the session's desktop, through GIO (proxy_resolver_linux.cc):
// GIO's default, except on a desktop that keeps its proxy settings in
// org.gnome.system.proxy without calling itself GNOME, where GIO would not
// read them; there the resolver that reads them is made directly. Nothing is
// loaded or read before the first look-up. Answers are kept for a second.
std::shared_ptr<ProxyResolver> MakeDesktopProxyResolver();

// True when XDG_CURRENT_DESKTOP (a colon-separated list) names a desktop
// whose own proxy settings are org.gnome.system.proxy: GNOME and the
// desktops built on its settings (Budgie, Cinnamon, MATE, Pantheon, Unity).
bool DesktopKeepsGnomeProxySettings(std::string_view current_desktop);

// Reads one environment variable; nullptr when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// The route the proxy environment variables give for a URL of `scheme`, or
// nullopt when none of them is set (then the desktop decides). Any of
// http_proxy, HTTP_PROXY, https_proxy, HTTPS_PROXY, all_proxy and ALL_PROXY
// with a non-empty value makes the environment the configuration in force,
// whichever scheme it names; HTTP_PROXY is not trusted under CGI
// (REQUEST_METHOD set), where a request field could have set it. The
// transport reads them itself, except HTTP_PROXY, which it ignores and which
// is handed over as an explicit proxy for http URLs.
std::optional<ProxyRoute> EnvironmentProxyRoute(std::string_view scheme, const EnvLookup& env);

// One proxy URL of the resolver's answer written as the transport takes it,
// with an explicit port (the scheme's: http 80, https 443, socks 1080), or
// nullopt when the transport cannot use it: a scheme other than http, https,
// socks, socks4, socks4a, socks5 and socks5h, a path, query or fragment, or
// a host that does not parse. SOCKS 5 is written "socks5h": GIO's SOCKS 5
// hands the name to the proxy, as curl does only under that name; "socks"
// (any version) is SOCKS 5, the version GIO tries first.
std::optional<std::string> TransportProxyUrl(std::string_view uri);

// The route of the resolver's answer: its first entry that is "direct://"
// or a usable proxy URL; entries that cannot be used are passed over. An
// answer with nothing usable (or an empty one: the settings could not be
// read) goes direct, as the system does with an unusable proxy setting.
ProxyRoute DesktopProxyRoute(const std::vector<std::string>& answer);

// What the desktop resolver is asked about a request to `url`: the URL
// without its credentials (and without the fragment, which is never sent),
// since an automatic configuration script, code fetched from the network,
// sees it.
std::string ProxyLookupUrl(const Url& url);

// The desktop resolver's route for `url`; direct without a resolver.
ProxyRoute DesktopRouteFor(const Url& url, ProxyResolver* resolver);

// The route of a request to `url`: the environment's when it has one,
// otherwise DesktopRouteFor.
ProxyRoute ChooseProxyRoute(const Url& url, const EnvLookup& env, ProxyResolver* resolver);

}  // namespace vendoria::http
