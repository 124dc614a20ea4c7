// Serial printers for real on pseudo-terminals.
#include "shell/printer/serial_port.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "shell/common/json_text.h"
#include "shell/common/text.h"
#include "shell/printer/printer_service.h"
#include "tests/printer/command_outcome.h"
#include "tests/printer/fake_printer_env.h"
#include "tests/printer/loopback_listener.h"
#include "tests/support/other_account.h"
#include "tests/support/temp_dir.h"
#include "tests/support/shell_command.h"

namespace vendoria::printer {
namespace {

using testing::FakePrinterEnv;
using testing::Outcome;
using testing::SampleTicket;
using Clock = std::chrono::steady_clock;

std::string NoAnswerText(const std::string& port, const std::string& description) {
  return "err Le port " + port + " ne r\u00e9pond pas (" + description +
         "). V\u00e9rifiez que l\u2019imprimante est allum\u00e9e et associ\u00e9e.";
}

// Every field of a terminal's line settings, as comparable text.
std::string LineSettingsOf(int fd) {
  struct termios2 tio;
  if (ioctl(fd, TCGETS2, &tio) != 0) return "unreadable";
  char text[256];
  int n = snprintf(text, sizeof text, "i=%x o=%x c=%x l=%x line=%u speed=%u/%u cc=", tio.c_iflag, tio.c_oflag,
                   tio.c_cflag, tio.c_lflag, tio.c_line, tio.c_ispeed, tio.c_ospeed);
  std::string out(text, static_cast<size_t>(n));
  for (cc_t c : tio.c_cc) out += std::to_string(c) + ",";
  return out;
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

  // The port's line settings as text (the master reads its slave's).
  std::string LineSettings() const { return LineSettingsOf(master_.get()); }

  // Lets accounts other than this one open the port.
  bool OpenToEveryone() const { return chmod(slave_.c_str(), 0666) == 0; }

  // Reads up to `most` bytes of what the port has sent so far, without
  // waiting.
  std::string ReadAvailable(size_t most) {
    std::string data;
    char buf[65536];
    while (data.size() < most) {
      pollfd p{master_.get(), POLLIN, 0};
      if (poll(&p, 1, 0) != 1) return data;
      ssize_t n = read(master_.get(), buf, std::min(sizeof buf, most - data.size()));
      if (n <= 0) return data;
      data.append(buf, static_cast<size_t>(n));
    }
    return data;
  }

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


// Another process that runs `setup`, then keeps what it holds until the
// test lets go, runs `teardown` and ends. Only async-signal-safe calls in
// either.
class HelperProcess {
 public:
  HelperProcess(const std::function<bool()>& setup, const std::function<void()>& teardown) {
    int ready[2], stop[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(stop, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(stop[1]);
      char ok = setup() ? '1' : '0';
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(stop[0], &c, 1);  // until the test lets go
      teardown();
      _exit(0);
    }
    close(ready[1]);
    close(stop[0]);
    stop_ = stop[1];
    char ok = '0';
    ok_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == '1';
    close(ready[0]);
  }
  ~HelperProcess() { Stop(); }
  // Whether `setup` succeeded.
  bool ok() const { return ok_; }
  void Stop() {
    if (stop_ >= 0) close(stop_);
    stop_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  bool ok_ = false;
};

// Another process that keeps the port open, as a terminal program or an
// RFCOMM connect tool would; with `exclusive` it also asks for exclusive use.
class PortHolder {
 public:
  PortHolder(const std::string& path, bool exclusive)
      : process_(
            [this, path, exclusive] {
              fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
              return fd_ >= 0 && (!exclusive || ioctl(fd_, TIOCEXCL) == 0);
            },
            [this, exclusive] {
              if (exclusive) ioctl(fd_, TIOCNXCL);
            }) {}
  bool held() const { return process_.ok(); }
  void Stop() { process_.Stop(); }

 private:
  int fd_ = -1;  // in the holder's process
  HelperProcess process_;
};

// printer_check on `port` as another program run by an ordinary account
// would do it: the command harness as "nobody" when these tests run as root
// (root passes the kernel's exclusive mode), else as this same account.
// "ok" or the rejection text.
std::string CheckAsAnotherUser(const std::string& port) {
  const char* invoke = std::getenv("VENDORIA_INVOKE");
  if (invoke == nullptr) return "no VENDORIA_INVOKE";
  std::string request = Json{{"cmd", "printer_check"}, {"args", {{"address", "serial:" + port}}}}.dump();
  std::string command = "printf '%s\\n' '" + request + "' | ";
  if (geteuid() == 0) command += "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  command += vendoria::testing::ProgramForOtherAccount(invoke) + " --data-dir /nonexistent 2>&1";
  const std::string out = vendoria::testing::RunShellCommand(command).output;
  Json answer = Json::parse(out, nullptr, /*allow_exceptions=*/false);
  if (answer.is_object() && answer.contains("ok")) return "ok";
  if (answer.is_object() && answer.contains("err")) return answer["err"].get<std::string>();
  return "unexpected: " + out;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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
    auto start = Clock::now();
    Status status = WriteSerialPrinter(port.value(), "COM7", SampleTicket(1 << 20), /*write_timeout_ms=*/300);
    double seconds = SecondsSince(start);
    EXPECT_EQ(status.message(), "Impression interrompue sur COM7 : failed to write whole buffer");
    EXPECT_GE(seconds, 0.3);
    EXPECT_LE(seconds, 1.3);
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

TEST(SerialPrinterTest, StalledPortEndsTheWriteCommandAfterTenSeconds) {
  Pty pty;  // open, but nobody reads
  ASSERT_FALSE(pty.slave().empty());
  FakePrinterEnv env;
  auto start = Clock::now();
  EXPECT_EQ(Outcome(PrinterWriteWith(env, "serial:" + pty.slave(), Base64Encode(SampleTicket(1 << 20)))),
            "err Impression interrompue sur " + pty.slave() + " : failed to write whole buffer");
  double seconds = SecondsSince(start);
  EXPECT_GE(seconds, 10.0);
  EXPECT_LE(seconds, 11.0);
}

TEST(SerialPrinterTest, PortThatKeepsTakingBytesIsNeverCutOffAndOneThatStopsIsAfterTheLimit) {
  // The printer pauses for less than the limit again and again, so the whole
  // transfer lasts several limits; then it stops for good.
  Pty pty;
  auto port = OpenSerialPrinter(pty.slave(), 115200);
  ASSERT_TRUE(port.ok()) << port.error();
  constexpr int kLimitMs = 1000;
  const std::string ticket = SampleTicket(200000);  // far more than the pauses let through
  std::promise<Clock::time_point> last_read;
  auto reader = std::async(std::launch::async, [&] {
    std::string data;
    for (int pause = 0; pause < 4; ++pause) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      data += pty.ReadAvailable(16384);
    }
    last_read.set_value(Clock::now());
    return data;
  });
  auto start = Clock::now();
  Status status = WriteSerialPrinter(port.value(), "COM7", ticket, kLimitMs);
  auto end = Clock::now();
  std::string received = reader.get();
  EXPECT_EQ(status.message(), "Impression interrompue sur COM7 : failed to write whole buffer");
  EXPECT_GE(end - start, std::chrono::milliseconds(2800));  // four pauses went by
  double after_last_read = std::chrono::duration<double>(end - last_read.get_future().get()).count();
  // The reader notes its last read just after the bytes left, so the
  // printer's last progress may come a hair before that mark.
  EXPECT_GE(after_last_read, 0.95);
  // A terminal passes on what it still holds after the reader's last read a
  // little later, which is progress and starts the limit once more.
  EXPECT_LE(after_last_read, 2.5);
  EXPECT_TRUE(ticket.compare(0, received.size(), received) == 0);

  // The same pauses with a reader that goes on to the end: every byte arrives.
  Pty second;
  auto again = OpenSerialPrinter(second.slave(), 115200);
  ASSERT_TRUE(again.ok()) << again.error();
  auto full = std::async(std::launch::async, [&] {
    std::string data;
    for (int pause = 0; pause < 4; ++pause) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      data += second.ReadAvailable(16384);
    }
    return data + second.Read(ticket.size() - data.size());
  });
  EXPECT_TRUE(WriteSerialPrinter(again.value(), "COM7", ticket, kLimitMs).ok());
  EXPECT_TRUE(full.get() == ticket);
}

TEST(SerialPrinterTest, ReleasedPortOpensForAnotherUserAfterEveryPath) {
  Pty pty;
  ASSERT_TRUE(pty.OpenToEveryone());
  PortHolder holder(pty.slave(), /*exclusive=*/false);  // keeps the terminal alive between our opens
  ASSERT_TRUE(holder.held());
  const std::string busy = "Le port " + pty.slave() +
                           " ne r\u00e9pond pas (Device or resource busy). V\u00e9rifiez que l\u2019imprimante est "
                           "allum\u00e9e et associ\u00e9e.";
  FakePrinterEnv env;
  const std::string address = "serial:" + pty.slave();
  ASSERT_EQ(CheckAsAnotherUser(pty.slave()), "ok");

  EXPECT_EQ(Outcome(PrinterCheckWith(env, address)), "ok null");
  EXPECT_EQ(CheckAsAnotherUser(pty.slave()), "ok") << "after a check";

  auto drained = std::async(std::launch::async, [&] { return pty.Read(3); });
  EXPECT_EQ(Outcome(PrinterWriteWith(env, address, "QUJD")), "ok null");
  EXPECT_EQ(drained.get(), "ABC");
  EXPECT_EQ(CheckAsAnotherUser(pty.slave()), "ok") << "after a write";

  {
    auto held = OpenSerialPrinter(pty.slave(), 9600);
    ASSERT_TRUE(held.ok()) << held.error();
    EXPECT_EQ(CheckAsAnotherUser(pty.slave()), busy) << "while this program holds it";
    EXPECT_FALSE(WriteSerialPrinter(held.value(), "COM7", SampleTicket(1 << 20), /*write_timeout_ms=*/200).ok());
  }
  EXPECT_EQ(CheckAsAnotherUser(pty.slave()), "ok") << "after a failed write";

  {
    auto first = OpenSerialPrinter(pty.slave(), 9600);
    ASSERT_TRUE(first.ok()) << first.error();
    auto moved = std::move(first.value());  // ownership moves; the port is released once
    EXPECT_EQ(Outcome(PrinterCheckWith(env, address)), "err " + busy);
    EXPECT_EQ(CheckAsAnotherUser(pty.slave()), busy) << "a refused open gave the holder's exclusive use away";
  }
  EXPECT_EQ(CheckAsAnotherUser(pty.slave()), "ok") << "after a refused second open";
}

TEST(SerialPrinterTest, PortAnotherProgramHoldsForExclusiveUseIsBusyAndStaysItsOwn) {
  Pty pty;
  ASSERT_TRUE(pty.OpenToEveryone());
  const std::string busy = "Le port " + pty.slave() +
                           " ne r\u00e9pond pas (Device or resource busy). V\u00e9rifiez que l\u2019imprimante est "
                           "allum\u00e9e et associ\u00e9e.";
  FakePrinterEnv env;
  PortHolder holder(pty.slave(), /*exclusive=*/true);
  ASSERT_TRUE(holder.held());
  EXPECT_EQ(Outcome(PrinterCheckWith(env, "serial:" + pty.slave())), "err " + busy);  // even for root
  EXPECT_EQ(Outcome(PrinterWriteWith(env, "serial:" + pty.slave(), "QUJD")), "err " + busy);
  EXPECT_EQ(CheckAsAnotherUser(pty.slave()), busy) << "the holder's exclusive use was given away";
  holder.Stop();
  EXPECT_EQ(Outcome(PrinterCheckWith(env, "serial:" + pty.slave())), "ok null");
}

TEST(SerialPrinterTest, NeverBecomesTheControllingTerminal) {
  // A process without a controlling terminal, like the desktop program
  // started from a session, opens the port; a port that became its
  // controlling terminal would hang it up when the printer goes away.
  Pty pty;
  ASSERT_FALSE(pty.slave().empty());
  pid_t child = fork();
  if (child == 0) {
    if (setsid() < 0) _exit(2);
    auto port = OpenSerialPrinter(pty.slave(), 9600);
    if (!port.ok()) _exit(3);
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    _exit(tty < 0 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A terminal someone works in: the shell's side of it keeps it alive, in
// line mode with echo, at a speed of its own.
class UsersTerminal {
 public:
  UsersTerminal() : shell_(open(pty_.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    struct termios2 tio;
    if (!shell_.valid() || ioctl(shell_.get(), TCGETS2, &tio) != 0) return;
    tio.c_lflag |= ECHO | ICANON | ISIG;
    tio.c_cflag = (tio.c_cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = tio.c_ospeed = 31250;
    tio.c_cc[VMIN] = 3;
    ok_ = ioctl(shell_.get(), TCSETS2, &tio) == 0;
  }
  bool ok() const { return ok_; }
  Pty& pty() { return pty_; }
  int shell() const { return shell_.get(); }

 private:
  Pty pty_;
  UniqueFd shell_;
  bool ok_ = false;
};

TEST(SerialPrinterTest, PortGoesBackWithTheLineSettingsItHadHoweverTheCommandEnds) {
  UsersTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  Pty& pty = terminal.pty();
  const std::string before = pty.LineSettings();
  const std::string address = "serial:" + pty.slave() + "@9600";
  FakePrinterEnv env;

  EXPECT_EQ(Outcome(PrinterCheckWith(env, address)), "ok null");
  EXPECT_EQ(pty.LineSettings(), before) << "after a check";

  auto drained = std::async(std::launch::async, [&] { return pty.Read(3); });
  EXPECT_EQ(Outcome(PrinterWriteWith(env, address, "QUJD")), "ok null");
  EXPECT_EQ(drained.get(), "ABC");
  EXPECT_EQ(pty.LineSettings(), before) << "after a write";

  {
    auto port = OpenSerialPrinter(pty.slave(), 9600);
    ASSERT_TRUE(port.ok()) << port.error();
    EXPECT_NE(pty.LineSettings(), before) << "raw while the program holds it";
    EXPECT_EQ(WriteSerialPrinter(port.value(), "COM7", SampleTicket(1 << 20), /*write_timeout_ms=*/300).message(),
              "Impression interrompue sur COM7 : failed to write whole buffer");
  }
  EXPECT_EQ(pty.LineSettings(), before) << "after a stalled write";
  pty.ReadAvailable(SIZE_MAX);

  // A write that fails: a line discipline that refuses every write, in
  // place only while the ticket goes (it answers no terminal request either).
  {
    auto port = OpenSerialPrinter(pty.slave(), 9600);
    ASSERT_TRUE(port.ok()) << port.error();
    constexpr int kNullLineDiscipline = 27, kTerminalLineDiscipline = 0;
    int discipline = kNullLineDiscipline;
    if (ioctl(terminal.shell(), TIOCSETD, &discipline) != 0) GTEST_SKIP() << "no null line discipline here";
    EXPECT_EQ(WriteSerialPrinter(port.value(), "COM7", "ABC").message(),
              "Impression interrompue sur COM7 : Operation not supported (os error 95)");
    discipline = kTerminalLineDiscipline;
    ASSERT_EQ(ioctl(terminal.shell(), TIOCSETD, &discipline), 0);
  }
  EXPECT_EQ(pty.LineSettings(), before) << "after a failed write";
}

TEST(SerialPrinterTest, ConsoleDevicesAreRefusedByTheirNumbers) {
  const struct {
    unsigned major, minor;
    int refusal;
  } cases[] = {
      {4, 0, EACCES},    // tty0, the console in front
      {4, 1, EACCES},    // tty1
      {4, 63, EACCES},   // the last virtual console
      {4, 64, 0},        // ttyS0
      {4, 255, 0},       // ttyS191
      {5, 0, EACCES},    // /dev/tty
      {5, 1, EACCES},    // /dev/console
      {5, 2, EACCES},    // /dev/ptmx and /dev/pts/ptmx: a new pseudo-terminal's master
      {2, 0, EACCES},    // ptyp0, an older pseudo-terminal's master
      {3, 0, 0},         // ttyp0, its slave: a terminal like /dev/pts/0
      {7, 0, ENOTTY},    // vcs
      {7, 1, ENOTTY},    // vcs1
      {7, 128, ENOTTY},  // vcsa
      {7, 65, ENOTTY},   // vcsu1
      {136, 0, 0},       // /dev/pts/0
      {166, 0, 0},       // ttyACM0
      {188, 0, 0},       // ttyUSB0
      {216, 0, 0},       // rfcomm0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RefusedPortDevice(c.major, c.minor), c.refusal) << c.major << ":" << c.minor;
  }
}

TEST(SerialPrinterTest, RefusesTheConsolesUnderAnyName) {
  std::vector<std::pair<std::string, std::string>> cases;  // port, description
  auto add_if_there = [&](const std::string& path, const char* description) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) cases.emplace_back(path, description);
  };
  for (const char* path :
       {"/dev/tty", "/dev/console", "/dev/tty0", "/dev/tty1", "/dev/tty63", "/dev/ptmx", "/dev/pts/ptmx"}) {
    add_if_there(path, "Permission denied");
  }
  for (const char* path : {"/dev/vcs", "/dev/vcs1", "/dev/vcsa", "/dev/vcsu"}) {
    add_if_there(path, "Inappropriate ioctl for device");
  }
  // Other names for the same devices are refused all the same. Making them
  // takes the right to make device files; the numbers alone decide, so the
  // devices need not exist here.
  vendoria::testing::TempDir dir("vendoria-serial");
  ASSERT_FALSE(dir.path().empty());
  const struct {
    const char* name;
    unsigned major, minor;
    const char* description;
  } aliases[] = {
      {"tty", 5, 0, "Permission denied"},
      {"console", 5, 1, "Permission denied"},
      {"tty0", 4, 0, "Permission denied"},
      {"tty7", 4, 7, "Permission denied"},
      {"ptmx", 5, 2, "Permission denied"},
      {"ptyp0", 2, 0, "Permission denied"},
      {"vcsa1", 7, 129, "Inappropriate ioctl for device"},
  };
  for (const auto& alias : aliases) {
    std::string path = dir.path() + "/" + alias.name;
    if (mknod(path.c_str(), S_IFCHR | 0600, makedev(alias.major, alias.minor)) == 0) {
      cases.emplace_back(path, alias.description);
    }
  }
  ASSERT_FALSE(cases.empty());
  // Checks only: should the refusal ever fail, no byte reaches the
  // machine's real consoles. The write command opens ports the same way.
  FakePrinterEnv env;
  for (const auto& [port, description] : cases) {
    EXPECT_EQ(Outcome(PrinterCheckWith(env, "serial:" + port)), NoAnswerText(port, description));
  }
}

TEST(SerialPrinterTest, RefusesItsOwnControllingTerminalAndKeepsOtherPseudoTerminals) {
  // A helper process in a session of its own whose controlling terminal is
  // a pseudo-terminal, as when the program is started from a terminal
  // window, asks for that terminal by its name and as /dev/tty, and for
  // another pseudo-terminal.
  UsersTerminal own;
  Pty other;
  ASSERT_TRUE(own.ok());
  const std::string before = own.pty().LineSettings();
  int answers[2];
  ASSERT_EQ(pipe2(answers, O_CLOEXEC), 0);
  pid_t child = fork();
  if (child == 0) {
    close(answers[0]);
    if (setsid() < 0) _exit(2);
    UniqueFd ctty(open(own.pty().slave().c_str(), O_RDWR | O_CLOEXEC));  // a session leader's first terminal
    pid_t session = 0;
    if (!ctty.valid() || ioctl(ctty.get(), TIOCGSID, &session) != 0) _exit(3);
    FakePrinterEnv env;
    std::string out = Outcome(PrinterWriteWith(env, "serial:" + own.pty().slave(), "QUJD")) + "\n" +
                      Outcome(PrinterCheckWith(env, "serial:" + own.pty().slave())) + "\n" +
                      Outcome(PrinterCheckWith(env, "serial:/dev/tty")) + "\n" +
                      Outcome(PrinterCheckWith(env, "serial:" + other.slave())) + "\n";
    (void)!write(answers[1], out.data(), out.size());
    _exit(0);
  }
  ASSERT_GT(child, 0);
  close(answers[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(answers[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(answers[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the helper could not take the terminal";
  const std::string busy = NoAnswerText(own.pty().slave(), "Device or resource busy");
  EXPECT_EQ(out, busy + "\n" + busy + "\n" + NoAnswerText("/dev/tty", "Permission denied") + "\nok null\n");
  EXPECT_EQ(own.pty().ReadAvailable(SIZE_MAX), "") << "bytes reached the terminal";
  EXPECT_EQ(own.pty().LineSettings(), before);
}

// Another process that leads a session of its own whose controlling
// terminal is `slave`, as the shell in a terminal window does, until it ends.
class SessionOnTerminal {
 public:
  explicit SessionOnTerminal(const std::string& slave)
      : process_(
            [slave] {
              if (setsid() < 0) return false;
              int fd = open(slave.c_str(), O_RDWR);  // a session leader's first terminal becomes its own
              pid_t session = 0;
              return fd >= 0 && ioctl(fd, TIOCGSID, &session) == 0 && session == getpid();
            },
            [] {}) {}
  bool holds() const { return process_.ok(); }

 private:
  HelperProcess process_;
};

TEST(SerialPrinterTest, TerminalOfAnotherSessionIsBusyAndAFreeOneStaysAPort) {
  // The kernel names a terminal's session to the session's members only:
  // this test process is not one.
  UsersTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  Pty& pty = terminal.pty();
  const std::string before = pty.LineSettings();
  const std::string address = "serial:" + pty.slave();
  const std::string busy = NoAnswerText(pty.slave(), "Device or resource busy");
  FakePrinterEnv env;
  {
    SessionOnTerminal shell(pty.slave());
    ASSERT_TRUE(shell.holds());
    // A ticket that would clear the screen and ring the bell.
    EXPECT_EQ(Outcome(PrinterWriteWith(env, address, Base64Encode("\x1b[2J\x07ticket"))), busy);
    EXPECT_EQ(Outcome(PrinterCheckWith(env, address)), busy);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(pty.ReadAvailable(SIZE_MAX), "") << "bytes reached the terminal";
    EXPECT_EQ(pty.LineSettings(), before);
  }
  // Once no session holds it, the same pseudo-terminal is a port, as a
  // virtual serial bridge's is; and looking left it free for a session to
  // take.
  EXPECT_EQ(Outcome(PrinterCheckWith(env, address)), "ok null");
  auto drained = std::async(std::launch::async, [&] { return pty.Read(3); });
  EXPECT_EQ(Outcome(PrinterWriteWith(env, address, "QUJD")), "ok null");
  EXPECT_EQ(drained.get(), "ABC");
  EXPECT_EQ(pty.LineSettings(), before);
  SessionOnTerminal later(pty.slave());
  EXPECT_TRUE(later.holds()) << "the check kept the terminal";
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
  // A FIFO with a reader waiting: opening it for writing would show as a
  // hang-up on the reader's side once closed again.
  std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  UniqueFd reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  std::string link = dir.path() + "/link";
  ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
  FakePrinterEnv env;
  const std::pair<std::string, std::string> cases[] = {
      {file, "Inappropriate ioctl for device"},
      {fifo, "Inappropriate ioctl for device"},
      {link, "Inappropriate ioctl for device"},
      {dir.path(), "Is a directory"},
      {"/dev/null", "Inappropriate ioctl for device"},
      {dir.path() + "/missing", "No such file or directory"},
      {"", "Is a directory"},  // the bare /dev/
  };
  for (const auto& [port, description] : cases) {
    EXPECT_EQ(Outcome(PrinterWriteWith(env, "serial:" + port + "@9600", "QUJD")), NoAnswerText(port, description));
  }
  for (const auto& [port, description] : cases) {
    EXPECT_EQ(Outcome(PrinterCheckWith(env, "serial:" + port + "@9600")), NoAnswerText(port, description));
  }
  std::stringstream content;
  content << std::ifstream(file).rdbuf();
  EXPECT_EQ(content.str(), "kept");
  pollfd p{reader.get(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the FIFO was opened";
}

}  // namespace
}  // namespace vendoria::printer
