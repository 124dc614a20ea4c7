// The database commands over named SQLite files in the databases folder.
// Each answer is compact JSON text. One lock (the connection map's) is held
// across the whole database work of every command, on every database.
//
//   Open   checks the name, opens (creating) the file, answers null
//   Close  closes the connection of that name, if any; null
//   Exec   runs a script, each statement once, without parameters; null
//   All    the rows of one statement: [{...}, ...]
//   First  its first row, or null; the statement is stepped at most once
//   Run    runs one statement: {"changes":C,"lastInsertRowId":R}
#pragma once

#include <string>

#include "shell/common/desktop_state.h"
#include "shell/common/json_text.h"
#include "shell/common/status.h"

namespace vendoria::db {

Result<JsonText> Open(DesktopState& desktop, const std::string& name);
Result<JsonText> Close(DesktopState& desktop, const std::string& name);
Result<JsonText> Exec(DesktopState& desktop, const std::string& name, const std::string& sql);
Result<JsonText> All(DesktopState& desktop, const std::string& name, const std::string& sql, const Json& params);
Result<JsonText> First(DesktopState& desktop, const std::string& name, const std::string& sql, const Json& params);
Result<JsonText> Run(DesktopState& desktop, const std::string& name, const std::string& sql, const Json& params);

}  // namespace vendoria::db
