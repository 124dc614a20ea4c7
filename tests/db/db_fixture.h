// A fresh data folder per test and short calls of the database commands
// through the real dispatch.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shell/common/desktop_state.h"
#include "shell/common/managed_states.h"
#include "tests/support/call_sync.h"
#include "tests/support/temp_dir.h"

namespace vendoria::db {

// Each test gets its own temporary folder in dir_ and a state set holding a DesktopState rooted at
// its "data" subfolder. The helpers below send commands through CallSync against that state, so
// tests compare the same replies the dispatch gives.
class DbFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path stops the test here, before any state is built on it.
    ASSERT_FALSE(dir_.path().empty());
    states_.Manage(MakeDesktopState(data_dir()));
  }

  // These only compute paths and create nothing, so tests may remove or replace data_dir between
  // opens and the next db_open meets whatever is there.
  std::filesystem::path data_dir() const { return std::filesystem::path(dir_.path()) / "data"; }
  std::filesystem::path databases_dir() const { return data_dir() / "databases"; }
  DesktopState& desktop() { return *states_.Get<DesktopState>(); }

  // "ok " and the JSON reply, or "err " and the rejection text.
  std::string Call(const std::string& command, Json args) {
    testing::Answer a = testing::CallSync(command, std::move(args), &states_);
    // Exactly one answer is expected per command, so a command that answers twice or never fails
    // the test.
    EXPECT_EQ(a.count, 1) << command;
    // The prefix lets a test check outcome and text in one comparison, e.g. "ok null" or "err
    // database is locked".
    return (a.ok ? "ok " : "err ") + a.text;
  }
  std::string Open(const std::string& name) { return Call("db_open", {{"name", name}}); }
  std::string Close(const std::string& name) { return Call("db_close", {{"name", name}}); }
  std::string Exec(const std::string& name, const std::string& sql) {
    return Call("db_exec", {{"name", name}, {"sql", sql}});
  }
  // params defaults to an empty array because db_all, db_first and db_run require the key, and a
  // missing params is rejected.
  std::string All(const std::string& name, const std::string& sql, Json params = Json::array()) {
    return Call("db_all", {{"name", name}, {"sql", sql}, {"params", std::move(params)}});
  }
  std::string First(const std::string& name, const std::string& sql, Json params = Json::array()) {
    return Call("db_first", {{"name", name}, {"sql", sql}, {"params", std::move(params)}});
  }
  std::string Run(const std::string& name, const std::string& sql, Json params = Json::array()) {
    return Call("db_run", {{"name", name}, {"sql", sql}, {"params", std::move(params)}});
  }

  testing::TempDir dir_{"vendoria-db"};
  // Members are destroyed in reverse order of declaration, so states_ goes before dir_ and its
  // databases close before the folder is removed.
  ManagedStates states_;  // closed before the folder goes
};

}  // namespace vendoria::db
