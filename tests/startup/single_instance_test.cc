#include "shell/app/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/other_account.h"
#include "tests/support/special_files.h"
#include "tests/support/temp_dir.h"

namespace vendoria::app {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using namespace std::chrono_literals;

TEST(SingleInstanceNamesTest, FormedFromTheIdentifier) {
  SingleInstanceNames names = MakeSingleInstanceNames("com.bramwick.vendoria");
  EXPECT_EQ(names.lock, "com.bramwick.vendoria-sim");
  EXPECT_EQ(names.socket, "com.bramwick.vendoria-siw");
}

TEST(HandOverTextTest, FolderThenNulAndEachArgument) {
  struct Case {
    std::string folder;
    Args args;
    std::string want;
  };
  const Case cases[] = {
      {"/home/a", {"/usr/bin/vendoria"}, std::string("/home/a\0/usr/bin/vendoria", 25)},
      {"/w", {"p", "x y", ""}, std::string("/w\0p\0x y\0", 9)},
      {"", {"p"}, std::string("\0p", 2)},
      {"/w", {}, "/w"},
      {"/d\xff", {"a\xc3"}, std::string("/d\xEF\xBF\xBD\0a\xEF\xBF\xBD", 10)},
  };
  for (const Case& c : cases) EXPECT_EQ(HandOverText(c.folder, c.args), c.want) << c.folder;
}

TEST(DecodeHandOverTest, CodesAndSeparatorsAsTheFirstCopyReadsThem) {
  struct Case {
    uint64_t code;
    std::string bytes;
    std::string folder;
    Args args;
  };
  const Case cases[] = {
      {1543, std::string("/w\0/bin/v\0file.txt", 18), "/w", {"/bin/v", "file.txt"}},
      {1543, "/w", "/w", {}},
      {1543, "", "", {}},
      {1543, std::string("/w\0", 3), "/w", {""}},
      {1543, std::string("\0\0", 2), "", {"", ""}},
      {1543, std::string("/w\0a|b", 6), "/w", {"a|b"}},
      {1543, std::string("/\xff\0\xc3", 4), "/\xEF\xBF\xBD", {"\xEF\xBF\xBD"}},
      {1542, "/w|a|b", "/w", {"a", "b"}},
      {1542, std::string("/w|a\0|ignored", 13), "/w", {"a"}},
      {1542, std::string("\0/w|a", 5), "", {}},
      {1542, "/w|", "/w", {""}},
      {1542, "/w", "/w", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    SCOPED_TRACE(c.bytes);
    std::optional<HandOver> h = DecodeHandOver(c.code, c.bytes);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->working_folder, c.folder);
    EXPECT_EQ(h->arguments, c.args);
  }
  for (uint64_t other : {0ull, 1ull, 1541ull, 1544ull, (1ull << 40) | 1543}) {
    EXPECT_FALSE(DecodeHandOver(other, "/w").has_value()) << other;
  }
}

TEST(HandOverFrameTest, RoundTripsCodeLengthAndAnswer) {
  std::string frame = EncodeFrame(1543, std::string("a\0b", 3));
  ASSERT_EQ(frame.size(), kFrameHeaderSize + 3);
  EXPECT_EQ(frame.substr(0, 12), std::string("\x07\x06\0\0\0\0\0\0\x03\0\0\0", 12));
  unsigned char header[kFrameHeaderSize];
  std::memcpy(header, frame.data(), sizeof header);
  FrameHeader h = DecodeFrameHeader(header);
  EXPECT_EQ(h.code, 1543u);
  EXPECT_EQ(h.length, 3u);
  std::string answer = EncodeAnswer(1);
  unsigned char a[kAnswerSize];
  std::memcpy(a, answer.data(), sizeof a);
  EXPECT_EQ(DecodeAnswer(a), 1);
}

TEST(RuntimeFolderTest, PrivateFolderRule) {
  const uint32_t uid = 1000;
  EXPECT_TRUE(IsPrivateFolder(uid, S_IFDIR | 0700, uid));
  EXPECT_TRUE(IsPrivateFolder(uid, S_IFDIR | 0500, uid));
  EXPECT_FALSE(IsPrivateFolder(uid, S_IFDIR | 0750, uid));
  EXPECT_FALSE(IsPrivateFolder(uid, S_IFDIR | 0707, uid));
  EXPECT_FALSE(IsPrivateFolder(uid, S_IFDIR | 01777, uid));
  EXPECT_FALSE(IsPrivateFolder(0, S_IFDIR | 0700, uid));
  EXPECT_FALSE(IsPrivateFolder(uid, S_IFLNK | 0700, uid));
  EXPECT_FALSE(IsPrivateFolder(uid, S_IFREG | 0600, uid));
}

using testing::TempDir;

class RuntimeFolderChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    for (const char* name : {"xdg", "login"}) {
      fs::create_directory(at(name));
      fs::permissions(at(name), fs::perms(0700));
    }
  }
  std::string at(const std::string& name) const { return root_.path() + "/" + name; }
  // A session's places: XDG_RUNTIME_DIR (or none), the login folder, and
  // the cache folder under the test's own cache.
  RuntimeFolderPlaces Places(const std::string& xdg) const {
    return {xdg, at("login"), at("cache") + "/com.bramwick.vendoria.instance"};
  }

  TempDir root_;
};

