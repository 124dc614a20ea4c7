// A compiled statement that lives for one command, and SQLite's texts for a
// failing call.
#pragma once

#include <string>
#include <string_view>

#include "shell/common/status.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vendoria::db {

// Owns one prepared statement and finalizes it (result ignored) when it goes.
// An empty Statement stands for a text that held no statement at all; SQLite
// takes a null handle everywhere and answers as for a missing statement.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// SQLite's text for a call on `db` that failed with `rc`: the connection's
// message when its error code is `rc`, else the generic text for `rc`.
// Ill-formed UTF-8 becomes U+FFFD; nothing is added.
std::string SqliteErrorText(sqlite3* db, int rc);

// Compiles the first statement of `sql` (blanks, comments and lone
// semicolons before it are skipped). `*rest` receives the text after the
// compiled piece; it is empty when nothing is left to compile. A failure
// carries the prepare text: "{message} in {sql} at offset {n}" for a plain
// error SQLite can place, SQLite's text otherwise.
Result<Statement> PrepareFirst(sqlite3* db, std::string_view sql, std::string_view* rest);

// Compiles the one statement of `sql`. Every statement of the tail is
// compiled too (and dropped unrun): the first that fails is the failure;
// when all compile and there is one, "Multiple statements provided".
Result<Statement> PrepareSingle(sqlite3* db, std::string_view sql);

}  // namespace vendoria::db
