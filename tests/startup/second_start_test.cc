// Starts of the real program on a display of the test's own, with a window
// manager: the later start hands over to the first and ends; the first
// raises its own limit on open files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/app/single_instance.h"
#include "tests/app/desktop_session.h"

namespace vendoria::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Child;
using testing::TempDir;
using testing::XSession;

// The exit code of a child that ended within `limit`; -1 otherwise.
int ExitCode(Child& child, std::chrono::milliseconds limit) {
  std::optional<int> status = child.Wait(limit);
  if (!status) return -1;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

class SecondStartTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(x_.ok()) << "Xvfb did not start"; }

  // The user's environment on the test's display, with the data folder
  // `data` under the home.
  std::map<std::string, std::string> Env(const std::string& data = "data") const {
    auto env = x_.Env(home_);
    env["XDG_DATA_HOME"] = home_.path() + "/" + data;
    return env;
  }
  // The runtime folder that Env names.
  const std::string& runtime() const { return home_.path(); }

  // Runs an X tool on the display; its output without the final line feed.
  std::string Run(const std::vector<std::string>& argv) const {
    std::string out = x_.Tool(argv);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  // The window titled "Bramwick Vendoria" of `pid`, waiting up to `limit`.
  std::string MainWindowOf(int pid, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    do {
      std::string ids = Run({"xdotool", "search", "--all", "--pid", std::to_string(pid), "--name", "^Bramwick Vendoria$"});
      if (!ids.empty()) return ids.substr(0, ids.find('\n'));
      std::this_thread::sleep_for(50ms);
    } while (Clock::now() < deadline);
    return "";
  }
  std::string WindowsOf(int pid) const {
    return Run({"xdotool", "search", "--all", "--pid", std::to_string(pid), "--name", "."});
  }
  std::string State(const std::string& window) const { return Run({"xprop", "-id", window, "_NET_WM_STATE"}); }
  bool Hidden(const std::string& window) const {
    return State(window).find("_NET_WM_STATE_HIDDEN") != std::string::npos;
  }
  std::string Active() const { return Run({"xdotool", "getactivewindow"}); }
  // Minimises `window` and waits until the window manager shows it hidden. A
  // request made while a new window is still being mapped can be lost under
  // load, so it is made again until it holds (10 s at most).
  void Minimise(const std::string& window) const {
    const auto deadline = Clock::now() + 10s;
    do {
      Run({"xdotool", "windowminimize", window});
      const auto settle = Clock::now() + 1s;
      while (!Hidden(window) && Clock::now() < settle) std::this_thread::sleep_for(50ms);
    } while (!Hidden(window) && Clock::now() < deadline);
  }

  // Starts the first copy and waits for its window "main".
  std::unique_ptr<Child> StartFirst(std::string* window) {
    auto first = std::make_unique<Child>(std::vector<std::string>{VENDORIA_PROGRAM}, Env());
    *window = MainWindowOf(first->pid(), 30s);
    return first;
  }

  XSession x_;
  TempDir home_;
};

