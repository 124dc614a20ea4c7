// TCP printers for real on loopback listeners.
#include "shell/printer/tcp_printer.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "shell/common/text.h"
#include "shell/printer/printer_service.h"
#include "tests/printer/command_outcome.h"
#include "tests/printer/fake_printer_env.h"
#include "tests/printer/loopback_listener.h"

namespace vendoria::printer {
namespace {

using testing::FakePrinterEnv;
using testing::Ipv4;
using testing::LoopbackListener;
using testing::Outcome;
using testing::SampleTicket;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A port on 127.0.0.1 that nobody listens on.
uint16_t ClosedPort() {
  LoopbackListener probe;
  return probe.port();  // closed again when `probe` goes
}

std::string NoAnswerText(const std::string& host, uint16_t port, const std::string& error) {
  return "err L\u2019imprimante " + host + ":" + std::to_string(port) + " ne r\u00e9pond pas (" + error + ").";
}

TEST(TcpPrinterTest, DeliversEveryByteOnce) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{300}, size_t{3} << 20}) {
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    auto received = std::async(std::launch::async, [&] { return listener.ReceiveOne(20000); });
    FakePrinterEnv env;
    std::string ticket = SampleTicket(size);
    EXPECT_EQ(Outcome(PrinterWriteWith(env, "tcp:127.0.0.1:" + std::to_string(listener.port()), Base64Encode(ticket))),
              "ok null");
    auto bytes = received.get();
    ASSERT_TRUE(bytes.has_value()) << size;  // an empty ticket still opens and closes a connection
    EXPECT_TRUE(*bytes == ticket) << "size " << size << ", received " << bytes->size();
    EXPECT_TRUE(env.lookups.empty());  // a literal is never looked up
  }
}

