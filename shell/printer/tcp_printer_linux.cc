// TCP printers over POSIX sockets.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "shell/common/fd_io.h"
#include "shell/common/text.h"
#include "shell/printer/bounded_write.h"
#include "shell/printer/tcp_printer.h"
#include "shell/printer/transport_errors.h"

namespace vendoria::printer {
namespace {

constexpr int kConnectWaitMs = 5000;
// Each send call passes at most INT_MAX bytes; the rest goes in later calls.
constexpr size_t kMaxSendChunk = INT_MAX;

// Zeroes the whole storage, fills the struct of the address's family, and returns that struct's
// length for connect.
socklen_t FillSockaddr(const IpAddress& address, uint16_t port, sockaddr_storage* out) {
  std::memset(out, 0, sizeof *out);
  if (address.v6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(out);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    std::memcpy(&sin6->sin6_addr, address.bytes.data(), 16);
    sin6->sin6_scope_id = address.scope_id;
    return sizeof *sin6;
  }
  auto* sin = reinterpret_cast<sockaddr_in*>(out);
  sin->sin_family = AF_INET;
  sin->sin_port = htons(port);
  std::memcpy(&sin->sin_addr, address.bytes.data(), 4);
  return sizeof *sin;
}

// Waits for a connect in progress; "" once connected, else the error text.
std::string AwaitConnect(int fd) {
  // A poll error, the 5 s wait running out, or the socket's pending error each give their text.
  // SO_ERROR tells how the connect ended.
  int ready = WaitForFd(fd, POLLOUT, kConnectWaitMs);
  if (ready < 0) return OsErrorText(errno);
  if (ready == 0) return kConnectTimedOutText;
  int so_error = 0;
  socklen_t len = sizeof so_error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return OsErrorText(errno);
  return so_error == 0 ? "" : OsErrorText(so_error);
}

// One address: the connected socket, or the error text in `*error`.
UniqueFd ConnectOne(const IpAddress& address, uint16_t port, std::string* error) {
  // Created non-blocking so that connect returns at once and the wait for it can be bounded.
  UniqueFd fd(socket(address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) {
    *error = OsErrorText(errno);
    return UniqueFd();
  }
  sockaddr_storage ss;
  socklen_t len = FillSockaddr(address, port, &ss);
  int result = connect(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) == 0 ? 0 : errno;
  // Blocking mode is restored before the outcome is judged. If restoring fails, its errno replaces
  // the connect result.
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) result = errno;
  // EINPROGRESS and EINTR both leave the connect going on, so its end is awaited.
  if (result == EINPROGRESS || result == EINTR) {
    *error = AwaitConnect(fd.get());
  } else {
    *error = result == 0 ? "" : OsErrorText(result);
  }
  if (!error->empty()) return UniqueFd();
  // 5000 ms becomes a send time-out of 5 s, 0 µs.
  timeval send_timeout{kSendTimeoutMs / 1000, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);  // best effort
  return fd;
}

}  // namespace

std::optional<IpAddress> ParseIpLiteral(const std::string& host) {
  IpAddress address;
  if (inet_pton(AF_INET, host.c_str(), address.bytes.data()) == 1) return address;
  address.v6 = true;
  if (inet_pton(AF_INET6, host.c_str(), address.bytes.data()) == 1) return address;
  return std::nullopt;
}

Result<TcpConnection> ConnectTcpPrinter(PrinterEnv& env, const std::string& host, uint16_t port) {
  std::string not_found = "Adresse introuvable : " + host;
  std::vector<IpAddress> addresses;
  if (auto literal = ParseIpLiteral(host)) {
    addresses.push_back(*literal);
  } else {
    auto found = env.LookUpHost(host);
    if (!found) return Result<TcpConnection>::Error(not_found);
    addresses = std::move(*found);
  }
  // A lookup that returns no address keeps the not-found text. Otherwise each failed address
  // overwrites it, so only the last address's error is reported.
  std::string failure = std::move(not_found);
  for (const IpAddress& address : addresses) {
    std::string error;
    UniqueFd fd = ConnectOne(address, port, &error);
    if (fd.valid()) return TcpConnection(std::move(fd));
    failure = "L\u2019imprimante " + host + ":" + std::to_string(port) + " ne r\u00e9pond pas (" + error + ").";
  }
  return Result<TcpConnection>::Error(failure);
}

Status WriteTcpPrinter(const TcpConnection& connection, const std::string& host, std::string_view bytes,
                       int send_timeout_ms) {
  auto fail = [&host](const std::string& error) {
    return Status::Error("Impression interrompue sur " + host + " : " + error);
  };
  // MSG_NOSIGNAL: a printer that hangs up is an error, not a SIGPIPE.
  auto send_some = [](int fd, const char* data, size_t size) {
    // MSG_DONTWAIT makes each call return at once even though the socket is in blocking mode.
    return send(fd, data, std::min(size, kMaxSendChunk), MSG_DONTWAIT | MSG_NOSIGNAL);
  };
  // What the printer took is what left the socket's queue of unsent and
  // unacknowledged bytes: the kernel's send buffer grows to megabytes and
  // reports room only once much of it has drained, long after a slow
  // printer started reading.
  TransferEnd end = WriteWithinStallLimit(connection.fd(), bytes, send_timeout_ms, send_some, OutputQueueBytes);
  // kNoProgress reports the system's time-out text and kWroteNothing the stall text. kFailed, and
  // any kind not listed, reports the errno held in end.error.
  switch (end.kind) {
    case TransferEnd::kDone:
      return Status::Ok();
    case TransferEnd::kNoProgress:
      return fail(OsErrorText(ETIMEDOUT));
    case TransferEnd::kWroteNothing:
      return fail(kWriteStalledText);
    case TransferEnd::kFailed:
      break;
  }
  return fail(OsErrorText(end.error));
}

}  // namespace vendoria::printer