TEST_F(RuntimeFolderChoiceTest, PrivateXdgRuntimeDirFirstThenTheLoginFolder) {
  EXPECT_EQ(UserRuntimeFolder(Places(at("xdg"))).value(), at("xdg"));
  // One session with XDG_RUNTIME_DIR, another without: the same folder.
  EXPECT_EQ(UserRuntimeFolder(Places(at("login"))).value(), at("login"));
  EXPECT_EQ(UserRuntimeFolder(Places("")).value(), at("login"));
  // Not private, relative, or a link: passed over.
  fs::permissions(at("xdg"), fs::perms(0755));
  EXPECT_EQ(UserRuntimeFolder(Places(at("xdg"))).value(), at("login"));
  EXPECT_EQ(UserRuntimeFolder(Places("xdg")).value(), at("login"));
  fs::create_directory_symlink(at("login"), at("link"));
  EXPECT_EQ(UserRuntimeFolder(Places(at("link"))).value(), at("login"));
  EXPECT_FALSE(fs::exists(at("cache")));
}

TEST_F(RuntimeFolderChoiceTest, OtherwiseAPrivateFolderInTheCacheWhateverTheUmask) {
  fs::remove(at("login"));
  for (mode_t mask : {0000, 0022}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    fs::remove_all(at("cache"));
    vendoria::testing::ScopedUmask umask(mask);
    Result<std::string> folder = UserRuntimeFolder(Places(""));
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(folder.value(), Places("").cache_folder);
    EXPECT_EQ(vendoria::testing::ModeOf(folder.value()), 0700u);
    EXPECT_EQ(vendoria::testing::ModeOf(at("cache")), 0700u);
  }
  EXPECT_FALSE(UserRuntimeFolder({"", "", ""}).ok());
}

