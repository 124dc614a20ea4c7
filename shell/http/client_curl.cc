// The HTTP client on libcurl: one multi handle (one connection pool, HTTP/2
// multiplexing) driven by a thread of its own.
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "shell/common/text.h"
#include "shell/http/client.h"
#include "shell/http/request.h"

namespace vendoria::http {

namespace {

constexpr long kConnectTimeoutMs = 15000;
constexpr long kMaxRedirects = 10;
constexpr long kIdleSeconds = 90;
constexpr long kKeepAliveSeconds = 15;
constexpr int kKeepAliveProbes = 3;
constexpr std::chrono::microseconds kSpin{100};

struct UrlHandleDeleter {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

struct CurlStringDeleter {
  void operator()(char* s) const noexcept { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// `location` resolved against `base`, or empty when either does not parse.
std::string ResolveLocation(const char* base, const std::string& location) {
  UrlHandle u(curl_url());
  if (!u || !base) return "";
  if (curl_url_set(u.get(), CURLUPART_URL, base, 0) != CURLUE_OK) return "";
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return "";
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return "";
  return CurlString(out).get();
}

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One exchange in flight. Owned by the client thread once queued.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string body;                   // the request body, kept alive for curl
  std::vector<RawHeader> fields;      // the current response's header block
  std::string response_body;
  bool head_done = false;             // the final response head has arrived
  std::string refused_redirect;       // a redirect target the https rule refused
  Client::Done done;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
  }
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * count;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {  // a new response: interim, redirect or final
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
    if (code >= 300 && code < 400 && code != 304) {
      for (const RawHeader& f : t->fields) {
        if (!EqualsIgnoringAsciiCase(f.name, "location")) continue;
        char* current = nullptr;
        curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &current);
        std::string target = ResolveLocation(current, f.value);
        std::optional<Url> parsed = target.empty() ? std::nullopt : ParseUrl(target);
        if (!parsed || !IsAllowedTarget(*parsed)) {
          // A target that cannot be checked is not followed either.
          t->refused_redirect = parsed ? parsed->href : Utf8Lossy(target.empty() ? f.value : target);
          return 0;  // stops the transfer before anything is resent
        }
        break;
      }
    }
    t->head_done = true;
    return len;
  }
  if (line.front() == ' ' || line.front() == '\t') return len;  // obsolete line folding
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  t->fields.push_back({std::string(line.substr(0, colon)), std::string(TrimOws(line.substr(colon + 1)))});
  return len;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->response_body.append(data, size * count);
  return size * count;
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

ClientFailure Classify(CURLcode rc, const Transfer& t) {
  ClientFailure f;
  char* url = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url);
  std::string at = url ? std::string(" for url (") + url + ")" : "";
  if (!t.refused_redirect.empty()) {
    f.description = "error following redirect for url (" + t.refused_redirect + ")";
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    f.timeout = true;
    f.description = "operation timed out" + at;
  } else if (IsConnectFailure(rc)) {
    f.connect = true;
    f.description = "error sending request" + at;
  } else if (rc == CURLE_TOO_MANY_REDIRECTS) {
    f.description = "error following redirect" + at;
  } else if (t.head_done) {
    f.description = "request or response body error" + at;
  } else {
    f.description = "error sending request" + at;
  }
  return f;
}

void SetMethodAndBody(CURL* easy, Transfer* t, const std::string& method, const std::optional<std::string>& body) {
  if (body) {
    t->body = *body;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
  }
  if (method == "GET" && !body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    if (body) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "HEAD");
  } else if (method == "POST") {
    // A plain POST lets curl turn it into GET after a 301, 302 or 303, as
    // browsers do; 307 and 308 resend it with its body.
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

class CurlClient final : public Client {
 public:
  // Takes over `multi`.
  CurlClient(CURLM* multi, std::string user_agent, std::string extra_ca)
      : user_agent_(std::move(user_agent)), extra_ca_(std::move(extra_ca)), multi_(multi) {
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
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
    t->easy = curl_easy_init();
    if (!t->easy) {
      Exchange ex;
      ex.failure = ClientFailure{false, false, "builder error"};
      return t->done(std::move(ex));
    }
    Configure(t.get(), request);
    {
      std::lock_guard<std::mutex> l(mu_);
      queued_.push_back(std::move(t));
      pending_.store(true, std::memory_order_release);
    }
    curl_multi_wakeup(multi_);
  }

 private:
  void Configure(Transfer* t, const ClientRequest& r) {
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_PRIVATE, t);
    curl_easy_setopt(e, CURLOPT_URL, r.url.href.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout_ms));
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
    // curl reads only the lower-case http_proxy; the upper-case name counts
    // too, except under CGI where a request header could have set it.
    if (r.url.scheme == "http" && !std::getenv("http_proxy") && !std::getenv("REQUEST_METHOD")) {
      if (const char* proxy = std::getenv("HTTP_PROXY"); proxy && *proxy) curl_easy_setopt(e, CURLOPT_PROXY, proxy);
    }
    SetMethodAndBody(e, t, r.method, r.body);

    for (const auto& [name, value] : r.headers) {
      // "name;" is curl's form for a field with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      t->header_list = curl_slist_append(t->header_list, line.c_str());
    }
    // The body goes out as it is: no Content-Type of the client's own, no
    // Expect handshake.
    if (r.body || r.method == "POST") {
      if (!HasHeader(r.headers, "content-type")) t->header_list = curl_slist_append(t->header_list, "Content-Type:");
      if (!HasHeader(r.headers, "expect")) t->header_list = curl_slist_append(t->header_list, "Expect:");
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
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
      for (auto& t : incoming) {
        CURL* easy = t->easy;
        active_[easy] = std::move(t);
        curl_multi_add_handle(multi_, easy);
      }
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

  static void Finish(std::unique_ptr<Transfer> t, CURLcode rc) {
    Exchange ex;
    if (rc == CURLE_OK) {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      ex.response.status = static_cast<int>(code);
      ex.response.headers = std::move(t->fields);
      ex.response.body = std::move(t->response_body);
    } else {
      ex.failure = Classify(rc, *t);
    }
    Complete(std::move(t), std::move(ex));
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
  return std::shared_ptr<Client>(std::make_shared<CurlClient>(multi, options.user_agent, std::move(extra_ca)));
}

}  // namespace vendoria::http
