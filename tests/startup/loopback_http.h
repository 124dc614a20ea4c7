// A minimal HTTP/1.1 server on 127.0.0.1 for the bootstrapper download:
// one request a connection, answers looked up by path.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vendoria::testing {

struct CannedAnswer {
  int status = 200;
  std::string body;
  std::string location;  // a Location field when not empty
};

class LoopbackHttp {
 public:
  // The address is value-initialised, so the port is zero and the system picks a free one.
  // getsockname then reads the chosen port back into port_.
  explicit LoopbackHttp(std::map<std::string, CannedAnswer> answers) : answers_(std::move(answers)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts only after port_ is set, so Url is valid as soon as construction returns.
    thread_ = std::thread([this] { Loop(); });
  }
  ~LoopbackHttp() {
    // shutdown makes the blocked accept4 fail. The loop then sees stopping_ and exits, so join
    // returns.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // The request heads received, in order.
  std::vector<std::string> heads() const {
    std::lock_guard<std::mutex> lock(mu_);
    return heads_;
  }

 private:
  void Loop() {
    while (!stopping_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      // Only the head is read, up to the blank line. A request body is never consumed.
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        heads_.push_back(head);
      }
      // For "GET /a HTTP/1.1", sp1 is 3 and sp2 is 6, so the path is "/a". Query strings stay part
      // of the path.
      size_t sp1 = head.find(' ');
      size_t sp2 = head.find(' ', sp1 + 1);
      std::string path = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
      auto it = answers_.find(path);
      // An unlisted path gets a 404 with body "missing".
      CannedAnswer a = it == answers_.end() ? CannedAnswer{404, "missing", ""} : it->second;
      std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(a.body.size()) + "\r\n";
      if (!a.location.empty()) out += "Location: " + a.location + "\r\n";
      out += "\r\n" + a.body;
      size_t done = 0;
      while (done < out.size()) {
        // MSG_NOSIGNAL makes a client that already closed produce an error here instead of a
        // SIGPIPE.
        ssize_t n = ::send(c, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(c);
    }
  }

  std::map<std::string, CannedAnswer> answers_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  // Guards heads_, which the loop thread appends to while heads() copies it on the test's thread.
  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

}  // namespace vendoria::testing