// A folder that exists at the cache place but is not the user's own, or is
// open to others, is never used, nor changed: no usable folder at all.
TEST_F(RuntimeFolderChoiceTest, CacheFolderThatIsNotTheUsersOwnIsNeverUsed) {
  fs::remove(at("login"));
  const std::string folder = Places("").cache_folder;
  struct Case {
    const char* name;
    std::function<void()> plant;
    unsigned mode_after;
  } cases[] = {
      {"open to everyone", [&] { fs::permissions(folder, fs::perms(0777)); }, 0777},
      {"open to the group", [&] { fs::permissions(folder, fs::perms(0770)); }, 0770},
      {"a link to a private folder", [&] {
         fs::remove(folder);
         fs::create_directory_symlink(at("xdg"), folder);
       }, 0777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(at("cache"));
    fs::create_directories(folder);
    c.plant();
    EXPECT_FALSE(UserRuntimeFolder(Places("")).ok());
    EXPECT_EQ(vendoria::testing::ModeOf(folder), c.mode_after);
  }
}

// Another account pre-creates the folder in a cache folder that everyone may
// write, as it could under /tmp: this start uses no folder, and so becomes
// a first copy of its own rather than handing over to that account.
TEST_F(RuntimeFolderChoiceTest, FolderPlantedByAnotherAccountIsNeverUsed) {
  if (!vendoria::testing::CanActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  fs::remove(at("login"));
  vendoria::testing::LetOthersThrough(root_.path());
  fs::create_directory(at("cache"));
  fs::permissions(at("cache"), fs::perms(01777));
  const std::string folder = Places("").cache_folder;
  for (const char* mode : {"0700", "0777"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(vendoria::testing::RunAsOtherAccount(std::string("rm -rf ") + vendoria::testing::ShellQuote(folder) +
                                                   " && mkdir -m " + mode + " " +
                                                   vendoria::testing::ShellQuote(folder)),
              0);
    EXPECT_FALSE(UserRuntimeFolder(Places("")).ok());
    EXPECT_FALSE(UserRuntimeFolder(Places(folder)).ok());
  }
}

const SingleInstanceNames kNames = MakeSingleInstanceNames("com.bramwick.vendoria");

// The address of the socket file the first copy listens on in `folder`.
sockaddr_un SocketAddress(const TempDir& folder) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (folder.path() + "/com.bramwick.vendoria-siw").c_str());
  return addr;
}

// Collects what the first copy receives.
struct Inbox {
  std::mutex mu;
  std::vector<HandOver> received;
  SingleInstance::Receiver Receiver() {
    return [this](HandOver h) {
      std::lock_guard<std::mutex> lock(mu);
      received.push_back(std::move(h));
    };
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mu);
    return received.size();
  }
};

TEST(SingleInstanceTest, FirstHoldsTheLockAndLaterStartsHandOver) {
  TempDir folder;
  SingleInstance first(folder.path(), kNames);
  ASSERT_TRUE(first.is_first());
  Inbox inbox;
  ASSERT_TRUE(first.Listen(inbox.Receiver()).ok());
  struct stat st;
  ASSERT_EQ(::stat((folder.path() + "/com.bramwick.vendoria-siw").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);

  struct Case {
    uint64_t code;
    std::string bytes;
    bool recognised;
  };
  const Case cases[] = {
      {kHandOverCode, HandOverText("/work", {"/usr/bin/vendoria", "ticket.pdf"}), true},
      {kPipeHandOverCode, "/w|a", true},
      {7, "anything", false},
      {kHandOverCode, "", true},
  };
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    SingleInstance second(folder.path(), kNames);
    EXPECT_FALSE(second.is_first());
    SendResult sent = second.Send(c.code, c.bytes);
    EXPECT_EQ(sent.tries, 1);
    EXPECT_TRUE(sent.delivered);
    EXPECT_EQ(sent.answer, std::optional<int64_t>(1));  // every code is answered 1
    if (c.recognised) ++expected;
    EXPECT_EQ(inbox.size(), expected);
  }
  EXPECT_EQ(inbox.received[0].working_folder, "/work");
  EXPECT_EQ(inbox.received[0].arguments, (Args{"/usr/bin/vendoria", "ticket.pdf"}));
  EXPECT_EQ(inbox.received[1].arguments, Args{"a"});
}

