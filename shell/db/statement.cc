/*
 * Wraps sqlite3_prepare_v3 for one command. PrepareFirst compiles one piece of a script and
 * reports the text after it. PrepareSingle loops PrepareFirst over the tail to refuse a second
 * statement. Statement finalizes whatever was compiled when it goes out of scope.
 */
#include "shell/db/statement.h"

#include <sqlite3.h>

#include <climits>

#include "shell/common/text.h"

namespace vendoria::db {

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held before is finalized first, so assigning over a live Statement does not
    // leak it.
    sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

std::string SqliteErrorText(sqlite3* db, int rc) {
  const char* text = (db != nullptr && sqlite3_errcode(db) == rc) ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Utf8Lossy(text ? text : "");
}

Result<Statement> PrepareFirst(sqlite3* db, std::string_view sql, std::string_view* rest) {
  *rest = {};
  // sqlite3_prepare_v3 takes the length as an int; a text of INT_MAX bytes or more is refused
  // rather than cast.
  if (sql.size() >= static_cast<size_t>(INT_MAX)) return Result<Statement>::Error(sqlite3_errstr(SQLITE_TOOBIG));
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), 0, &raw, &tail);
  Statement stmt(raw);
  if (rc != SQLITE_OK) {
    std::string message = SqliteErrorText(db, rc);
    int offset = sqlite3_error_offset(db);
    // Only the primary code SQLITE_ERROR, such as a syntax error, gets the offset; extended codes
    // are masked to their low byte before the check.
    if ((rc & 0xff) == SQLITE_ERROR && offset >= 0) {
      message += " in ";
      message += sql;
      message += " at offset ";
      message += std::to_string(offset);
    }
    return Result<Statement>::Error(std::move(message));
  }
  size_t used = tail ? static_cast<size_t>(tail - sql.data()) : sql.size();
  // A piece that compiled to nothing and consumed nothing can only stand
  // before a NUL byte, where SQLite's text ends: nothing further is read.
  if (raw != nullptr || used != 0) *rest = sql.substr(used);
  return stmt;
}

Result<Statement> PrepareSingle(sqlite3* db, std::string_view sql) {
  std::string_view rest;
  Result<Statement> first = PrepareFirst(db, sql, &rest);
  if (!first.ok()) return first;
  bool more = false;
  while (!rest.empty()) {
    std::string_view next;
    Result<Statement> piece = PrepareFirst(db, rest, &next);
    if (!piece.ok()) return piece;
    if (piece.value().get() != nullptr) more = true;
    rest = next;
  }
  if (more) return Result<Statement>::Error("Multiple statements provided");
  return first;
}

}  // namespace vendoria::db
