// A fresh data folder per test and short calls of the database commands
// through the real dispatch.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "shell/common/desktop_state.h"
#include "shell/common/managed_states.h"
#include "tests/support/call_sync.h"

namespace vendoria::db {

class DbFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("vendoria-db-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    states_.Manage(MakeDesktopState(data_dir()));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path data_dir() const { return dir_ / "data"; }
  std::filesystem::path databases_dir() const { return dir_ / "data" / "databases"; }
  DesktopState& desktop() { return *states_.Get<DesktopState>(); }

  // "ok " and the JSON reply, or "err " and the rejection text.
  std::string Call(const std::string& command, Json args) {
    testing::Answer a = testing::CallSync(command, std::move(args), &states_);
    EXPECT_EQ(a.count, 1) << command;
    return (a.ok ? "ok " : "err ") + a.text;
  }
  std::string Open(const std::string& name) { return Call("db_open", {{"name", name}}); }
  std::string Close(const std::string& name) { return Call("db_close", {{"name", name}}); }
  std::string Exec(const std::string& name, const std::string& sql) {
    return Call("db_exec", {{"name", name}, {"sql", sql}});
  }
  std::string All(const std::string& name, const std::string& sql, Json params = Json::array()) {
    return Call("db_all", {{"name", name}, {"sql", sql}, {"params", std::move(params)}});
  }
  std::string First(const std::string& name, const std::string& sql, Json params = Json::array()) {
    return Call("db_first", {{"name", name}, {"sql", sql}, {"params", std::move(params)}});
  }
  std::string Run(const std::string& name, const std::string& sql, Json params = Json::array()) {
    return Call("db_run", {{"name", name}, {"sql", sql}, {"params", std::move(params)}});
  }

  std::filesystem::path dir_;
  ManagedStates states_;
};

}  // namespace vendoria::db