TEST(SingleInstanceTest, LaterStartWaitsItsTriesForAListener) {
  TempDir folder;
  auto first = std::make_unique<SingleInstance>(folder.path(), kNames);
  ASSERT_TRUE(first->is_first());
  SingleInstance second(folder.path(), kNames);
  ASSERT_FALSE(second.is_first());
  HandOverTiming timing;
  timing.pause = 2ms;
  // No listener ever: every try is made, nothing is delivered.
  SendResult none = second.Send(kHandOverCode, "/w", timing);
  EXPECT_EQ(none.tries, 40);
  EXPECT_FALSE(none.delivered);

  // A listener that appears while the later start is still looking.
  Inbox inbox;
  std::thread late([&] {
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(first->Listen(inbox.Receiver()).ok());
  });
  SendResult found = second.Send(kHandOverCode, "/w", {});
  late.join();
  EXPECT_GT(found.tries, 1);
  EXPECT_LE(found.tries, 40);
  EXPECT_EQ(found.answer, std::optional<int64_t>(1));
  EXPECT_EQ(inbox.size(), 1u);
}

TEST(SingleInstanceTest, AnswerWaitIsBounded) {
  TempDir folder;
  SingleInstance first(folder.path(), kNames);
  std::atomic<bool> release{false};
  ASSERT_TRUE(first.Listen([&](HandOver) {
                    while (!release) std::this_thread::sleep_for(5ms);
                  }).ok());
  SingleInstance second(folder.path(), kNames);
  HandOverTiming timing;
  timing.answer_wait = 200ms;
  SendResult sent = second.Send(kHandOverCode, "/w", timing);
  release = true;
  EXPECT_TRUE(sent.delivered);
  EXPECT_FALSE(sent.answer.has_value());
}

TEST(SingleInstanceTest, StaleSocketAndReleasedLockDoNotBlock) {
  TempDir folder;
  // A socket file whose listener is gone, as a killed copy leaves it.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = SocketAddress(folder);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  {
    SingleInstance earlier(folder.path(), kNames);
    ASSERT_TRUE(earlier.is_first());
  }  // its lock goes with it
  SingleInstance first(folder.path(), kNames);
  ASSERT_TRUE(first.is_first());
  Inbox inbox;
  ASSERT_TRUE(first.Listen(inbox.Receiver()).ok());
  SingleInstance second(folder.path(), kNames);
  EXPECT_EQ(second.Send(kHandOverCode, "/w").answer, std::optional<int64_t>(1));
  EXPECT_EQ(inbox.size(), 1u);
}

TEST(SingleInstanceTest, UnusableFolderMakesAFirstCopyOnItsOwn) {
  SingleInstance lone("/nonexistent-vendoria-folder", kNames);
  EXPECT_TRUE(lone.is_first());
  EXPECT_FALSE(lone.Listen([](HandOver) {}).ok());
}

TEST(SingleInstanceTest, TruncatedOrOversizedMessagesAreDropped) {
  TempDir folder;
  SingleInstance first(folder.path(), kNames);
  Inbox inbox;
  ASSERT_TRUE(first.Listen(inbox.Receiver()).ok());
  auto raw = [&](const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = SocketAddress(folder);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char answer[8];
    ssize_t n = ::recv(fd, answer, sizeof answer, MSG_WAITALL);
    ::close(fd);
    return n;
  };
  EXPECT_EQ(raw(EncodeFrame(kHandOverCode, "/w").substr(0, 7)), 0);
  EXPECT_EQ(raw(EncodeFrame(kHandOverCode, "/work").substr(0, 14)), 0);
  std::string huge = EncodeFrame(kHandOverCode, "");
  huge[8] = huge[9] = huge[10] = huge[11] = '\xff';
  EXPECT_EQ(raw(huge), 0);
  EXPECT_EQ(inbox.size(), 0u);
  // The listener still serves the next one.
  EXPECT_EQ(raw(EncodeFrame(kHandOverCode, "/w")), 8);
  EXPECT_EQ(inbox.size(), 1u);
}

