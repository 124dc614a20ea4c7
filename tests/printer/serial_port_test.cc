// Serial printers for real on pseudo-terminals.
#include "shell/printer/serial_port.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include "shell/common/text.h"
#include "shell/printer/printer_service.h"
#include "tests/printer/command_outcome.h"
#include "tests/printer/fake_printer_env.h"
#include "tests/printer/loopback_listener.h"
#include "tests/support/temp_dir.h"

namespace vendoria::printer {
namespace {

using testing::FakePrinterEnv;
using testing::Outcome;
using testing::SampleTicket;

std::string NoAnswerText(const std::string& port, const std::string& description) {
  return "err Le port " + port + " ne r\u00e9pond pas (" + description +
         "). V\u00e9rifiez que l\u2019imprimante est allum\u00e9e et associ\u00e9e.";
}

// The master side of a pseudo-terminal; its slave stands for the port.
class Pty {
 public:
  Pty() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    char name[128];
    if (master_.valid() && grantpt(master_.get()) == 0 && unlockpt(master_.get()) == 0 &&
        ptsname_r(master_.get(), name, sizeof name) == 0) {
      slave_ = name;
    }
  }
  const std::string& slave() const { return slave_; }
  void CloseMaster() { master_.Reset(); }

  // Reads `size` bytes from the master, giving up after 10 s of silence.
  std::string Read(size_t size) {
    std::string data;
    char buf[65536];
    while (data.size() < size) {
      pollfd p{master_.get(), POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) break;
      ssize_t n = read(master_.get(), buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    return data;
  }

 private:
  UniqueFd master_;
  std::string slave_;
};

TEST(SerialPrinterTest, DeliversEveryByteUnchanged) {
  // Line ends, XON/XOFF and control characters pass raw; the larger ticket
  // fills the terminal's buffer so the write has to wait for the reader.
  for (size_t size : {size_t{0}, size_t{256}, size_t{300000}}) {
    Pty pty;
    ASSERT_FALSE(pty.slave().empty());
    std::string ticket = SampleTicket(size);
    auto received = std::async(std::launch::async, [&] { return pty.Read(size); });
    FakePrinterEnv env;
    EXPECT_EQ(Outcome(PrinterWriteWith(env, "serial:" + pty.slave() + "@115200", Base64Encode(ticket))), "ok null");
    std::string bytes = received.get();
    EXPECT_TRUE(bytes == ticket) << "size " << size << ", received " << bytes.size();
  }
}

TEST(SerialPrinterTest, WriteEndsOnAStalledOrVanishedPort) {
  {
    Pty pty;  // nobody reads the other end: the terminal's buffer fills up
    auto port = OpenSerialPrinter(pty.slave(), 9600);
    ASSERT_TRUE(port.ok()) << port.error();
    Status status = WriteSerialPrinter(port.value(), "COM7", SampleTicket(1 << 20), /*write_timeout_ms=*/200);
    EXPECT_EQ(status.message(), "Impression interrompue sur COM7 : failed to write whole buffer");
  }
  {
    Pty pty;
    auto port = OpenSerialPrinter(pty.slave(), 9600);
    ASSERT_TRUE(port.ok()) << port.error();
    pty.CloseMaster();  // the device went away
    Status status = WriteSerialPrinter(port.value(), "COM7", "ABC");
    EXPECT_EQ(status.message(), "Impression interrompue sur COM7 : Input/output error (os error 5)");
  }
}

TEST(SerialPrinterTest, PortTextWithoutSlashOpensUnderDev) {
  EXPECT_EQ(SerialDevicePath("ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(SerialDevicePath("/dev/ttyS1"), "/dev/ttyS1");
  EXPECT_EQ(SerialDevicePath(""), "/dev/");
  Pty pty;
  ASSERT_EQ(pty.slave().rfind("/dev/", 0), 0u);
  FakePrinterEnv env;
  EXPECT_EQ(Outcome(PrinterCheckWith(env, "serial:" + pty.slave().substr(5))), "ok null");
}

TEST(SerialPrinterTest, AppliesRawLineSettingsAndTheBaudRate) {
  for (uint32_t baud : {9600u, 115200u, 250000u}) {
    Pty pty;
    auto port = OpenSerialPrinter(pty.slave(), baud);
    ASSERT_TRUE(port.ok()) << port.error();
    struct termios2 tio;
    ASSERT_EQ(ioctl(port.value().fd(), TCGETS2, &tio), 0);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_ospeed, baud);
  }
}

TEST(SerialPrinterTest, SecondOpenOfAPortIsRefusedUntilTheFirstIsReleased) {
  Pty pty;
  FakePrinterEnv env;
  {
    auto first = OpenSerialPrinter(pty.slave(), 9600);
    ASSERT_TRUE(first.ok()) << first.error();
    std::string busy = NoAnswerText(pty.slave(), "Device or resource busy");
    EXPECT_EQ(Outcome(PrinterCheckWith(env, "serial:" + pty.slave())), busy);
    EXPECT_EQ(Outcome(PrinterWriteWith(env, "serial:" + pty.slave(), "QUJD")), busy);
  }
  EXPECT_EQ(Outcome(PrinterCheckWith(env, "serial:" + pty.slave())), "ok null");
}

TEST(SerialPrinterTest, RefusesWhatIsNoTerminal) {
  vendoria::testing::TempDir dir("vendoria-serial");
  ASSERT_FALSE(dir.path().empty());
  std::string file = dir.path() + "/ticket.txt";
  std::ofstream(file) << "kept";
  FakePrinterEnv env;
  const std::pair<std::string, std::string> cases[] = {
      {file, "Inappropriate ioctl for device"},
      {"/dev/null", "Inappropriate ioctl for device"},
      {dir.path() + "/missing", "No such file or directory"},
      {"", "Is a directory"},  // the bare /dev/
  };
  for (const auto& [port, description] : cases) {
    EXPECT_EQ(Outcome(PrinterWriteWith(env, "serial:" + port + "@9600", "QUJD")), NoAnswerText(port, description));
  }
  std::stringstream content;
  content << std::ifstream(file).rdbuf();
  EXPECT_EQ(content.str(), "kept");
}

}  // namespace
}  // namespace vendoria::printer
