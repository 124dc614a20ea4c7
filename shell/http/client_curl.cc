// The HTTP client on libcurl: one multi handle (one connection pool, HTTP/2
// multiplexing) driven by a thread of its own.
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "shell/common/out_of_memory.h"
#include "shell/common/text.h"
#include "shell/http/client.h"
#include "shell/http/proxy.h"
#include "shell/http/redirect.h"
#include "shell/http/request.h"

namespace vendoria::http {

namespace {

constexpr long kConnectTimeoutMs = 15000;
constexpr long kMaxTotalConnections = 256;
constexpr long kMaxHostConnections = 64;
// Never reserve more than this up front for a body whose length the
// server announces; a larger body still grows as it arrives.
constexpr curl_off_t kMaxReserve = curl_off_t{1} << 30;
constexpr long kIdleSeconds = 90;
constexpr long kKeepAliveSeconds = 15;
constexpr int kKeepAliveProbes = 3;
constexpr std::chrono::microseconds kSpin{100};

struct UrlHandleDeleter {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// One exchange in flight, over all its redirect hops. Owned by the client
// thread once queued.
struct Transfer {
  CURL* easy = nullptr;
  ClientRequest request;              // the current hop; POSTFIELDS points into its body
  std::chrono::steady_clock::time_point deadline;  // of the whole exchange
  int redirects = 0;                  // hops followed so far
  UrlHandle url;                      // the current hop's URL as curl holds it
  curl_slist* header_list = nullptr;
  curl_slist* connect_to = nullptr;
  std::vector<RawHeader> fields;      // the current response's header block
  std::string response_body;
  bool head_done = false;             // the final response head has arrived
  std::string redirect_failure;       // why a redirect could not be followed
  Client::Done done;

  // Frees what one hop's options point to.
  void ClearHop() {
    curl_slist_free_all(header_list);
    curl_slist_free_all(connect_to);
    header_list = connect_to = nullptr;
    url.reset();
    fields.clear();
    response_body.clear();
    response_body.shrink_to_fit();
    head_done = false;
  }

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    ClearHop();
  }
};

// A HEAD with a body: curl would wait for the body that the answer's fields
// announce, so the exchange ends at the answer's head.
bool EndsAtHead(const ClientRequest& r) { return r.method == "HEAD" && r.body.has_value(); }

// Runs a callback of curl's, through which nothing may be thrown: a field
// or a body that cannot be held fails the exchange as curl's write error
// (no byte taken).
template <typename Callback>
size_t Taking(Callback callback) {
  size_t taken = 0;
  return RunsWithinMemory([&] { taken = callback(); }) ? taken : 0;
}

size_t ReadHeaderLine(char* data, size_t len, Transfer* t) {
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {  // a new response: interim or final
    t->fields.clear();
    t->response_body.clear();
    t->head_done = false;
    return len;
  }
  if (t->head_done) return len;  // trailers belong to no header list
  if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return len;  // another head follows
    curl_off_t length = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->head_done = true;
    if (EndsAtHead(t->request)) return 0;
    if (length > 0) {
      // Room for the announced body is only a head start: without it the
      // body grows as it comes, and fails only if it cannot be held.
      RunsWithinMemory([&] { t->response_body.reserve(static_cast<size_t>(std::min(length, kMaxReserve))); });
    }
    return len;
  }
  if (line.front() == ' ' || line.front() == '\t') return len;  // obsolete line folding
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  t->fields.push_back({std::string(line.substr(0, colon)), std::string(TrimOws(line.substr(colon + 1)))});
  return len;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  return Taking([&] { return ReadHeaderLine(data, size * count, static_cast<Transfer*>(user)); });
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return Taking([&] {
    t->response_body.append(data, size * count);
    return size * count;
  });
}

int OnSocket(void*, curl_socket_t fd, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    int probes = kKeepAliveProbes;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof(probes));
  }
  return CURL_SOCKOPT_OK;
}

bool IsConnectFailure(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_PROXY:
      return true;
    default:
      return false;
  }
}

// True when a proxy answered the tunnel request with anything but 2xx: the
// connection to the server never came up.
bool TunnelRefused(const Transfer& t) {
  long code = 0;
  curl_easy_getinfo(t.easy, CURLINFO_HTTP_CONNECTCODE, &code);
  return code != 0 && (code < 200 || code > 299);
}

ClientFailure Classify(CURLcode rc, const Transfer& t) {
  ClientFailure f;
  const std::string at = " for url (" + t.request.url.href + ")";
  if (!t.redirect_failure.empty()) {
    f.description = t.redirect_failure;
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    f.timeout = true;
    f.description = "operation timed out" + at;
  } else if (IsConnectFailure(rc) || TunnelRefused(t)) {
    f.connect = true;
    f.description = "error sending request" + at;
  } else if (t.head_done) {
    f.description = "request or response body error" + at;
  } else {
    f.description = "error sending request" + at;
  }
  return f;
}

