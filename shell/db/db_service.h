// The database commands over named SQLite files in the databases folder.
// Each answer is compact JSON text.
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
