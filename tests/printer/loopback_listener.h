// A TCP listener on a loopback address and an ephemeral port, standing in
// for a network printer or for the device of a spooler queue.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "shell/common/unique_fd.h"

namespace vendoria::printer::testing {

class LoopbackListener {
 public:
  // `ip` is "127.x.y.z" or "::1"; `receive_buffer` > 0 shrinks the buffer of
  // the connections it accepts.
  explicit LoopbackListener(const std::string& ip = "127.0.0.1", int backlog = 16, int receive_buffer = 0) {
    bool v6 = ip.find(':') != std::string::npos;
    fd_ = UniqueFd(socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (receive_buffer > 0) setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      inet_pton(AF_INET, ip.c_str(), &a->sin_addr);
      len = sizeof *a;
    }
    if (bind(fd_.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(fd_.get(), backlog) != 0) {
      fd_.Reset();
      return;
    }
    getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }

  bool ok() const { return fd_.valid(); }
  uint16_t port() const { return port_; }
  int fd() const { return fd_.get(); }

  // The next connection, waited for at most `timeout_ms`.
  std::optional<UniqueFd> Accept(int timeout_ms) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return std::nullopt;
    int c = accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return std::nullopt;
    return UniqueFd(c);
  }

  // Accepts one connection and reads it to its end; nullopt when none came
  // in time or its data stopped for `timeout_ms`.
  std::optional<std::string> ReceiveOne(int timeout_ms) {
    auto connection = Accept(timeout_ms);
    if (!connection) return std::nullopt;
    std::string data;
    char buf[65536];
    for (;;) {
      pollfd p{connection->get(), POLLIN, 0};
      if (poll(&p, 1, timeout_ms) != 1) return std::nullopt;
      ssize_t n = read(connection->get(), buf, sizeof buf);
      if (n < 0) return std::nullopt;
      if (n == 0) return data;
      data.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  UniqueFd fd_;
  uint16_t port_ = 0;
};

// Every byte value, then a longer pattern: a ticket that shows any change.
inline std::string SampleTicket(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i < 256 ? i : (i * 7 + i / 251) & 0xFF);
  return bytes;
}

}  // namespace vendoria::printer::testing
