#include "shell/db/db_service.h"

namespace vendoria::db {
namespace {
Result<JsonText> NotYet() { return Result<JsonText>::Error("Base de données indisponible."); }
}  // namespace

Result<JsonText> Open(DesktopState&, const std::string&) { return NotYet(); }
Result<JsonText> Close(DesktopState&, const std::string&) { return NotYet(); }
Result<JsonText> Exec(DesktopState&, const std::string&, const std::string&) { return NotYet(); }
Result<JsonText> All(DesktopState&, const std::string&, const std::string&, const Json&) { return NotYet(); }
Result<JsonText> First(DesktopState&, const std::string&, const std::string&, const Json&) { return NotYet(); }
Result<JsonText> Run(DesktopState&, const std::string&, const std::string&, const Json&) { return NotYet(); }

}  // namespace vendoria::db
