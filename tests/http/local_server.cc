/*
 * Runs a loopback HTTP/1.1 server for tests, plain or TLS, and makes the certificates it uses by
 * running the openssl command. One acceptor thread starts a worker per connection; each worker
 * reads requests framed by Content-Length, records them under mu_, and asks the handler for a
 * ServerAction. That action may delay the answer, stall between head and body, close the
 * connection, or open a CONNECT tunnel that relays bytes to a loopback port. The destructor sets
 * stopping_, wakes the acceptor, shuts down open sockets and joins every thread, so the sleeps and
 * loops all check stopping_.
 */
#include "tests/http/local_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <openssl/err.h>

#include "shell/common/text.h"

namespace vendoria::testing {

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sleeps up to `ms`, returning early once `stop` is set.
void SleepUnless(int ms, const std::atomic<bool>& stop) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stop.load() && std::chrono::steady_clock::now() < until) {
    // Steps of 10 ms bound how late a stop is noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// One accepted connection, plain or TLS.
class Conn {
 public:
  // Does not own fd: Serve closes it after this object is gone.
  Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Conn() {
    if (ssl_) {
      // Sends the TLS close notice before freeing; the socket itself is closed later by Serve.
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }
  int fd() const { return fd_; }
  // For either transport, 0 means the peer closed and a negative value means an error, and callers
  // stop on both.
  long Read(char* buf, int n) { return ssl_ ? SSL_read(ssl_, buf, n) : recv(fd_, buf, n, 0); }
  bool Write(const std::string& data) {
    size_t off = 0;
    // Loops because one send or SSL_write may take fewer bytes than asked. MSG_NOSIGNAL keeps a
    // closed peer from raising SIGPIPE.
    while (off < data.size()) {
      long n = ssl_ ? SSL_write(ssl_, data.data() + off, static_cast<int>(data.size() - off))
                    : send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

namespace {

int SelectHttp11(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen, void*) {
  // The ALPN wire form: a length byte followed by the protocol name.
  static const unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* selected = nullptr;
  // Offering only http/1.1 means a client that asks only for h2 gets no ALPN acknowledgement, and
  // the handshake goes on without a protocol.
  if (SSL_select_next_proto(&selected, outlen, kHttp11, sizeof(kHttp11), in, inlen) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

bool MakeTestCertificates(const std::string& dir, TestCertificates* out, std::string* error) {
  out->ca_file = dir + "/ca.pem";
  out->cert_file = dir + "/server.pem";
  out->key_file = dir + "/server.key";
  std::ofstream(dir + "/ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n"
                                  << "basicConstraints=CA:FALSE\n";
  std::string log = dir + "/openssl.log";
  // Makes a P-256 authority, then a server key and request signed by it, both valid for 2 days;
  // all output goes to the log so a failure can report it.
  std::string cmd = "cd '" + dir + "' && (" +
                    "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key"
                    " -out ca.pem -days 2 -subj '/CN=Vendoria Test Authority' &&"
                    " openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key"
                    " -out server.csr -subj '/CN=localhost' &&"
                    " openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
                    " -out server.pem -days 2 -extfile ext.cnf) >'" +
                    log + "' 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    *error = ReadFile(log);
    return false;
  }
  return true;
}

// Names are stored lower-cased, so callers pass lower-case names. An absent field and an empty one
// both give "", and HasHeader tells them apart.
std::string ReceivedRequest::Header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return "";
}

bool ReceivedRequest::HasHeader(const std::string& name) const {
  for (const auto& h : headers) {
    if (h.first == name) return true;
  }
  return false;
}

ServerAction Respond(int status, const std::string& body, const std::vector<std::string>& fields) {
  ServerAction a;
  // The reason phrase is always X, so any phrase a client shows comes from its own table.
  a.head = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const std::string& f : fields) a.head += f + "\r\n";
  // Content-Length always comes last, after the caller's fields, and is the real body size.
  a.head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  a.body = body;
  return a;
}

ServerAction ProxyAnswer(const ReceivedRequest& request) {
  if (request.method != "CONNECT") return Respond(200, "proxied " + request.target);
  const size_t colon = request.target.rfind(':');
  const std::string host = request.target.substr(0, colon);
  ServerAction a;
  // Only loopback targets are tunnelled; anything else gets 403 and the connection is closed.
  if (colon == std::string::npos || (host != "127.0.0.1" && host != "localhost")) {
    a.head = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
    a.close = true;
    return a;
  }
  a.head = "HTTP/1.1 200 Connection established\r\n\r\n";
  // A non-zero tunnel_port makes Converse relay the connection instead of reading further
  // requests.
  a.tunnel_port = std::stoi(request.target.substr(colon + 1));
  return a;
}

LocalServer::LocalServer(Handler handler, const TestCertificates* certs, const std::string& host)
    : handler_(std::move(handler)), host_(host), tls_(certs != nullptr) {
  // Ignored process-wide, so a write to a client that has hung up returns an error instead of
  // ending the test.
  signal(SIGPIPE, SIG_IGN);
  if (tls_) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, certs->cert_file.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, certs->key_file.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_set_alpn_select_cb(ctx_, SelectHttp11, nullptr);
  }
  // A colon in the host means IPv6; Url brackets the host on the same test.
  bool v6 = host_.find(':') != std::string::npos;
  sockaddr_storage addr{};
  auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
  addr.ss_family = v6 ? AF_INET6 : AF_INET;
  inet_pton(addr.ss_family, host_.c_str(), v6 ? static_cast<void*>(&a6->sin6_addr) : &a4->sin_addr);
  socklen_t len = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  listen_fd_ = socket(addr.ss_family, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  // The zeroed port lets the kernel choose one, which getsockname then reads back into port_.
  bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len);
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(v6 ? a6->sin6_port : a4->sin_port);
  listen(listen_fd_, 512);
  // Started last, once listen_fd_ and port_ are set, since the thread reads them.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LocalServer::~LocalServer() {
  stopping_ = true;
  // Shutting down the listener wakes the blocked accept, so the acceptor sees stopping_ and
  // returns.
  shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  close(listen_fd_);
  {
    std::lock_guard<std::mutex> l(mu_);
    // Shutting down rather than closing makes blocked reads in the workers return, while each fd
    // is still closed only by its own Serve.
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : workers_) t.join();
  if (ctx_) SSL_CTX_free(ctx_);
}

std::string LocalServer::Url(const std::string& path) const {
  std::string h = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return std::string(tls_ ? "https" : "http") + "://" + h + ":" + std::to_string(port_) + path;
}

std::vector<ReceivedRequest> LocalServer::requests() const {
  std::lock_guard<std::mutex> l(mu_);
  return requests_;
}

int LocalServer::most_open_connections() const {
  std::lock_guard<std::mutex> l(mu_);
  return static_cast<int>(most_open_);
}

void LocalServer::AcceptLoop() {
  while (!stopping_) {
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    // Counts every accepted TCP connection, including ones whose TLS handshake later fails.
    ++connections_;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::lock_guard<std::mutex> l(mu_);
    open_fds_.push_back(fd);
    // Keeps the peak number of connections open at the same time.
    most_open_ = std::max(most_open_, open_fds_.size());
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void LocalServer::Serve(int fd) {
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    // After a failed handshake there is no conversation; the socket is just closed below.
    if (SSL_accept(ssl) <= 0) {
      SSL_free(ssl);
      ssl = nullptr;
    }
  }
  if (!tls_ || ssl) {
    Conn conn(fd, ssl);
    Converse(conn);
  }
  std::lock_guard<std::mutex> l(mu_);
  // The fd leaves open_fds_ under the lock before it is closed, so the destructor never shuts down
  // a number the system may have reused.
  std::erase(open_fds_, fd);
  close(fd);
}

void LocalServer::Converse(Conn& conn) {
  std::string buf;
  char chunk[16384];
  while (!stopping_) {
    size_t end;
    // Reads until a blank line ends the head; bytes beyond it stay in buf for the body or the next
    // request.
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      long n = conn.Read(chunk, sizeof(chunk));
      if (n <= 0) return;
      buf.append(chunk, static_cast<size_t>(n));
    }
    ReceivedRequest req;
    std::istringstream head(buf.substr(0, end));
    std::string line;
    std::getline(head, line);
    std::istringstream first(line);
    first >> req.method >> req.target;
    size_t length = 0;
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      // Names are lower-cased and the value loses leading blanks only, so trailing blanks reach
      // the test as sent.
      std::string name = AsciiLower(line.substr(0, colon));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      // Only Content-Length frames a body; a request without it is taken to have an empty one.
      if (name == "content-length") length = std::stoul(value);
      req.headers.emplace_back(name, value);
    }
    buf.erase(0, end + 4);
    while (buf.size() < length) {
      long n = conn.Read(chunk, sizeof(chunk));
      if (n <= 0) return;
      buf.append(chunk, static_cast<size_t>(n));
    }
    req.body = buf.substr(0, length);
    buf.erase(0, length);
    {
      std::lock_guard<std::mutex> l(mu_);
      // Recorded before the handler runs, so requests() shows a request even while its answer is
      // delayed or stalled.
      requests_.push_back(req);
    }
    ServerAction a = handler_(req);
    SleepUnless(a.delay_ms, stopping_);
    if (a.tunnel_port != 0) {
      // Leftover bytes read past the CONNECT head are handed to Relay, so the first bytes of the
      // tunnelled stream are not lost.
      if (!stopping_ && conn.Write(a.head)) Relay(conn.fd(), a.tunnel_port, std::move(buf));
      return;
    }
    if (a.stall_ms == 0) {
      // Without close, the loop goes on to the next request on the same connection.
      if (stopping_ || !conn.Write(a.head + a.body) || a.close) return;
      continue;
    }
    if (stopping_ || !conn.Write(a.head)) return;
    // The head is already sent; the body follows only after the stall, unless the server is
    // stopping.
    SleepUnless(a.stall_ms, stopping_);
    if (stopping_ || !conn.Write(a.body) || a.close) return;
  }
}

void LocalServer::Relay(int fd, int port, std::string pending) {
  int upstream = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Bytes the client sent ahead of the tunnel reply are forwarded first, before any relaying.
  if (connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      (!pending.empty() && send(upstream, pending.data(), pending.size(), MSG_NOSIGNAL) < 0)) {
    close(upstream);
    return;
  }
  char chunk[16384];
  pollfd fds[2] = {{fd, POLLIN, 0}, {upstream, POLLIN, 0}};
  while (!stopping_) {
    // The 100 ms timeout makes the loop recheck stopping_ even when neither side sends anything.
    if (poll(fds, 2, 100) < 0) break;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      long n = recv(fds[i].fd, chunk, sizeof(chunk), 0);
      // Stops once either side closes or fails, or a send does not take the whole chunk.
      done = n <= 0 || send(fds[1 - i].fd, chunk, static_cast<size_t>(n), MSG_NOSIGNAL) != n;
    }
    if (done) break;
  }
  // Only the upstream socket is closed here; the client's fd is left for Serve to close.
  close(upstream);
}

}  // namespace vendoria::testing