// Connections that send nothing, held open by anyone who connects first,
// neither delay a real hand-over nor the first copy's end.
TEST(SingleInstanceTest, SilentConnectionsDelayNoOtherHandOver) {
  TempDir folder;
  auto first = std::make_unique<SingleInstance>(folder.path(), kNames);
  Inbox inbox;
  ASSERT_TRUE(first->Listen(inbox.Receiver()).ok());
  std::vector<int> silent;
  for (int i = 0; i < 5; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = SocketAddress(folder);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    silent.push_back(fd);
  }
  // One that sent half a header and stopped.
  ASSERT_EQ(::send(silent[0], "\x07\x06", 2, MSG_NOSIGNAL), 2);
  std::this_thread::sleep_for(100ms);  // all of them accepted and waiting

  const auto start = std::chrono::steady_clock::now();
  SingleInstance second(folder.path(), kNames);
  SendResult sent = second.Send(kHandOverCode, HandOverText("/w", {"/bin/v"}));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(sent.answer, std::optional<int64_t>(1));
  EXPECT_EQ(inbox.size(), 1u);
  // Each silent connection may wait 10 s; the hand-over waited for none.
  EXPECT_LT(took, 2s);

  // The first copy ends at once, closing the connections still waiting.
  const auto end_start = std::chrono::steady_clock::now();
  first.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - end_start, 2s);
  for (int fd : silent) {
    char answer[8];
    EXPECT_EQ(::recv(fd, answer, sizeof answer, 0), 0);  // closed unanswered
    ::close(fd);
  }
}

// The ids of this process's threads now.
std::set<std::string> ThreadIds() {
  std::set<std::string> ids;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) ids.insert(task.path().filename());
  return ids;
}

