// The program's one HTTP client: a shared connection pool that carries every
// `http_fetch` exchange. Requests wait on the network on the client's own
// thread, and for the desktop's proxy settings on the threads of the proxy
// look-ups; the completion callback runs on one of these (or, for a request
// that cannot be built, on the caller's) and must not block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/common/status.h"
#include "shell/http/proxy.h"
#include "shell/http/url.h"

namespace vendoria::http {

struct ClientOptions {
  std::string user_agent;     // sent when a request sets none
  std::string extra_ca_file;  // an additional trusted authority (PEM), or empty
  // The desktop's proxy settings (MakeDesktopProxyResolver), asked for each
  // request URL when no proxy environment variable is set; none: such
  // requests go direct.
  std::shared_ptr<CachedProxyResolver> proxy_resolver;
};

// One request, already checked: method token, URL allowed by the scheme rule,
// header fields that are tokens and valid values.
struct ClientRequest {
  std::string method;
  Url url;
  uint32_t timeout_ms = 15000;  // bounds the whole exchange
  // The page gave the time-out: a proxy look-up that outlasts it ends the
  // exchange as a time-out; otherwise (15 s, the connect limit) as a
  // connection that did not come up.
  bool timeout_given = false;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, sent in this order
  std::optional<std::string> body;
};

// A response header field as received: the name as the server wrote it and
// the value's bytes without surrounding white space.
struct RawHeader {
  std::string name;
  std::string value;
};

struct ClientResponse {
  int status = 0;
  std::vector<RawHeader> headers;  // of the final response, in arrival order
  std::string body;                // transfer framing removed, nothing decoded
};

// Why an exchange failed. `description` is one line: the kind of failure
// ("error sending request", ...) and, where known, " for url (URL)".
struct ClientFailure {
  bool timeout = false;  // the request's or the connect time-out ran out
  bool connect = false;  // the connection (or TLS, or proxy) never came up
  std::string description;
};

struct Exchange {
  std::optional<ClientFailure> failure;  // set when the exchange failed
  ClientResponse response;               // meaningful only without failure
};

class Client {
 public:
  using Done = std::function<void(Exchange)>;
  virtual ~Client() = default;

  // Starts the exchange and returns at once, without waiting for the
  // desktop's proxy settings either; `done` is called exactly once.
  virtual void Send(ClientRequest request, Done done) = 0;
};

// The libcurl client: HTTP/2 by ALPN, 15 s connect time-out, no cookies, no
// decompression, the system's CAs plus `extra_ca_file`, the proxy variables
// or else the desktop's proxy settings, asked within the exchange's time-out
// (a look-up that runs out fails the exchange, never sending it direct). A
// proxy that refuses the tunnel counts as a connection that did not come up.
// Redirects (301, 302, 303, 307, 308; at most 10) are followed by the client
// itself: each Location is read by our URL parser, held to the https rule,
// and connected to at exactly the host and port that were checked. At most
// 256 connections are open (64 per host); further requests wait for one.
Result<std::shared_ptr<Client>> MakeCurlClient(const ClientOptions& options);

}  // namespace vendoria::http
