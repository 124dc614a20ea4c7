// The database files against other accounts: the databases folder and the
// database with its -wal and -shm files are the user's alone whatever the
// umask, older files left open to others are closed, and a link planted at
// a database's name is never written through.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/db/db_fixture.h"
#include "tests/support/other_account.h"

namespace vendoria::db {
namespace {

namespace fs = std::filesystem;
namespace accounts = vendoria::testing;
using DbFilesTest = DbFixture;

const char kNull[] = "ok null";

TEST_F(DbFilesTest, FolderAndFilesArePrivateWhateverTheUmask) {
  // 0277 also takes the owner's own write bit.
  for (mode_t mask : {0000, 0022, 0277}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    Close("pos.db");
    fs::remove_all(data_dir());
    accounts::ScopedUmask umask(mask);
    ASSERT_EQ(Open("pos.db"), kNull);
    ASSERT_EQ(Exec("pos.db", "PRAGMA journal_mode = WAL; CREATE TABLE customers(name);"
                             "INSERT INTO customers VALUES ('Mme Kabila');"),
              kNull);
    EXPECT_EQ(accounts::ModeOf(data_dir()), 0700u);
    EXPECT_EQ(accounts::ModeOf(databases_dir()), 0700u);
    for (const char* file : {"pos.db", "pos.db-wal", "pos.db-shm"}) {
      ASSERT_TRUE(fs::exists(databases_dir() / file)) << file;
      EXPECT_EQ(accounts::ModeOf(databases_dir() / file), 0600u) << file;
    }
  }
}

// A umask that closes everything, even to the owner, leaves each folder the
// program makes unopenable until it sets the folder's mode; the first open
// into a new nested data folder works all the same. Root opens any folder
// whatever its mode, so the case runs as the other account.
TEST_F(DbFilesTest, FirstOpenUnderAUmaskThatClosesEverything) {
  if (!accounts::CanActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  accounts::LetOthersThrough(dir_.path());
  const fs::path home = fs::path(dir_.path()) / "other-home";
  fs::create_directory(home);
  ASSERT_EQ(::chown(home.c_str(), accounts::kOtherUid, accounts::kOtherGid), 0);
  const fs::path data = home / "a" / "b" / "data";
  EXPECT_EQ(accounts::InvokeAsOtherAccount("0777", home, data, R"({"cmd":"db_open","args":{"name":"pos.db"}})"), 0);
  for (const fs::path& dir : {home / "a", home / "a" / "b", data, data / "databases"}) {
    EXPECT_EQ(accounts::ModeOf(dir), 0700u) << dir;
  }
  EXPECT_EQ(accounts::ModeOf(data / "databases" / "pos.db"), 0600u);
}

TEST_F(DbFilesTest, AnotherAccountCannotReadTheCustomers) {
  if (!accounts::CanActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  accounts::LetOthersThrough(dir_.path());
  accounts::ScopedUmask umask(0022);
  ASSERT_EQ(Open("pos.db"), kNull);
  ASSERT_EQ(Exec("pos.db", "PRAGMA journal_mode = WAL; CREATE TABLE customers(name);"
                           "INSERT INTO customers VALUES ('Mme Kabila');"),
            kNull);
  for (const char* file : {"pos.db", "pos.db-wal", "pos.db-shm"}) {
    EXPECT_NE(accounts::RunAsOtherAccount("cat " + accounts::ShellQuote((databases_dir() / file).string())), 0)
        << file;
  }
  EXPECT_NE(accounts::RunAsOtherAccount("ls " + accounts::ShellQuote(databases_dir().string())), 0);
  // Even were the folder open, the file itself is closed.
  fs::permissions(databases_dir(), fs::perms(0755));
  fs::permissions(data_dir(), fs::perms(0755));
  EXPECT_NE(accounts::RunAsOtherAccount("cat " + accounts::ShellQuote((databases_dir() / "pos.db").string())), 0);
}

// Files and folders an earlier version left open to others (under umask
// 022, or to the group alone under 027) are closed when the database is
// opened again.
TEST_F(DbFilesTest, OlderOpenFilesAreClosedOnOpen) {
  struct Case {
    fs::perms folder, files;
  } cases[] = {{fs::perms(0755), fs::perms(0644)}, {fs::perms(0750), fs::perms(0640)}};
  for (const Case& c : cases) {
    SCOPED_TRACE("folder " + std::to_string(static_cast<int>(c.folder)));
    Close("pos.db");
    fs::remove_all(data_dir());
    fs::create_directories(databases_dir());
    fs::permissions(databases_dir(), c.folder);
    for (const char* file : {"pos.db", "pos.db-wal", "pos.db-shm"}) {
      std::ofstream(databases_dir() / file).flush();
      fs::permissions(databases_dir() / file, c.files);
    }
    ASSERT_EQ(Open("pos.db"), kNull);
    EXPECT_EQ(accounts::ModeOf(databases_dir()), 0700u);
    for (const char* file : {"pos.db", "pos.db-wal", "pos.db-shm"}) {
      EXPECT_EQ(accounts::ModeOf(databases_dir() / file), 0600u) << file;
    }
  }
}

// A link planted at a database's name: the open is refused and the file it
// points to is left exactly as it was.
TEST_F(DbFilesTest, LinkAtTheDatabaseNameIsRefused) {
  const fs::path victim = fs::path(dir_.path()) / "victim";
  std::ofstream(victim) << "precious";
  fs::permissions(victim, fs::perms(0644));
  fs::create_directories(databases_dir());
  fs::create_symlink(victim, databases_dir() / "pos.db");
  EXPECT_EQ(Open("pos.db"), "err unable to open database file: " + (databases_dir() / "pos.db").string());
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  EXPECT_EQ(accounts::ModeOf(victim), 0644u);
  EXPECT_EQ(All("pos.db", "SELECT 1"), "err La base « pos.db » n’est pas ouverte.");
}

// Links the user made higher up (a data folder moved to another disk) are
// the user's own and stay usable.
TEST_F(DbFilesTest, LinkedDataFolderStillOpens) {
  const fs::path moved = fs::path(dir_.path()) / "other-disk";
  fs::create_directories(moved);
  fs::create_directory_symlink(moved, data_dir());
  ASSERT_EQ(Open("pos.db"), kNull);
  EXPECT_EQ(Run("pos.db", "CREATE TABLE t(x)"), R"(ok {"changes":0,"lastInsertRowId":0})");
  EXPECT_TRUE(fs::is_regular_file(moved / "databases" / "pos.db"));
}

}  // namespace
}  // namespace vendoria::db