TEST(TcpPrinterTest, DeliversToAnIpv6Literal) {
  LoopbackListener listener("::1");
  if (!listener.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  auto received = std::async(std::launch::async, [&] { return listener.ReceiveOne(20000); });
  FakePrinterEnv env;
  EXPECT_EQ(Outcome(PrinterWriteWith(env, "tcp:[::1]:" + std::to_string(listener.port()), "G0A=")), "ok null");
  EXPECT_EQ(received.get(), std::optional<std::string>("\x1b@"));
  EXPECT_TRUE(env.lookups.empty());
}

TEST(TcpPrinterTest, CheckConnectsAndSendsNothing) {
  LoopbackListener listener;
  auto received = std::async(std::launch::async, [&] { return listener.ReceiveOne(20000); });
  FakePrinterEnv env;
  EXPECT_EQ(Outcome(PrinterCheckWith(env, "tcp:127.0.0.1:" + std::to_string(listener.port()))), "ok null");
  EXPECT_EQ(received.get(), std::optional<std::string>(""));
}

TEST(TcpPrinterTest, RefusedPortNamesHostPortAndError) {
  uint16_t port = ClosedPort();
  FakePrinterEnv env;
  for (const char* command : {"check", "write"}) {
    std::string address = "tcp:127.0.0.1:" + std::to_string(port);
    auto r = command[0] == 'c' ? PrinterCheckWith(env, address) : PrinterWriteWith(env, address, "QUJD");
    EXPECT_EQ(Outcome(r), NoAnswerText("127.0.0.1", port, "Connection refused (os error 111)")) << command;
  }
}

TEST(TcpPrinterTest, TriesEveryAddressOfAHostInOrder) {
  LoopbackListener listener("127.0.0.1");
  uint16_t port = listener.port();
  std::string address = "tcp:printer.test:" + std::to_string(port);

  // The first address refuses (nobody listens on 127.0.0.2), the second takes it.
  FakePrinterEnv env;
  env.hosts["printer.test"] = {Ipv4(127, 0, 0, 2), Ipv4(127, 0, 0, 1)};
  auto received = std::async(std::launch::async, [&] { return listener.ReceiveOne(20000); });
  EXPECT_EQ(Outcome(PrinterWriteWith(env, address, "QUJD")), "ok null");
  EXPECT_EQ(received.get(), std::optional<std::string>("ABC"));

  // Both refuse: the last one is reported, under the host's name.
  env.hosts["printer.test"] = {Ipv4(127, 0, 0, 2), Ipv4(127, 0, 0, 3)};
  EXPECT_EQ(Outcome(PrinterCheckWith(env, address)),
            NoAnswerText("printer.test", port, "Connection refused (os error 111)"));

  // A lookup that fails, or that finds nothing.
  env.hosts["empty.test"] = {};
  for (const char* host : {"unknown.test", "empty.test"}) {
    EXPECT_EQ(Outcome(PrinterCheckWith(env, std::string("tcp:") + host + ":9100")),
              std::string("err Adresse introuvable : ") + host);
  }
  EXPECT_EQ(env.lookups, (std::vector<std::string>{"printer.test", "printer.test", "unknown.test", "empty.test"}));
}

TEST(TcpPrinterTest, SystemResolverFindsLocalhost) {
  LoopbackListener listener("127.0.0.1");
  auto received = std::async(std::launch::async, [&] { return listener.ReceiveOne(20000); });
  // Whatever order the resolver gives ::1 and 127.0.0.1 in, the listener is reached.
  EXPECT_EQ(Outcome(PrinterWrite("tcp:localhost:" + std::to_string(listener.port()), "QUJD")), "ok null");
  EXPECT_EQ(received.get(), std::optional<std::string>("ABC"));
}

TEST(TcpPrinterTest, ListenerThatNeverAcceptsTimesOut) {
  LoopbackListener listener("127.0.0.1", /*backlog=*/0);
  ASSERT_TRUE(listener.ok());
  // Fill the accept queue: once it is full, new connection attempts get no answer.
  std::vector<UniqueFd> fillers;
  for (int i = 0; i < 16; ++i) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(listener.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{fd.get(), POLLOUT, 0};
    bool answered = poll(&p, 1, 300) == 1;
    fillers.push_back(std::move(fd));
    if (!answered) break;
  }
  FakePrinterEnv env;
  auto start = Clock::now();
  EXPECT_EQ(Outcome(PrinterCheckWith(env, "tcp:127.0.0.1:" + std::to_string(listener.port()))),
            NoAnswerText("127.0.0.1", listener.port(), "connection timed out"));
  double seconds = SecondsSince(start);
  EXPECT_GE(seconds, 5.0);
  EXPECT_LE(seconds, 6.0);
}

// How a printer reads: `chunk` bytes every `period` for `paced_for`; then
// the rest at full speed, or nothing more while it keeps the connection.
struct Pace {
  size_t chunk;
  std::chrono::milliseconds period;
  std::chrono::milliseconds paced_for;
  bool reads_on;
};

struct Reading {
  std::string data;
  Clock::time_point last_read;  // just after the last bytes came in
};

// Accepts one connection and reads it at `pace`. A printer that stops
// reading holds the connection until `release` is ready.
Reading ReadAtPace(LoopbackListener& listener, const Pace& pace, std::shared_future<void> release) {
  Reading reading;
  auto peer = listener.Accept(20000);
  if (!peer) return reading;
  char buf[65536];
  auto read_some = [&](size_t most) {
    while (most > 0) {
      pollfd p{peer->get(), POLLIN, 0};
      if (poll(&p, 1, 20000) != 1) return false;
      ssize_t n = read(peer->get(), buf, std::min(sizeof buf, most));
      if (n <= 0) return false;
      reading.data.append(buf, static_cast<size_t>(n));
      reading.last_read = Clock::now();
      most -= static_cast<size_t>(n);
    }
    return true;
  };
  const auto slow_until = Clock::now() + pace.paced_for;
  auto next = Clock::now();
  while (Clock::now() < slow_until) {
    next += pace.period;
    std::this_thread::sleep_until(next);
    if (!read_some(pace.chunk)) return reading;
  }
  if (pace.reads_on) {
    read_some(SIZE_MAX);  // to the end of the connection
  } else {
    release.wait();
  }
  return reading;
}

TEST(TcpPrinterTest, ReceiverThatNeverReadsEndsTheSendOneLimitAfterConnecting) {
  // A printer with a small buffer and one with the system's default.
  for (int receive_buffer : {4096, 0}) {
    LoopbackListener listener("127.0.0.1", 16, receive_buffer);
    std::promise<void> done;
    auto held = std::async(std::launch::async, [&] {
      auto connection = listener.Accept(20000);  // accepted, never read
      done.get_future().wait();
      return connection.has_value();
    });
    FakePrinterEnv env;
    std::string data = Base64Encode(SampleTicket(24u << 20));
    auto start = Clock::now();
    EXPECT_EQ(Outcome(PrinterWriteWith(env, "tcp:127.0.0.1:" + std::to_string(listener.port()), data)),
              "err Impression interrompue sur 127.0.0.1 : Connection timed out (os error 110)");
    double seconds = SecondsSince(start);  // the buffers fill at once, then nothing moves
    EXPECT_GE(seconds, 5.0) << receive_buffer;
    EXPECT_LE(seconds, 6.0) << receive_buffer;
    done.set_value();
    EXPECT_TRUE(held.get());
  }
}

// A printer with `receive_buffer` (0: the system's default) reads at `pace`
// for over three stall limits, then the rest at once. The ticket is more
// than the kernel's buffers on both sides and the paced reads hold
// together, so the send is still waiting on the printer when the pace ends.
void ExpectWholeTicketAtPace(int receive_buffer, const Pace& pace) {
  LoopbackListener listener("127.0.0.1", 16, receive_buffer);
  const std::string ticket = SampleTicket(8u << 20);
  auto reading = std::async(std::launch::async, [&] { return ReadAtPace(listener, pace, {}); });
  FakePrinterEnv env;
  auto start = Clock::now();
  EXPECT_EQ(Outcome(PrinterWriteWith(env, "tcp:127.0.0.1:" + std::to_string(listener.port()), Base64Encode(ticket))),
            "ok null");
  EXPECT_GE(SecondsSince(start), std::chrono::duration<double>(pace.paced_for).count())
      << "the send outlasted the pace";
  EXPECT_TRUE(reading.get().data == ticket);
}

TEST(TcpPrinterTest, SlowPrinterThatKeepsReadingGetsTheWholeTicket) {
  ExpectWholeTicketAtPace(0, {4096, std::chrono::milliseconds(100), std::chrono::seconds(16), true});
}

TEST(TcpPrinterTest, VerySlowPrinterWithASmallBufferGetsTheWholeTicket) {
  ExpectWholeTicketAtPace(4096, {1024, std::chrono::milliseconds(500), std::chrono::seconds(16), true});
}

TEST(TcpPrinterTest, SlowPrinterThatStopsReadingEndsTheSendOneLimitAfterItsLastRead) {
  // A small buffer, like a receipt printer's: the printer's kernel tells the
  // program of every read at once. (One with a large buffer holds its window
  // shut until a good part of it is free, so its last reads may never show.)
  LoopbackListener listener("127.0.0.1", 16, /*receive_buffer=*/4096);
  std::promise<void> release;
  auto reading = std::async(std::launch::async, [&, released = release.get_future().share()] {
    return ReadAtPace(listener, {4096, std::chrono::milliseconds(100), std::chrono::seconds(7), false}, released);
  });
  FakePrinterEnv env;
  EXPECT_EQ(Outcome(PrinterWriteWith(env, "tcp:127.0.0.1:" + std::to_string(listener.port()),
                                     Base64Encode(SampleTicket(8u << 20)))),
            "err Impression interrompue sur 127.0.0.1 : Connection timed out (os error 110)");
  auto end = Clock::now();
  release.set_value();
  Reading read = reading.get();
  EXPECT_GE(read.data.size(), 7u * 10 * 4096 * 9 / 10) << "it read all along";
  double after_last_read = std::chrono::duration<double>(end - read.last_read).count();
  // The reader notes its last read just after the bytes left, so the
  // printer's last intake may come a hair before that mark.
  EXPECT_GE(after_last_read, 4.95);
  EXPECT_LE(after_last_read, 6.0);
}

TEST(TcpPrinterTest, SendThatKeepsMovingIsNeverCutOffAndOneThatStopsIsAfterTheLimit) {
  // The printer pauses for less than the limit again and again, so the
  // transfer lasts several limits; then it stops reading (first run) or
  // reads to the end (second run).
  constexpr int kLimitMs = 1000;
  const std::string ticket = SampleTicket(16u << 20);  // far more than the buffers hold
  for (bool reads_to_the_end : {false, true}) {
    LoopbackListener listener("127.0.0.1", 16, /*receive_buffer=*/4096);
    FakePrinterEnv env;
    auto connection = ConnectTcpPrinter(env, "127.0.0.1", listener.port());
    ASSERT_TRUE(connection.ok()) << connection.error();
    std::promise<Clock::time_point> last_read;
    auto reader = std::async(std::launch::async, [&] {
      auto peer = listener.Accept(20000);
      std::string data;
      if (!peer) return data;
      char buf[65536];
      auto read_some = [&](size_t most) {
        while (most > 0) {
          ssize_t n = read(peer->get(), buf, std::min(sizeof buf, most));
          if (n <= 0) return false;
          data.append(buf, static_cast<size_t>(n));
          most -= static_cast<size_t>(n);
        }
        return true;
      };
      for (int pause = 0; pause < 3; ++pause) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        read_some(1u << 20);
      }
      last_read.set_value(Clock::now());
      if (reads_to_the_end) {
        read_some(ticket.size() - data.size());
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));  // holds the connection, reads nothing
      }
      return data;
    });
    auto start = Clock::now();
    Status status = WriteTcpPrinter(connection.value(), "127.0.0.1", ticket, kLimitMs);
    auto end = Clock::now();
    EXPECT_GE(end - start, std::chrono::milliseconds(2100)) << "three pauses went by";
    if (reads_to_the_end) {
      EXPECT_TRUE(status.ok()) << status.message();
      connection = Result<TcpConnection>::Error("closed");  // the reader sees the end
      EXPECT_TRUE(reader.get() == ticket);
    } else {
      EXPECT_EQ(status.message(), "Impression interrompue sur 127.0.0.1 : Connection timed out (os error 110)");
      double after_last_read = std::chrono::duration<double>(end - last_read.get_future().get()).count();
      // The reader notes its last read just after the bytes left, so the
      // printer's last progress may come a hair before that mark.
      EXPECT_GE(after_last_read, 0.95);
      EXPECT_LE(after_last_read, 2.0);
      reader.get();
    }
  }
}

