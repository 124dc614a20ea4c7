// Database commands sent at once from many threads run one at a time, each
// whole under the connection map's lock.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/db/db_fixture.h"

namespace vendoria::db {
namespace {

// Statement events of all connections, in the order they happened.
struct TraceLog {
  struct Event {
    unsigned kind;
    sqlite3* db;
  };
  std::mutex mu;
  std::vector<Event> events;

  static int Record(unsigned kind, void* self, void* stmt, void*) {
    auto* log = static_cast<TraceLog*>(self);
    std::lock_guard<std::mutex> l(log->mu);
    log->events.push_back({kind, sqlite3_db_handle(static_cast<sqlite3_stmt*>(stmt))});
    return 0;
  }
};

using DbConcurrencyTest = DbFixture;

TEST_F(DbConcurrencyTest, CommandsOnTwoNamesNeverInterleave) {
  TraceLog log;
  for (const char* name : {"a.db", "b.db"}) {
    ASSERT_EQ(Open(name), "ok null");
    ASSERT_EQ(Exec(name, "CREATE TABLE t(n INTEGER, s TEXT)"), "ok null");
    std::lock_guard<std::mutex> l(desktop().connections.mu);
    sqlite3* db = desktop().connections.open.at(name).get();
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_ROW | SQLITE_TRACE_PROFILE, &TraceLog::Record, &log);
  }

  const int kThreads = 8, kCallsPerThread = 20;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string name = t % 2 ? "a.db" : "b.db";
      for (int i = 0; i < kCallsPerThread; ++i) {
        std::string reply =
            i % 2 ? Run(name, "INSERT INTO t VALUES (?, ?)", Json::array({t * 1000 + i, "caf\u00e9"}))
                  : All(name, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300) "
                              "SELECT x, 'row' AS s FROM c");
        if (reply.rfind("ok ", 0) != 0) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);

  // Between the start of a statement and its end, only that statement's
  // rows appear: no other statement, on either connection, starts.
  sqlite3* active = nullptr;
  size_t statements = 0;
  for (const auto& e : log.events) {
    if (e.kind == SQLITE_TRACE_STMT) {
      ASSERT_EQ(active, nullptr) << "a statement started while another ran";
      active = e.db;
      ++statements;
    } else {
      ASSERT_EQ(e.db, active) << "an event of another connection inside a statement";
      if (e.kind == SQLITE_TRACE_PROFILE) active = nullptr;
    }
  }
  EXPECT_EQ(statements, size_t{kThreads * kCallsPerThread});
  EXPECT_EQ(First("a.db", "SELECT count(*) AS n FROM t"), R"(ok {"n":40})");
  EXPECT_EQ(First("b.db", "SELECT count(*) AS n FROM t"), R"(ok {"n":40})");
  for (const char* name : {"a.db", "b.db"}) {
    std::lock_guard<std::mutex> l(desktop().connections.mu);
    sqlite3_trace_v2(desktop().connections.open.at(name).get(), 0, nullptr, nullptr);
  }
}

TEST_F(DbConcurrencyTest, EveryCommandWaitsForTheLock) {
  ASSERT_EQ(Open("held.db"), "ok null");
  ASSERT_EQ(Open("gone.db"), "ok null");
  std::vector<std::future<std::string>> waiting;
  {
    std::lock_guard<std::mutex> hold(desktop().connections.mu);
    auto later = [&](auto call) { return std::async(std::launch::async, call); };
    // The name check of db_open comes before the lock.
    EXPECT_EQ(later([&] { return Open("bad name"); }).get(), "err Nom de base invalide : bad name");
    // Each waiting command holds a worker thread of the runtime; those that
    // find no free worker wait in its queue, unanswered all the same.
    waiting.push_back(later([&] { return Open("new.db"); }));
    waiting.push_back(later([&] { return Open("held.db"); }));
    waiting.push_back(later([&] { return Close("gone.db"); }));
    waiting.push_back(later([&] { return Exec("held.db", "CREATE TABLE t(x)"); }));
    waiting.push_back(later([&] { return All("held.db", "SELECT 1 AS a"); }));
    waiting.push_back(later([&] { return First("held.db", "SELECT 1 AS a"); }));
    waiting.push_back(later([&] { return Run("held.db", "SELECT 1"); }));
    waiting.push_back(later([&] { return All("missing.db", "SELECT 1"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto& f : waiting) EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_FALSE(std::filesystem::exists(databases_dir() / "new.db"));
  }
  std::vector<std::string> replies;
  for (auto& f : waiting) replies.push_back(f.get());
  for (size_t i = 0; i + 1 < replies.size(); ++i) EXPECT_EQ(replies[i].rfind("ok ", 0), 0u) << replies[i];
  EXPECT_EQ(replies.back(), "err La base « missing.db » n’est pas ouverte.");
  EXPECT_TRUE(std::filesystem::exists(databases_dir() / "new.db"));
}

}  // namespace
}  // namespace vendoria::db
