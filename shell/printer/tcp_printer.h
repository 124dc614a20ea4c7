// Network receipt printers: one raw TCP connection per command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/common/status.h"
#include "shell/printer/printer_env.h"
#include "shell/common/unique_fd.h"

namespace vendoria::printer {

// A connected stream socket in blocking mode with a 5 s send time-out;
// closing it releases the connection.
class TcpConnection {
 public:
  explicit TcpConnection(UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// The address `host` spells when it is an IPv4 literal or an IPv6 literal
// without brackets; such hosts are never looked up.
std::optional<IpAddress> ParseIpLiteral(const std::string& host);

// Tries every address of `host` in order, each connect waited for at most
// 5 s. Fails with "Adresse introuvable : …" or, for the last address tried,
// "L’imprimante …:… ne répond pas (…).".
Result<TcpConnection> ConnectTcpPrinter(PrinterEnv& env, const std::string& host, uint16_t port);

inline constexpr int kSendTimeoutMs = 5000;

// Sends every byte. A printer that takes no byte for `send_timeout_ms`
// ends the transfer with the system's time-out error; a byte counts as
// taken once the printer has acknowledged it, so one that keeps reading,
// however slowly, is never cut off. The send ends once the last byte is in
// the socket's queue; what is still queued then is left to the system.
// Fails with "Impression interrompue sur … : …".
Status WriteTcpPrinter(const TcpConnection& connection, const std::string& host, std::string_view bytes,
                       int send_timeout_ms = kSendTimeoutMs);

}  // namespace vendoria::printer