TEST(TcpPrinterTest, PrinterThatHangsUpEndsTheSendWithoutKillingTheProcess) {
  LoopbackListener listener;
  auto hung_up = std::async(std::launch::async, [&] { return listener.Accept(20000).has_value(); });
  FakePrinterEnv env;
  auto r = PrinterWriteWith(env, "tcp:127.0.0.1:" + std::to_string(listener.port()), Base64Encode(SampleTicket(32u << 20)));
  EXPECT_TRUE(hung_up.get());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error() == "Impression interrompue sur 127.0.0.1 : Broken pipe (os error 32)" ||
              r.error() == "Impression interrompue sur 127.0.0.1 : Connection reset by peer (os error 104)")
      << r.error();
}

TEST(TcpPrinterTest, ParsesOnlyIpLiterals) {
  EXPECT_TRUE(ParseIpLiteral("127.0.0.1").has_value());
  EXPECT_TRUE(ParseIpLiteral("::1").has_value());
  EXPECT_TRUE(ParseIpLiteral("fe80::1:9100").has_value());
  for (const char* host : {"localhost", "printer.test", "127.1", "127.0.0.1.", "[::1]", "1.2.3.4:80", ""}) {
    EXPECT_FALSE(ParseIpLiteral(host).has_value()) << host;
  }
}

}  // namespace
}  // namespace vendoria::printer
