// Database files against things that are not files: a FIFO, a socket, a
// device or a folder at a database's name, or at the names of the -wal and
// journal files SQLite reads beside it, makes db_open answer at once that
// the file cannot be opened, and a statement that meets one there later
// fails at once; the other databases keep answering, and the name opens
// (or writes) again once the thing is gone.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include "tests/db/db_fixture.h"
#include "tests/support/special_files.h"

namespace vendoria::db {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vendoria::testing::AnswerWithin;
using vendoria::testing::kLinkToNothing;
using vendoria::testing::kSpecialFiles;
using vendoria::testing::LinkTarget;
using vendoria::testing::PlantSpecialFile;
using vendoria::testing::ReleaseFifo;

class DbSpecialFilesTest : public DbFixture {
 protected:
  // A command with a few seconds to answer; one that waits on the odd file
  // longer fails the test (and is let go so that the test can end).
  std::string Within(const std::function<std::string()>& command, const fs::path& odd) {
    return AnswerWithin(5s, command, [odd] { ReleaseFifo(odd); });
  }

  std::vector<UniqueFd> sockets_;  // listening while the test runs
};

TEST_F(DbSpecialFilesTest, OddThingAtADatabaseOrBesideItIsRefusedAtOnce) {
  fs::create_directories(databases_dir());
  ASSERT_EQ(Open("other.db"), "ok null");
  ASSERT_EQ(Exec("other.db", "CREATE TABLE t(x); INSERT INTO t VALUES (1);"), "ok null");
  const fs::path db = databases_dir() / "pos.db";
  const std::string refused = "err unable to open database file: " + db.string();
  struct Place {
    const char* suffix;
    bool database_there;
  };
  const Place places[] = {{"", false},         {"-journal", true}, {"-wal", true}, {"-shm", true},
                          {"-journal", false}, {"-wal", false},    {"-shm", false}};
  for (const Place& place : places) {
    const char* suffix = place.suffix;
    for (const auto& odd : kSpecialFiles) {
      const fs::path at = db.string() + suffix;
      SCOPED_TRACE(std::string(odd.name) + " at pos.db" + suffix + (place.database_there ? "" : ", no pos.db yet"));
      Close("pos.db");
      fs::remove(db);
      if (place.database_there) {
        // A database that is there, written by an earlier start.
        ASSERT_EQ(Open("pos.db"), "ok null");
        ASSERT_EQ(Exec("pos.db", "CREATE TABLE t(x); INSERT INTO t VALUES (2);"), "ok null");
        ASSERT_EQ(Close("pos.db"), "ok null");
      }
      if (!PlantSpecialFile(odd.kind, at, &sockets_)) {
        ADD_FAILURE() << "cannot make it here";
        continue;
      }
      // What the front end does first: open, set WAL, read.
      EXPECT_EQ(Within([&] {
                  std::string opened = Open("pos.db");
                  if (opened != "ok null") return opened;
                  std::string wal = Exec("pos.db", "PRAGMA journal_mode = WAL;");
                  return wal != "ok null" ? wal : All("pos.db", "SELECT x FROM t");
                }, at),
                refused);
      EXPECT_EQ(Within([&] { return All("other.db", "SELECT x FROM t"); }, at), R"(ok [{"x":1}])");
      fs::remove_all(at);
      EXPECT_EQ(Open("pos.db"), "ok null");
      EXPECT_EQ(Exec("pos.db", "CREATE TABLE IF NOT EXISTS t(x)"), "ok null");
    }
  }
}

// What SQLite opens later, once the database is open, is held to the same
// rule: an odd thing that appears at the name of the rollback journal, the
// write-ahead log or its index fails the next write at once with SQLite's
// text, the other databases answer after it, and the database writes again
// once the thing is gone.
TEST_F(DbSpecialFilesTest, OddThingAppearingBesideAnOpenDatabaseFailsItsWriteAtOnce) {
  fs::create_directories(databases_dir());
  ASSERT_EQ(Open("other.db"), "ok null");
  ASSERT_EQ(Exec("other.db", "CREATE TABLE t(x); INSERT INTO t VALUES (1);"), "ok null");
  const fs::path db = databases_dir() / "pos.db";
  struct Place {
    const char* suffix;
    const char* journal_mode;  // the mode in which SQLite opens that file
  };
  const Place places[] = {{"-journal", "DELETE"}, {"-wal", "WAL"}, {"-shm", "WAL"}};
  std::vector<vendoria::testing::SpecialFile> odd_things(std::begin(kSpecialFiles), std::end(kSpecialFiles));
  odd_things.push_back(kLinkToNothing);
  for (const Place& place : places) {
    for (const auto& odd : odd_things) {
      const fs::path at = db.string() + place.suffix;
      SCOPED_TRACE(std::string(odd.name) + " at pos.db" + place.suffix);
      // Closed, the database leaves no journal, log or index behind.
      ASSERT_EQ(Close("pos.db"), "ok null");
      ASSERT_EQ(Open("pos.db"), "ok null");
      ASSERT_EQ(Exec("pos.db", std::string("PRAGMA journal_mode = ") + place.journal_mode +
                                   "; CREATE TABLE IF NOT EXISTS t(x); DELETE FROM t;"),
                "ok null");
      ASSERT_EQ(Close("pos.db"), "ok null");
      ASSERT_FALSE(fs::exists(fs::symlink_status(at)));
      ASSERT_EQ(Open("pos.db"), "ok null");
      if (!PlantSpecialFile(odd.kind, at, &sockets_)) {
        ADD_FAILURE() << "cannot make it here";
        continue;
      }
      EXPECT_EQ(Within([&] { return Exec("pos.db", "INSERT INTO t VALUES (2)"); }, at),
                "err unable to open database file");
      EXPECT_EQ(Within([&] { return All("other.db", "SELECT x FROM t"); }, at), R"(ok [{"x":1}])");
      EXPECT_FALSE(fs::exists(LinkTarget(at)));
      fs::remove_all(at);
      EXPECT_EQ(Exec("pos.db", "INSERT INTO t VALUES (3)"), "ok null");
      EXPECT_EQ(All("pos.db", "SELECT x FROM t"), R"(ok [{"x":3}])");
    }
  }
}

// A link the user made at the databases folder (say, to another disk) is
// followed: the databases live where it leads, private files in a folder
// whose mode is the user's own choice and stays as it is.
TEST_F(DbSpecialFilesTest, LinkedDatabasesFolderIsFollowedAndLeftAsItIs) {
  const fs::path moved = fs::path(dir_.path()) / "other-disk";
  fs::create_directories(moved);
  fs::permissions(moved, fs::perms(0755));
  fs::create_directories(data_dir());
  fs::create_directory_symlink(moved, databases_dir());
  ASSERT_EQ(Open("pos.db"), "ok null");
  EXPECT_EQ(Exec("pos.db", "CREATE TABLE t(x)"), "ok null");
  EXPECT_TRUE(fs::is_symlink(databases_dir()));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(moved / "pos.db")));
  EXPECT_EQ(fs::status(moved / "pos.db").permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(fs::status(moved).permissions() & fs::perms::all, fs::perms(0755));
  // SQLite makes its journal's entry in the folder durable by syncing the
  // folder, which it opens through the link: that open still succeeds.
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  auto open_directory = reinterpret_cast<int (*)(const char*, int*)>(vfs->xGetSystemCall(vfs, "openDirectory"));
  ASSERT_NE(open_directory, nullptr);
  int folder = -1;
  EXPECT_EQ(open_directory((databases_dir() / "pos.db-journal").c_str(), &folder), SQLITE_OK);
  EXPECT_GE(folder, 0);
  if (folder >= 0) ::close(folder);
}

}  // namespace
}  // namespace vendoria::db
