// The statement work of the database commands on one open connection:
// compile, bind, step, convert. The caller holds the connection map's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "shell/common/json_text.h"
#include "shell/common/status.h"

struct sqlite3;

namespace vendoria::db {

inline constexpr size_t kNoRowLimit = std::numeric_limits<size_t>::max();

// Runs the one statement of `sql` with `params` bound, stepping it until it
// is done or `limit` rows were read, and appends each row as a JSON object
// (comma-separated, without brackets) to `*out`. Returns the number of rows.
// On failure `*out` is left as it was.
Result<size_t> QueryRows(sqlite3* db, std::string_view sql, const Json& params, size_t limit, std::string* out);

// The answer of a statement run for its effect.
struct RunResult {
  uint64_t changes = 0;              // sqlite3_changes64 of the connection
  int64_t last_insert_row_id = 0;    // sqlite3_last_insert_rowid of the connection
};

// {"changes":C,"lastInsertRowId":R}
std::string RunResultText(const RunResult& result);

// Runs the one statement of `sql` with `params` bound to its end, rows
// discarded, and reads the connection's counters.
Result<RunResult> RunStatement(sqlite3* db, std::string_view sql, const Json& params);

// Runs each statement of a script once, in order, without parameters; a
// statement yielding rows runs to its first row. Statements before a failing
// one keep their effects.
Status ExecBatch(sqlite3* db, std::string_view sql);

}  // namespace vendoria::db
