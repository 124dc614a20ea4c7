// Database files against things that are not files: a FIFO, a socket, a
// device or a folder at a database's name, or at the names of the -wal and
// journal files SQLite reads beside it, makes db_open answer at once that
// the file cannot be opened; the other databases keep answering, and the
// name opens again once the thing is gone.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/db/db_fixture.h"
#include "tests/support/special_files.h"

namespace vendoria::db {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vendoria::testing::AnswerWithin;
using vendoria::testing::kSpecialFiles;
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
}

}  // namespace
}  // namespace vendoria::db