void SetMethodAndBody(CURL* easy, const std::string& method, const std::optional<std::string>& body) {
  if (body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
  }
  if (method == "GET" && !body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    // curl sends no body with its own HEAD; with a body the request is
    // written as a custom one, and the transfer ends with the answer's head
    // (OnHeader), since a HEAD answer has no body whatever its fields say.
    if (body) {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "HEAD");
    } else {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    }
  } else if (method == "POST") {
    if (!body) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    }
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

bool HasHeader(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (EqualsIgnoringAsciiCase(h.first, name)) return true;
  }
  return false;
}

// `url` as curl reads it, provided that it names the same scheme, host and
// port as our own reading; null otherwise (or when curl refuses it).
UrlHandle CurlUrlFor(const Url& url) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.href.c_str(), 0) != CURLUE_OK) return nullptr;
  auto part = [&](CURLUPart which, unsigned flags) -> std::string {
    char* out = nullptr;
    if (curl_url_get(u.get(), which, &out, flags) != CURLUE_OK || !out) return "";
    std::string text(out);
    curl_free(out);
    return text;
  };
  if (part(CURLUPART_SCHEME, 0) != url.scheme) return nullptr;
  const std::string host = part(CURLUPART_HOST, 0);
  bool same_host;
  if (url.host_kind == HostKind::kIPv6) {
    auto address = host.size() > 2 && host.front() == '[' && host.back() == ']'
                       ? ParseIPv6(std::string_view(host).substr(1, host.size() - 2))
                       : std::nullopt;
    same_host = address && *address == url.ipv6;
  } else {
    same_host = EqualsIgnoringAsciiCase(host, url.host);
  }
  if (!same_host) return nullptr;
  const std::optional<uint16_t> default_port = DefaultPort(url.scheme);
  if (!default_port) return nullptr;
  if (part(CURLUPART_PORT, CURLU_DEFAULT_PORT) != std::to_string(url.port.value_or(*default_port))) return nullptr;
  return u;
}

const char* ReadEnv(const char* name) { return std::getenv(name); }

