/*
 * Runs the statement commands on an open connection. QueryRows and RunStatement prepare one
 * statement with PrepareSingle, bind params and step it, while ExecBatch walks a script piece by
 * piece with PrepareFirst. Rows go as JSON objects straight into the caller's buffer; a failing
 * QueryRows cuts that buffer back to where it started.
 */
#include "shell/db/statement_commands.h"

#include <sqlite3.h>

#include "shell/db/params.h"
#include "shell/db/row_object.h"
#include "shell/db/statement.h"

namespace vendoria::db {

Result<size_t> QueryRows(sqlite3* db, std::string_view sql, const Json& params, size_t limit, std::string* out) {
  Result<Statement> prepared = PrepareSingle(db, sql);
  if (!prepared.ok()) return CommandError{prepared.error()};
  sqlite3_stmt* stmt = prepared.value().get();
  Status bound = BindParams(stmt, params);
  if (!bound.ok()) return CommandError{bound.message()};

  RowObject row(stmt);
  const size_t start = out->size();
  size_t rows = 0;
  while (rows < limit) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      // Commas go only between rows; the caller writes the enclosing brackets.
      if (rows > 0) out->push_back(',');
      if (!row.AppendRow(stmt, out)) {
        out->resize(start);
        return CommandError{sqlite3_errstr(SQLITE_NOMEM)};
      }
      ++rows;
      continue;
    }
    // After SQLITE_DONE the reset must answer SQLITE_OK for the rows to stand; any other code
    // drops them and becomes the error.
    if (rc == SQLITE_DONE) rc = sqlite3_reset(stmt);
    if (rc == SQLITE_OK) break;
    out->resize(start);
    return CommandError{SqliteErrorText(db, rc)};
  }
  // A statement left before its end is stopped by its finalization.
  return rows;
}

std::string RunResultText(const RunResult& result) {
  return "{\"changes\":" + std::to_string(result.changes) +
         ",\"lastInsertRowId\":" + std::to_string(result.last_insert_row_id) + "}";
}

Result<RunResult> RunStatement(sqlite3* db, std::string_view sql, const Json& params) {
  Result<Statement> prepared = PrepareSingle(db, sql);
  if (!prepared.ok()) return CommandError{prepared.error()};
  sqlite3_stmt* stmt = prepared.value().get();
  Status bound = BindParams(stmt, params);
  if (!bound.ok()) return CommandError{bound.message()};

  int rc;
  // Rows the statement yields are stepped past unread, so a RETURNING statement still runs to its
  // end.
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc == SQLITE_DONE) rc = sqlite3_reset(stmt);
  if (rc != SQLITE_OK) return CommandError{SqliteErrorText(db, rc)};
  return RunResult{static_cast<uint64_t>(sqlite3_changes64(db)), sqlite3_last_insert_rowid(db)};
}

Status ExecBatch(sqlite3* db, std::string_view sql) {
  std::string_view rest = sql;
  while (!rest.empty()) {
    std::string_view next;
    Result<Statement> prepared = PrepareFirst(db, rest, &next);
    if (!prepared.ok()) return prepared.status();
    if (sqlite3_stmt* stmt = prepared.value().get()) {
      int rc = sqlite3_step(stmt);
      // Each piece is stepped once: a SELECT in the script yields its first row and goes no
      // further, and its statement is finalized when prepared goes.
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Status::Error(SqliteErrorText(db, rc));
    }
    rest = next;
  }
  return Status::Ok();
}

}  // namespace vendoria::db
