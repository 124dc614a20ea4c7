// Which proxy carries a request: the proxy environment variables first, the
// desktop's own proxy settings when none of them is set. The decisions are
// pure functions; the desktop's settings are read through ProxyResolver.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
// ("http://host:port", "socks://host:port", ...). A look-up may take its
// time (an automatic configuration script is fetched and run), so it is
// started here and answered later.
class ProxyResolver {
 public:
  using Done = std::function<void(std::vector<std::string>)>;
  virtual ~ProxyResolver() = default;

  // Starts asking about `url` and returns at once. `done` runs exactly once,
  // on a thread of the resolver's own, with the answer: empty when the
  // settings could not be read or the look-up was cancelled. The returned
  // function cancels the look-up; it may be called from any thread, at any
  // time, more than once.
  virtual std::function<void()> Lookup(const std::string& url, Done done) = 0;
};

// The look-ups of one client: each bounded by a deadline of its own, the
// requests for one URL sharing one look-up while it runs, and the answers
// kept for `ttl` per URL, so that a burst of requests to one address asks
// the desktop once. At most 256 URLs are kept. Expired waits are ended by a
// thread of this object's own; nothing here waits on a thread it shares.
class CachedProxyResolver {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The answer, or nullopt when the deadline passed first.
  using Done = std::function<void(std::optional<std::vector<std::string>>)>;

  CachedProxyResolver(std::shared_ptr<ProxyResolver> inner, std::chrono::milliseconds ttl,
                      Clock clock = std::chrono::steady_clock::now);
  ~CachedProxyResolver();
  CachedProxyResolver(const CachedProxyResolver&) = delete;
  CachedProxyResolver& operator=(const CachedProxyResolver&) = delete;

  // Returns at once. `done` runs exactly once: on the calling thread when a
  // fresh answer is kept; otherwise with the look-up's answer, on the
  // resolver's thread, or with nullopt once `deadline` (of the steady clock)
  // has passed, on this object's thread. A look-up that no request waits
  // for any more is cancelled.
  void Lookup(const std::string& url, std::chrono::steady_clock::time_point deadline, Done done);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The resolver of the session's desktop, through GIO (proxy_resolver_linux.cc):
// GIO's default, except on a desktop that keeps its proxy settings in
// org.gnome.system.proxy without calling itself GNOME, where GIO would not
// read them; there the resolver that reads them is made directly. Nothing is
// loaded or read before the first look-up, which starts the one thread that
// the process's look-ups run on (with a main context of its own, where the
// resolver also follows changes of the settings). Answers are kept for a
// second.
std::shared_ptr<CachedProxyResolver> MakeDesktopProxyResolver();

// True when XDG_CURRENT_DESKTOP (a colon-separated list) names a desktop
// whose own proxy settings are org.gnome.system.proxy: GNOME and the
// desktops built on its settings (Budgie, Cinnamon, MATE, Pantheon, Unity).
bool DesktopKeepsGnomeProxySettings(std::string_view current_desktop);

// Reads one environment variable; nullptr when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// The route the proxy environment variables give for a URL of `scheme`, or
// nullopt when none of them is set (then the desktop decides). A variable
// set to the empty text counts as unset, as curl reads it. Any of
// http_proxy, HTTP_PROXY, https_proxy, HTTPS_PROXY, all_proxy and ALL_PROXY
// with a non-empty value makes the environment the configuration in force,
// whichever scheme it names; HTTP_PROXY is not trusted under CGI
// (REQUEST_METHOD set), where a request field could have set it. The
// transport reads them itself, except HTTP_PROXY, which it ignores: for an
// http URL without a (non-empty) http_proxy it is handed over as an
// explicit proxy, ahead of all_proxy as the scheme's own variable is.
std::optional<ProxyRoute> EnvironmentProxyRoute(std::string_view scheme, const EnvLookup& env);

// One proxy URL of the resolver's answer written as the transport takes it,
// with an explicit port (the scheme's: http 80, https 443, socks 1080) and
// the user and password percent-encoded (GIO writes them encoded, except
// for bytes outside ASCII), or nullopt when the transport cannot use it: a
// scheme other than http, https, socks, socks4, socks4a, socks5 and
// socks5h, a path, query or fragment, a host that does not parse, or a URL
// that curl's own parser refuses. SOCKS 5 is written "socks5h": GIO's
// SOCKS 5 hands the name to the proxy, as curl does only under that name;
// "socks" (any version) is SOCKS 5, the version GIO tries first.
std::optional<std::string> TransportProxyUrl(std::string_view uri);

// The route of the resolver's answer: its first entry that is "direct://"
// or a usable proxy URL; entries that cannot be used are passed over. An
// answer with nothing usable (or an empty one: the settings could not be
// read) goes direct, as the system does with an unusable proxy setting.
ProxyRoute DesktopProxyRoute(const std::vector<std::string>& answer);

// What the desktop resolver is asked about a request to `url`, since an
// automatic configuration script, code fetched from the network, sees it:
// for https, as browsers give it, only the scheme, host and port
// ("https://host:port/", the port written when it is not the default);
// for http, the URL without its credentials and fragment.
std::string ProxyLookupUrl(const Url& url);

}  // namespace vendoria::http
