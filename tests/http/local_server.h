// Test servers on loopback: a small HTTP/1.1 server (plain or TLS) whose
// answers the test writes byte for byte, and a throw-away certificate
// authority made with the openssl tool.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "tests/support/temp_dir.h"

namespace vendoria::testing {

// A test authority and a server certificate for localhost, 127.0.0.1 and ::1.
struct TestCertificates {
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
};
// Makes them under `dir`; returns false (with the tool's output in `error`)
// when openssl fails.
bool MakeTestCertificates(const std::string& dir, TestCertificates* out, std::string* error);

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  // The first field of that (lower-case) name, or "" when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// What the server does for one request.
struct ServerAction {
  std::string head;           // status line and fields, up to and with the blank line
  std::string body;           // written right after the head
  int delay_ms = 0;           // wait before writing anything
  int stall_ms = 0;           // after the head: wait this long before the body
  bool close = false;         // close the connection after the answer
  // After the head, the connection becomes a tunnel: bytes are relayed both
  // ways to 127.0.0.1 at this port until either side closes (a proxy's
  // answer to CONNECT).
  int tunnel_port = 0;
};

// What a loopback proxy answers: a CONNECT to 127.0.0.1 or localhost opens
// the tunnel; a CONNECT elsewhere gets 403 and nothing is relayed; any other
// request is answered with 200 and "proxied " + its target.
ServerAction ProxyAnswer(const ReceivedRequest& request);

// "HTTP/1.1 {status} X\r\n" + fields + Content-Length + blank line.
ServerAction Respond(int status, const std::string& body, const std::vector<std::string>& fields = {});

class Conn;

class LocalServer {
 public:
  using Handler = std::function<ServerAction(const ReceivedRequest&)>;

  // Listens on `host` (127.0.0.1 or ::1), port chosen by the system; TLS
  // when `certs` is given.
  LocalServer(Handler handler, const TestCertificates* certs = nullptr, const std::string& host = "127.0.0.1");
  ~LocalServer();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https, or [::1]), followed by `path`.
  std::string Url(const std::string& path) const;

  std::vector<ReceivedRequest> requests() const;
  int connections() const { return connections_.load(); }
  // The most connections that were open at one time.
  int most_open_connections() const;

 private:
  void Relay(int fd, int port, std::string pending);
  void AcceptLoop();
  void Serve(int fd);
  void Converse(Conn& conn);

  Handler handler_;
  std::string host_;
  bool tls_ = false;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<ReceivedRequest> requests_;
  std::vector<int> open_fds_;
  size_t most_open_ = 0;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace vendoria::testing