TEST_F(SecondStartTest, HandsOverRestoresTheMinimisedWindowAndEnds) {
  std::string window;
  auto first = StartFirst(&window);
  ASSERT_FALSE(window.empty()) << "the first copy opened no window";
  const std::vector<std::vector<std::string>> argument_lists = {{}, {"/tmp/ticket 12.pdf", "--print"}};
  for (const auto& extra : argument_lists) {
    SCOPED_TRACE(extra.size());
    Minimise(window);
    ASSERT_TRUE(Hidden(window));

    std::vector<std::string> argv = {VENDORIA_PROGRAM};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // A data folder of its own shows whether the later start touches one.
    Child second(argv, Env("second-data"));
    EXPECT_EQ(ExitCode(second, 20s), 0);
    EXPECT_EQ(WindowsOf(second.pid()), "");
    EXPECT_FALSE(fs::exists(home_.path() + "/second-data"));

    // The first copy brings its window back and focuses it.
    const auto deadline = Clock::now() + 5s;
    while ((Hidden(window) || Active() != window) && Clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(Hidden(window)) << State(window);
    EXPECT_EQ(Active(), window);
  }
}

TEST_F(SecondStartTest, OtherCodesAreAnsweredAndIgnored) {
  std::string window;
  auto first = StartFirst(&window);
  ASSERT_FALSE(window.empty());
  Minimise(window);
  ASSERT_TRUE(Hidden(window));
  SingleInstance probe(runtime(), MakeSingleInstanceNames("com.bramwick.vendoria"));
  ASSERT_FALSE(probe.is_first());
  for (uint64_t code : {0ull, 7ull, 1541ull, 1544ull}) {
    EXPECT_EQ(probe.Send(code, "/w").answer, std::optional<int64_t>(1)) << code;
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(Hidden(window));
  // The older "|" form is recognised and brings the window back.
  EXPECT_EQ(probe.Send(kPipeHandOverCode, "/w|x").answer, std::optional<int64_t>(1));
  const auto deadline = Clock::now() + 5s;
  while (Hidden(window) && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(Hidden(window));
}

TEST_F(SecondStartTest, LaterStartLooksForTheListenerThenHandsOverOrGivesUp) {
  // The test plays a first copy that is still starting: the lock is held,
  // nobody listens yet.
  SingleInstance first(runtime(), MakeSingleInstanceNames("com.bramwick.vendoria"));
  ASSERT_TRUE(first.is_first());
  {
    Child second({VENDORIA_PROGRAM}, Env());
    EXPECT_EQ(ExitCode(second, 20s), 0);  // after its tries, without a hand-over
    EXPECT_EQ(WindowsOf(second.pid()), "");
  }
  std::vector<HandOver> received;
  std::mutex mu;
  const std::string working = home_.path();
  Child second({"/bin/sh", "-c", "cd '" + working + "' && exec '" VENDORIA_PROGRAM "' 'a b' ''"},
               Env());
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(first.Listen([&](HandOver h) {
                    std::lock_guard<std::mutex> lock(mu);
                    received.push_back(std::move(h));
                  }).ok());
  EXPECT_EQ(ExitCode(second, 20s), 0);
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].working_folder, fs::canonical(working).string());
  EXPECT_EQ(received[0].arguments, (std::vector<std::string>{VENDORIA_PROGRAM, "a b", ""}));
}

TEST_F(SecondStartTest, StartAfterAKilledFirstCopyIsAFirstCopy) {
  std::string window;
  auto first = StartFirst(&window);
  ASSERT_FALSE(window.empty());
  first->Kill();
  ASSERT_TRUE(fs::exists(runtime() + "/com.bramwick.vendoria-siw"));  // left behind
  std::string again;
  auto next = StartFirst(&again);
  EXPECT_FALSE(again.empty()) << "the next start did not open its window";
  // And it is reachable in its turn.
  SingleInstance probe(runtime(), MakeSingleInstanceNames("com.bramwick.vendoria"));
  EXPECT_FALSE(probe.is_first());
  EXPECT_EQ(probe.Send(7, "").answer, std::optional<int64_t>(1));
}

// A FIFO at the lock's name is no lock: the program opens its window at once
// as a first copy on its own, listening for nothing, and so does a start
// beside it, rather than waiting on the FIFO or handing over through it.
TEST_F(SecondStartTest, FifoAtTheLocksNameMakesFirstCopiesOnTheirOwn) {
  const std::string lock = runtime() + "/com.bramwick.vendoria-sim";
  ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
  Child first({VENDORIA_PROGRAM}, Env());
  EXPECT_FALSE(MainWindowOf(first.pid(), 30s).empty()) << "the start waited on the FIFO";
  Child second({VENDORIA_PROGRAM}, Env("second-data"));
  EXPECT_FALSE(MainWindowOf(second.pid(), 30s).empty()) << "the start beside it handed over";
  EXPECT_FALSE(second.Wait(0ms).has_value());
  EXPECT_FALSE(fs::exists(runtime() + "/com.bramwick.vendoria-siw"));
  struct stat st;
  EXPECT_TRUE(::lstat(lock.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

// Without XDG_RUNTIME_DIR (nor a login runtime folder), the two copies meet
// in a private folder of the user's cache, never in a shared one.
TEST_F(SecondStartTest, WithoutARuntimeFolderTheCopiesMeetInTheCache) {
  if (fs::exists("/run/user/" + std::to_string(::geteuid()))) {
    GTEST_SKIP() << "this machine's login runtime folder would be shared with other runs";
  }
  auto env = Env();
  env.erase("XDG_RUNTIME_DIR");
  Child first({VENDORIA_PROGRAM}, env);
  ASSERT_FALSE(MainWindowOf(first.pid(), 30s).empty()) << "the first copy opened no window";
  env["XDG_DATA_HOME"] = home_.path() + "/second-data";
  Child second({VENDORIA_PROGRAM}, env);
  EXPECT_EQ(ExitCode(second, 20s), 0);
  EXPECT_EQ(WindowsOf(second.pid()), "");
  EXPECT_FALSE(fs::exists(home_.path() + "/second-data"));
  const fs::path folder = home_.path() + "/cache/com.bramwick.vendoria.instance";
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(folder / "com.bramwick.vendoria-sim"));
  EXPECT_TRUE(fs::exists(folder / "com.bramwick.vendoria-siw"));
}

// The program raises its own soft limit on open files to the hard limit,
// whatever limit it was started with, so that many connections at once
// leave descriptors for the databases and the vault.
TEST_F(SecondStartTest, RaisesItsOwnOpenFileLimit) {
  Child program({"sh", "-c", "ulimit -n 1024 && ulimit -Sn 100 && exec \"$0\"", VENDORIA_PROGRAM}, Env());
  ASSERT_FALSE(MainWindowOf(program.pid(), 30s).empty()) << "the program opened no window";
  std::ifstream limits("/proc/" + std::to_string(program.pid()) + "/limits");
  std::string line, open_files;
  while (std::getline(limits, line)) {
    if (line.starts_with("Max open files")) open_files = line;
  }
  std::istringstream fields(open_files.substr(std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "1024") << open_files;
  EXPECT_EQ(hard, "1024") << open_files;
}

}  // namespace
}  // namespace vendoria::app
