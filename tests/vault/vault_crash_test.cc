// Crash safety for real: a writer process is killed with SIGKILL at random
// moments, again and again. After every kill the vault opens and holds the
// contents of the last acknowledged write or of the one in flight, never
// anything else, and no acknowledged write is lost. And several writer
// processes at once, as copies of the program would be: none loses another's
// acknowledged write, and the vault reads whole all along.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "shell/common/desktop_state.h"
#include "shell/vault/vault_file.h"
#include "shell/vault/vault_service.h"
#include "tests/vault/crash_payload.h"
#include "tests/vault/vault_test_support.h"

extern char** environ;

namespace vendoria::vault {
namespace {

using testing::CrashPayload;
using testing::kCrashKey;
using testing::SmallPayload;

struct Writer {
  pid_t pid = -1;
  int out = -1;      // read end of its standard output
  std::string text;  // what has been read from it so far
};

// Starts a writer on root/data with the key and machine id under root; with
// `own_keys` ("prefix", count) it writes keys of its own and ends.
Writer StartWriter(const std::filesystem::path& root, long first,
                   std::optional<std::pair<std::string, long>> own_keys = std::nullopt) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::string data = (root / "data").string(), keys = (root / "keys").string(),
              machine = (root / "machine-id").string(), from = std::to_string(first);
  std::string prefix = own_keys ? own_keys->first : "", count = own_keys ? std::to_string(own_keys->second) : "";
  char* argv[] = {const_cast<char*>(VAULT_CRASH_WRITER), data.data(), keys.data(), machine.data(), from.data(),
                  own_keys ? prefix.data() : nullptr, count.data(), nullptr};
  Writer w;
  if (posix_spawn(&w.pid, VAULT_CRASH_WRITER, &actions, nullptr, argv, environ) != 0) w.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  w.out = fds[0];
  return w;
}

// Reads until the writer has acknowledged its first write (or ended).
void AwaitFirstAcknowledgement(Writer& w) {
  char buf[256];
  ssize_t n;
  while (w.text.find('\n') == std::string::npos && (n = ::read(w.out, buf, sizeof buf)) > 0) {
    w.text.append(buf, static_cast<size_t>(n));
  }
}

// Everything the writer printed before it died: the last complete line's n,
// or `none` when it acknowledged nothing.
long LastAcknowledged(Writer& w, long none) {
  char buf[4096];
  ssize_t n;
  while ((n = ::read(w.out, buf, sizeof buf)) > 0) w.text.append(buf, static_cast<size_t>(n));
  const std::string& text = w.text;
  size_t end = text.rfind('\n');
  if (end == std::string::npos) return none;
  size_t start = text.rfind('\n', end - 1);
  start = (start == std::string::npos || end == 0) ? 0 : start + 1;
  return std::stol(text.substr(start, end - start));
}

TEST(VaultCrash, KilledWriterLeavesTheVaultBeforeOrAfterTheWriteInFlight) {
  testing::TempDir tmp;
  auto env = testing::MakeTestEnv(tmp.path());
  const auto vault = tmp.path() / "data" / "secrets.bin";
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pause_us(0, 30000);

  constexpr int kKills = 30;
  long stored = 0;  // the n the vault holds; 0: none yet
  long acknowledged_total = 0;
  int kills_mid_run = 0;
  for (int round = 0; round < kKills; ++round) {
    Writer w = StartWriter(tmp.path(), stored + 1);
    ASSERT_GT(w.pid, 0);
    // Half the kills fall anywhere from the start (the first round's among
    // them, while the key is being made), half once writes are under way.
    if (round % 2 == 1) AwaitFirstAcknowledgement(w);
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
    ASSERT_EQ(::kill(w.pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(w.pid, &status, 0), w.pid);
    // A writer that stopped by itself has met a failure: it must not.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "writer ended with status " << status;
    const long acked = LastAcknowledged(w, stored);
    ::close(w.out);
    acknowledged_total += acked - stored;

    auto contents = ReadVault(*env, vault);
    ASSERT_TRUE(contents.ok()) << "round " << round << ": " << contents.error();
    long now = 0;
    if (!contents.value().empty()) {
      const std::string value = contents.value().value(kCrashKey, "");
      now = std::stol(value);
      ASSERT_EQ(contents.value(), (Json{{kCrashKey, CrashPayload(now)}})) << "round " << round;
    }
    // Either the last acknowledged write or the one after it, in flight.
    ASSERT_TRUE(now == acked || now == acked + 1) << "round " << round << ": vault " << now << ", acked " << acked;
    if (now != stored && now != acked) ++kills_mid_run;
    stored = now;
  }
  // The kills fell while writes were going on, not only before the first.
  EXPECT_GT(acknowledged_total, 0);
  // The next change clears what the killed writers left beside the vault.
  auto desktop = MakeDesktopState(tmp.path() / "data");
  ASSERT_TRUE(SecretSet(*env, *desktop, kCrashKey, CrashPayload(stored + 1)).ok());
  EXPECT_EQ(testing::Listing(tmp.path() / "data"), (std::vector<std::string>{"secrets.bin", "secrets.lock"}));
  RecordProperty("acknowledged_writes", static_cast<int>(acknowledged_total));
  RecordProperty("kills_after_unacknowledged_rename", kills_mid_run);
}

TEST(VaultWriters, ConcurrentProcessesLoseNoAcknowledgedWrite) {
  constexpr long kWrites = 300;  // per writer
  for (int writers : {2, 4}) {
    SCOPED_TRACE(std::to_string(writers) + " writers");
    // In memory where the machine has it: each write flushes twice, which
    // costs milliseconds on a disk, while locks and renames work the same.
    testing::TempDir tmp(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "");
    auto env = testing::MakeTestEnv(tmp.path());
    const auto vault = tmp.path() / "data" / "secrets.bin";
    std::vector<Writer> running;
    for (int w = 0; w < writers; ++w) {
      running.push_back(StartWriter(tmp.path(), 1, std::make_pair("w" + std::to_string(w) + "-", kWrites)));
      ASSERT_GT(running.back().pid, 0);
    }
    // Meanwhile the vault always reads whole (never foreign or damaged).
    int reads = 0;
    for (bool any_running = true; any_running; ++reads) {
      auto contents = ReadVault(*env, vault);
      ASSERT_TRUE(contents.ok()) << "read " << reads << ": " << contents.error();
      any_running = false;
      for (const Writer& w : running) any_running |= ::waitpid(w.pid, nullptr, WNOHANG) == 0;
    }
    long acknowledged = 0;
    for (Writer& w : running) {
      ::waitpid(w.pid, nullptr, 0);  // reaped above or now
      acknowledged += LastAcknowledged(w, 0);
      ::close(w.out);
    }
    EXPECT_EQ(acknowledged, writers * kWrites) << "a writer met a failure";
    auto contents = ReadVault(*env, vault);
    ASSERT_TRUE(contents.ok()) << contents.error();
    EXPECT_EQ(contents.value().size(), static_cast<size_t>(writers * kWrites));
    for (int w = 0; w < writers; ++w) {
      for (long n = 1; n <= kWrites; ++n) {
        const std::string key = "w" + std::to_string(w) + "-" + std::to_string(n);
        ASSERT_EQ(contents.value().value(key, ""), SmallPayload(n)) << key;
      }
    }
    EXPECT_EQ(testing::Listing(tmp.path() / "data"), (std::vector<std::string>{"secrets.bin", "secrets.lock"}));
    RecordProperty("reads_during_writes_" + std::to_string(writers), reads);
  }
}

}  // namespace
}  // namespace vendoria::vault