// Waits up to 5 s for `done`; whether it came true.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A connection to the first copy in `folder` that sends nothing.
int ConnectSilently(const TempDir& folder) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = SocketAddress(folder);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The first copy serves at most kMaxConnections connections at once, each on
// a thread of its own: with that many silent ones waiting out their 10 s, a
// further hand-over is closed unanswered at once rather than left waiting,
// and no thread is started for it; as soon as a place is free, hand-overs
// are answered again.
TEST(SingleInstanceTest, AtMostSixtyFourConnectionsAreServedAtOnce) {
  ASSERT_EQ(kMaxConnections, 64u);
  TempDir folder;
  SingleInstance first(folder.path(), kNames);
  Inbox inbox;
  ASSERT_TRUE(first.Listen(inbox.Receiver()).ok());
  SingleInstance later(folder.path(), kNames);
  ASSERT_FALSE(later.is_first());
  // Threads started from here on serve connections; threads that were
  // already there (the listener, any a library keeps) are not counted, even
  // if they end meanwhile.
  const std::set<std::string> idle = ThreadIds();
  auto serving = [&] {
    size_t n = 0;
    for (const std::string& id : ThreadIds()) n += idle.count(id) == 0;
    return n;
  };
  // Holds `count` silent connections, opening or closing as needed, and
  // waits until exactly that many threads serve: each silent one has its
  // own, and the thread of a hand-over answered before is gone, so its
  // place is free again (it leaves its place a moment after the answer).
  std::vector<int> silent;
  auto hold = [&](size_t count) {
    while (silent.size() > count) {
      ::close(silent.back());
      silent.pop_back();
    }
    while (silent.size() < count) {
      int fd = ConnectSilently(folder);
      if (fd < 0) return false;
      silent.push_back(fd);
    }
    return WaitUntil([&] { return serving() == count; });
  };

  // The 64th connection at once is served.
  ASSERT_TRUE(hold(63)) << serving() << " threads serve 63 connections";
  EXPECT_EQ(later.Send(kHandOverCode, "/w").answer, std::optional<int64_t>(1));
  EXPECT_EQ(inbox.size(), 1u);

  // Beyond 64, each further one is closed unanswered, at once. The 64th
  // silent one comes only once the hand-over's thread has left its place.
  ASSERT_TRUE(hold(63)) << serving() << " threads serve 63 connections";
  ASSERT_TRUE(hold(64)) << serving() << " threads serve 64 connections";
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    SendResult refused = later.Send(kHandOverCode, "/w");
    EXPECT_EQ(refused.tries, 1);
    EXPECT_FALSE(refused.answer.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
  EXPECT_EQ(inbox.size(), 1u);
  EXPECT_EQ(serving(), 64u);

  // One silent connection goes: its place serves the next hand-over.
  ASSERT_TRUE(hold(63));
  EXPECT_EQ(later.Send(kHandOverCode, "/w").answer, std::optional<int64_t>(1));
  EXPECT_EQ(inbox.size(), 2u);
  ASSERT_TRUE(hold(0));
  EXPECT_EQ(later.Send(kHandOverCode, "/w").answer, std::optional<int64_t>(1));
  EXPECT_EQ(inbox.size(), 3u);
}

// What is at `path`, links not followed: its kind, and a regular file's
// content.
std::string WhatIsAt(const fs::path& path) {
  const fs::file_status st = fs::symlink_status(path);
  if (!fs::is_regular_file(st)) return std::to_string(static_cast<int>(st.type()));
  std::ifstream in(path);
  return "file " + std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Anything but a regular file at the lock's name is no lock: the start runs
// at once as a first copy on its own that listens for nothing, and so does
// every later start. Nothing waits on the thing, changes it, or makes a file
// through a link.
TEST(SingleInstanceTest, AnythingButAFileAtTheLocksNameMakesFirstCopiesOnTheirOwn) {
  using vendoria::testing::SpecialKind;
  struct Case {
    std::string name;
    std::function<bool(const fs::path& lock, const fs::path& beside)> plant;
  };
  std::vector<UniqueFd> sockets;
  std::vector<Case> cases;
  for (const auto& special : vendoria::testing::kSpecialFiles) {
    cases.push_back({special.name, [&sockets, kind = special.kind](const fs::path& lock, const fs::path&) {
                       return vendoria::testing::PlantSpecialFile(kind, lock, &sockets);
                     }});
  }
  cases.push_back({"a link to a file", [](const fs::path& lock, const fs::path& beside) {
                     std::ofstream(beside / "target") << "kept";
                     return ::symlink((beside / "target").c_str(), lock.c_str()) == 0;
                   }});
  cases.push_back({"a link to nothing", [](const fs::path& lock, const fs::path& beside) {
                     return ::symlink((beside / "target").c_str(), lock.c_str()) == 0;
                   }});
  cases.push_back({"a link to a FIFO", [](const fs::path& lock, const fs::path& beside) {
                     return ::mkfifo((beside / "target").c_str(), 0600) == 0 &&
                            ::symlink((beside / "target").c_str(), lock.c_str()) == 0;
                   }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder, beside;
    const fs::path lock = fs::path(folder.path()) / kNames.lock;
    if (!c.plant(lock, beside.path())) {
      if (c.name.find("device") != std::string::npos && ::geteuid() != 0) continue;  // needs root
      ADD_FAILURE() << "cannot make it here";
      continue;
    }
    const fs::path target = fs::path(beside.path()) / "target";
    const std::string lock_before = WhatIsAt(lock), target_before = WhatIsAt(target);
    auto release = [&] {
      vendoria::testing::ReleaseFifo(lock);
      vendoria::testing::ReleaseFifo(target);
    };
    std::unique_ptr<SingleInstance> first, second;
    const std::string started = vendoria::testing::AnswerWithin(
        2000ms,
        [&] {
          first = std::make_unique<SingleInstance>(folder.path(), kNames);
          second = std::make_unique<SingleInstance>(folder.path(), kNames);
          return std::string("started");
        },
        release);
    ASSERT_EQ(started, "started") << "a start waited on the thing at the lock's name";
    EXPECT_TRUE(first->is_first());
    EXPECT_FALSE(first->Listen([](HandOver) {}).ok());
    EXPECT_TRUE(second->is_first()) << "the later start found a lock held";
    EXPECT_EQ(WhatIsAt(lock), lock_before);
    EXPECT_EQ(WhatIsAt(target), target_before);
  }
}

TEST(CurrentProcessTest, WorkingFolderAndArguments) {
  EXPECT_EQ(CurrentWorkingFolder(), fs::current_path().string());
  Args args = CurrentArguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("startup_tests"), std::string::npos);
}

}  // namespace
}  // namespace vendoria::app
