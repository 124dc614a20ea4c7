// Two names that reach one file: a write on one waits out the busy timeout
// while a write transaction is open on the other, and every other database
// command waits with it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/db/db_fixture.h"

namespace vendoria::db {
namespace {

using DbLockedTest = DbFixture;

TEST_F(DbLockedTest, WriteOnSecondNameFailsAfterBusyTimeout) {
  ASSERT_EQ(Open("pos.db"), "ok null");
  // On this file system letter case makes another file; a hard link is the
  // second name of the same file (a symbolic one is refused on open).
  std::filesystem::create_hard_link(databases_dir() / "pos.db", databases_dir() / "alias.db");
  ASSERT_EQ(Open("alias.db"), "ok null");
  ASSERT_EQ(Exec("pos.db", "CREATE TABLE t(x)"), "ok null");
  ASSERT_EQ(Exec("pos.db", "BEGIN"), "ok null");
  ASSERT_EQ(Run("pos.db", "INSERT INTO t VALUES (1)"), R"(ok {"changes":1,"lastInsertRowId":1})");

  auto start = std::chrono::steady_clock::now();
  auto blocked = std::async(std::launch::async, [&] { return Run("alias.db", "INSERT INTO t VALUES (2)"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Sent while the write waits: it can only end the transaction after the
  // waiting command gave up.
  auto commit = std::async(std::launch::async, [&] { return Exec("pos.db", "COMMIT"); });
  EXPECT_EQ(blocked.get(), "err database is locked");
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(commit.get(), "ok null");
  EXPECT_GE(waited, std::chrono::milliseconds(9900));  // the busy timeout, not a speed figure

  EXPECT_EQ(All("alias.db", "SELECT x FROM t"), R"(ok [{"x":1}])");
  EXPECT_EQ(Run("alias.db", "INSERT INTO t VALUES (2)"), R"(ok {"changes":1,"lastInsertRowId":2})");
}

}  // namespace
}  // namespace vendoria::db
