// Two starts of the real program on a display of the test's own, with a
// window manager: the later start hands over to the first and ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "shell/app/single_instance.h"
#include "tests/http/local_server.h"

extern char** environ;

namespace vendoria::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing::TempDir;

// A child process, killed when the handle goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_overrides,
        const std::string& out_file = "/dev/null", int keep_fd = -1) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      size_t eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env_overrides) env[k] = v;
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, 3);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

  // The exit status once the process ended within `limit`; -1 otherwise.
  int WaitExit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    exited_ = true;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// An X server and a window manager of the test's own.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    server_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
        std::map<std::string, std::string>{}, "/dev/null", fds[1]);
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox"}, Env());
    // Ready once the manager announces itself on the root window.
    for (int i = 0; i < 200 && Run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") == std::string::npos;
         ++i) {
      std::this_thread::sleep_for(20ms);
    }
  }
  bool ok() const { return !name_.empty(); }
  std::map<std::string, std::string> Env() const { return {{"DISPLAY", name_}}; }

  // Runs a shell command against this display; its standard output.
  std::string Run(const std::string& command) const {
    std::string full = "DISPLAY=" + name_ + " " + command + " 2>/dev/null";
    FILE* p = ::popen(full.c_str(), "r");
    if (!p) return "";
    std::string out;
    std::array<char, 512> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // The window titled "Bramwick Vendoria" of `pid`, waiting up to `limit`.
  std::string MainWindowOf(pid_t pid, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    do {
      std::string ids = Run("xdotool search --all --pid " + std::to_string(pid) + " --name '^Bramwick Vendoria$'");
      if (!ids.empty()) return ids.substr(0, ids.find('\n'));
      std::this_thread::sleep_for(50ms);
    } while (Clock::now() < deadline);
    return "";
  }
  std::string State(const std::string& window) const { return Run("xprop -id " + window + " _NET_WM_STATE"); }
  bool Hidden(const std::string& window) const {
    return State(window).find("_NET_WM_STATE_HIDDEN") != std::string::npos;
  }
  std::string Active() const { return Run("xdotool getactivewindow"); }

 private:
  std::unique_ptr<Child> server_;
  std::unique_ptr<Child> wm_;
  std::string name_;
};

// Folders of a user of the program: home, runtime and data folders.
struct UserFolders {
  TempDir root;
  std::string runtime = root.path() + "/run";
  std::map<std::string, std::string> Env(const std::string& data = "data") const {
    return {{"HOME", root.path()},
            {"XDG_RUNTIME_DIR", runtime},
            {"XDG_DATA_HOME", root.path() + "/" + data},
            {"XDG_CONFIG_HOME", root.path() + "/config"},
            {"XDG_CACHE_HOME", root.path() + "/cache"}};
  }
  UserFolders() { ::mkdir(runtime.c_str(), 0700); }
};

std::map<std::string, std::string> Merge(std::map<std::string, std::string> a,
                                         const std::map<std::string, std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

class SecondStartTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display_.ok()) << "Xvfb did not start"; }

  // Starts the first copy and waits for its window "main".
  std::unique_ptr<Child> StartFirst(std::string* window) {
    auto first = std::make_unique<Child>(std::vector<std::string>{VENDORIA_PROGRAM},
                                         Merge(user_.Env(), display_.Env()), user_.root.path() + "/first.log");
    *window = display_.MainWindowOf(first->pid(), 30s);
    return first;
  }

  PrivateDisplay display_;
  UserFolders user_;
};

TEST_F(SecondStartTest, HandsOverRestoresTheMinimisedWindowAndEnds) {
  std::string window;
  auto first = StartFirst(&window);
  ASSERT_FALSE(window.empty()) << "the first copy opened no window";
  const std::vector<std::vector<std::string>> argument_lists = {{}, {"/tmp/ticket 12.pdf", "--print"}};
  for (const auto& extra : argument_lists) {
    SCOPED_TRACE(extra.size());
    display_.Run("xdotool windowminimize --sync " + window);
    ASSERT_TRUE(display_.Hidden(window));

    std::vector<std::string> argv = {VENDORIA_PROGRAM};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // A data folder of its own shows whether the later start touches one.
    Child second(argv, Merge(user_.Env("second-data"), display_.Env()));
    EXPECT_EQ(second.WaitExit(20s), 0);
    EXPECT_EQ(display_.Run("xdotool search --all --pid " + std::to_string(second.pid()) + " --name ."), "");
    EXPECT_FALSE(fs::exists(user_.root.path() + "/second-data"));

    // The first copy brings its window back and focuses it.
    const auto deadline = Clock::now() + 5s;
    while ((display_.Hidden(window) || display_.Active() != window) && Clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(display_.Hidden(window)) << display_.State(window);
    EXPECT_EQ(display_.Active(), window);
  }
}

TEST_F(SecondStartTest, OtherCodesAreAnsweredAndIgnored) {
  std::string window;
  auto first = StartFirst(&window);
  ASSERT_FALSE(window.empty());
  display_.Run("xdotool windowminimize --sync " + window);
  ASSERT_TRUE(display_.Hidden(window));
  SingleInstance probe(user_.runtime, MakeSingleInstanceNames("com.bramwick.vendoria"));
  ASSERT_FALSE(probe.is_first());
  for (uint64_t code : {0ull, 7ull, 1541ull, 1544ull}) {
    EXPECT_EQ(probe.Send(code, "/w").answer, std::optional<int64_t>(1)) << code;
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(display_.Hidden(window));
  // The older "|" form is recognised and brings the window back.
  EXPECT_EQ(probe.Send(kPipeHandOverCode, "/w|x").answer, std::optional<int64_t>(1));
  const auto deadline = Clock::now() + 5s;
  while (display_.Hidden(window) && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(display_.Hidden(window));
}

TEST_F(SecondStartTest, LaterStartLooksForTheListenerThenHandsOverOrGivesUp) {
  // The test plays a first copy that is still starting: the lock is held,
  // nobody listens yet.
  SingleInstance first(user_.runtime, MakeSingleInstanceNames("com.bramwick.vendoria"));
  ASSERT_TRUE(first.is_first());
  {
    Child second({VENDORIA_PROGRAM}, Merge(user_.Env(), display_.Env()));
    EXPECT_EQ(second.WaitExit(20s), 0);  // after its tries, without a hand-over
    EXPECT_EQ(display_.Run("xdotool search --all --pid " + std::to_string(second.pid()) + " --name ."), "");
  }
  std::vector<HandOver> received;
  std::mutex mu;
  const std::string working = user_.root.path();
  Child second({"/bin/sh", "-c", "cd '" + working + "' && exec '" VENDORIA_PROGRAM "' 'a b' ''"},
               Merge(user_.Env(), display_.Env()));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(first.Listen([&](HandOver h) {
                    std::lock_guard<std::mutex> lock(mu);
                    received.push_back(std::move(h));
                  }).ok());
  EXPECT_EQ(second.WaitExit(20s), 0);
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
  ASSERT_TRUE(fs::exists(user_.runtime + "/com.bramwick.vendoria-siw"));  // left behind
  std::string again;
  auto next = StartFirst(&again);
  EXPECT_FALSE(again.empty()) << "the next start did not open its window";
  // And it is reachable in its turn.
  SingleInstance probe(user_.runtime, MakeSingleInstanceNames("com.bramwick.vendoria"));
  EXPECT_FALSE(probe.is_first());
  EXPECT_EQ(probe.Send(7, "").answer, std::optional<int64_t>(1));
}

}  // namespace
}  // namespace vendoria::app