class CurlClient final : public Client, public std::enable_shared_from_this<CurlClient> {
 public:
  // Takes over `multi`.
  CurlClient(CURLM* multi, std::string user_agent, std::string extra_ca,
             std::shared_ptr<CachedProxyResolver> resolver)
      : user_agent_(std::move(user_agent)),
        extra_ca_(std::move(extra_ca)),
        resolver_(std::move(resolver)),
        multi_(multi) {
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    // Beyond these, requests wait for a free connection instead of taking
    // descriptors that the rest of the program needs.
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, kMaxTotalConnections);
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxHostConnections);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxTotalConnections);
    thread_ = std::thread([this] { Loop(); });
  }

  ~CurlClient() override {
    {
      std::lock_guard<std::mutex> l(mu_);
      stopping_ = true;
      pending_.store(true, std::memory_order_release);  // ends a spin at once
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    for (auto& [easy, t] : active_) {
      curl_multi_remove_handle(multi_, easy);
      Fail(std::move(t));
    }
    for (auto& t : queued_) Fail(std::move(t));
    curl_multi_cleanup(multi_);
  }

  void Send(ClientRequest request, Done done) override {
    auto t = std::make_unique<Transfer>();
    t->done = std::move(done);
    t->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.timeout_ms);
    t->request = std::move(request);
    t->easy = curl_easy_init();
    if (!t->easy) {
      Exchange ex;
      ex.failure = ClientFailure{false, false, "builder error"};
      return Complete(std::move(t), std::move(ex));
    }
    Route(std::move(t));
  }

 private:
  // Hands a configured transfer to the client thread.
  void Enqueue(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard<std::mutex> l(mu_);
      queued_.push_back(std::move(t));
      pending_.store(true, std::memory_order_release);
    }
    curl_multi_wakeup(multi_);
  }

  // Chooses the proxy of the transfer's current hop, then sets the hop up
  // and queues it. The desktop's resolver answers later, on a thread of its
  // own, by the exchange's deadline at the latest: nothing waits for it
  // here, neither the caller's thread nor the client thread, which carries
  // every other exchange.
  void Route(std::unique_ptr<Transfer> t) {
    std::optional<ProxyRoute> route = EnvironmentProxyRoute(t->request.url.scheme, ReadEnv);
    if (!route && !resolver_) route = ProxyRoute{ProxyRoute::Kind::kDirect, ""};
    if (route) return ConfigureHop(std::move(t), *route);
    const std::string lookup_url = ProxyLookupUrl(t->request.url);
    const std::chrono::steady_clock::time_point deadline = t->deadline;
    auto held = std::make_shared<std::unique_ptr<Transfer>>(std::move(t));
    std::weak_ptr<CurlClient> weak = weak_from_this();
    const std::thread::id client_thread = thread_.get_id();
    resolver_->Lookup(lookup_url, deadline, [this, weak, held, client_thread](
                                                std::optional<std::vector<std::string>> answer) {
      std::unique_ptr<Transfer> t = std::move(*held);
      if (!answer) {
        Exchange ex = LookupRanOut(*t);
        return Complete(std::move(t), std::move(ex));
      }
      // On the client thread (a kept answer, for a redirect's next hop) the
      // client is alive: its thread runs. Elsewhere it may be going away;
      // were the client thread to hold the last reference, the client would
      // end on its own thread, so none is taken there.
      if (std::this_thread::get_id() == client_thread) return ConfigureHop(std::move(t), DesktopProxyRoute(*answer));
      std::shared_ptr<CurlClient> self = weak.lock();
      if (!self) return Fail(std::move(t));
      self->ConfigureHop(std::move(t), DesktopProxyRoute(*answer));
    });
  }

  // The failure of an exchange whose proxy look-up outlasted its deadline.
  // It never goes direct: the settings asked for a proxy. The page's own
  // time-out ran out, or else the default one, which is the connect limit.
  static Exchange LookupRanOut(const Transfer& t) {
    Exchange ex;
    const std::string at = " for url (" + t.request.url.href + ")";
    ex.failure = t.request.timeout_given ? ClientFailure{true, false, "operation timed out" + at}
                                         : ClientFailure{false, true, "error sending request" + at};
    return ex;
  }

  void ConfigureHop(std::unique_ptr<Transfer> t, const ProxyRoute& route) {
    if (!Configure(t.get(), route)) {
      Exchange ex;
      ex.failure = t->redirects == 0
                       ? ClientFailure{false, false, "builder error"}
                       : ClientFailure{false, false, "error following redirect for url (" + t->request.url.href + ")"};
      return Complete(std::move(t), std::move(ex));
    }
    Enqueue(std::move(t));
  }

  // Sets the easy handle up for the transfer's current hop, through `route`.
  // False when curl would not connect where our own reading of the URL says.
  bool Configure(Transfer* t, const ProxyRoute& route) {
    const ClientRequest& r = t->request;
    CURL* e = t->easy;
    t->url = CurlUrlFor(r.url);
    if (!t->url) return false;
    const std::string port = std::to_string(r.url.port.value_or(DefaultPort(r.url.scheme).value_or(0)));
    // Whatever curl makes of the URL, the connection goes to the host and
    // port that were checked.
    t->connect_to = curl_slist_append(nullptr, ("::" + r.url.host + ":" + port).c_str());
    if (!t->connect_to) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t->deadline - std::chrono::steady_clock::now());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t);
    curl_easy_setopt(e, CURLOPT_CURLU, t->url.get());
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, t->connect_to);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed here, hop by hop
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
    curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    // Over TLS, wait for a connection that may multiplex (HTTP/2) rather
    // than opening one per request; plain HTTP never multiplexes here.
    if (r.url.scheme == "https") curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, OnSocket);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleSeconds);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
    if (!extra_ca_.empty()) {
      curl_blob blob{const_cast<char*>(extra_ca_.data()), extra_ca_.size(), CURL_BLOB_COPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    // An explicit proxy, or "" for none; the environment's is curl's own
    // reading. NO_PROXY applies to all of them.
    if (route.kind != ProxyRoute::Kind::kEnvironment) curl_easy_setopt(e, CURLOPT_PROXY, route.proxy.c_str());
    SetMethodAndBody(e, r.method, r.body);

    for (const auto& [name, raw_value] : r.headers) {
      // "name;" is curl's form for a field with an empty value; "name:"
      // followed by nothing but blanks would remove the field instead, and
      // with it any field of that name that curl writes itself.
      std::string_view value = TrimOws(raw_value);
      std::string line = value.empty() ? name + ";" : name + ": " + std::string(value);
      t->header_list = curl_slist_append(t->header_list, line.c_str());
    }
    // The body goes out as it is: no Content-Type of the client's own, no
    // Expect handshake.
    if (r.body || r.method == "POST") {
      if (!HasHeader(r.headers, "content-type")) t->header_list = curl_slist_append(t->header_list, "Content-Type:");
      if (!HasHeader(r.headers, "expect")) t->header_list = curl_slist_append(t->header_list, "Expect:");
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
    return true;
  }

  void Loop() {
    while (true) {
      std::deque<std::unique_ptr<Transfer>> incoming;
      {
        std::lock_guard<std::mutex> l(mu_);
        if (stopping_) return;
        incoming.swap(queued_);
        pending_.store(false, std::memory_order_relaxed);
      }
      for (auto& t : incoming) Start(std::move(t));
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode rc = msg->data.result;
        curl_multi_remove_handle(multi_, easy);
        auto it = active_.find(easy);
        if (it == active_.end()) continue;
        std::unique_ptr<Transfer> t = std::move(it->second);
        active_.erase(it);
        Finish(std::move(t), rc);
      }
      if (!SpinForEvents()) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  void Start(std::unique_ptr<Transfer> t) {
    CURL* easy = t->easy;
    active_[easy] = std::move(t);
    curl_multi_add_handle(multi_, easy);
  }

  // Checks the sockets and the queue without sleeping for a short while
  // after any work: answers from a nearby server and the next request of a
  // burst usually come within it, and waking a sleeping thread costs more
  // than that on a virtual machine. True when something is ready.
  bool SpinForEvents() {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    do {
      int ready = 0;
      curl_multi_poll(multi_, nullptr, 0, 0, &ready);
      if (ready > 0 || pending_.load(std::memory_order_acquire)) return true;
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  // A finished hop: the answer, a failure, or the next hop of a redirect.
  void Finish(std::unique_ptr<Transfer> t, CURLcode rc) {
    Exchange ex;
    // Only the header callback cuts an exchange short, and only at the head.
    if (rc == CURLE_WRITE_ERROR && t->head_done && EndsAtHead(t->request)) rc = CURLE_OK;
    if (rc != CURLE_OK) {
      ex.failure = Classify(rc, *t);
      return Complete(std::move(t), std::move(ex));
    }
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    std::optional<Url> target;
    if (IsFollowedRedirect(static_cast<int>(code))) target = RedirectTarget(t->request.url, t->fields);
    if (!target) {
      // Not a redirect, or nothing to follow: the answer as received.
      ex.response.status = static_cast<int>(code);
      ex.response.headers = std::move(t->fields);
      ex.response.body = std::move(t->response_body);
      return Complete(std::move(t), std::move(ex));
    }
    if (!IsAllowedTarget(*target)) {
      ex.failure = ClientFailure{false, false, "error following redirect for url (" + target->href + ")"};
      return Complete(std::move(t), std::move(ex));
    }
    if (t->redirects >= kMaxRedirects) {
      ex.failure = ClientFailure{false, false, "error following redirect for url (" + t->request.url.href + ")"};
      return Complete(std::move(t), std::move(ex));
    }
    if (std::chrono::steady_clock::now() >= t->deadline) {
      ex.failure = ClientFailure{true, false, "operation timed out for url (" + target->href + ")"};
      return Complete(std::move(t), std::move(ex));
    }
    ClientRequest next = NextHopRequest(t->request, static_cast<int>(code), std::move(*target));
    ++t->redirects;
    curl_easy_reset(t->easy);
    t->ClearHop();
    t->request = std::move(next);
    Route(std::move(t));
  }

  static void Fail(std::unique_ptr<Transfer> t) {
    Exchange ex;
    ex.failure = ClientFailure{false, false, "error sending request"};
    Complete(std::move(t), std::move(ex));
  }

  // Frees the transfer, then hands the exchange to its callback.
  static void Complete(std::unique_ptr<Transfer> t, Exchange ex) {
    Done done = std::move(t->done);
    t.reset();
    done(std::move(ex));
  }

  const std::string user_agent_;
  const std::string extra_ca_;  // PEM text of the additional authority
  const std::shared_ptr<CachedProxyResolver> resolver_;  // or null
  CURLM* multi_ = nullptr;
  std::mutex mu_;
  bool stopping_ = false;
  std::atomic<bool> pending_{false};  // queued_ holds something, or stopping_
  std::deque<std::unique_ptr<Transfer>> queued_;  // guarded by mu_
  std::map<CURL*, std::unique_ptr<Transfer>> active_;  // client thread only
  std::thread thread_;
};

}  // namespace

Result<std::shared_ptr<Client>> MakeCurlClient(const ClientOptions& options) {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return Result<std::shared_ptr<Client>>::Error(curl_easy_strerror(init));
  std::string extra_ca;
  if (!options.extra_ca_file.empty()) {
    std::ifstream in(options.extra_ca_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || text.str().empty()) {
      return Result<std::shared_ptr<Client>>::Error("cannot read the certificate file " + options.extra_ca_file);
    }
    extra_ca = text.str();
  }
  CURLM* multi = curl_multi_init();
  if (!multi) return Result<std::shared_ptr<Client>>::Error("cannot create the connection pool");
  return std::shared_ptr<Client>(
      std::make_shared<CurlClient>(multi, options.user_agent, std::move(extra_ca), options.proxy_resolver));
}

}  // namespace vendoria::http
