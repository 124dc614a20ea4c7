#include "shell/vault/vault_service.h"

namespace vendoria::vault {
namespace {
Result<JsonText> NotYet() { return Result<JsonText>::Error("Coffre indisponible."); }
}  // namespace

Result<JsonText> SecretGet(DesktopState&, const std::string&) { return NotYet(); }
Result<JsonText> SecretSet(DesktopState&, const std::string&, const std::string&) { return NotYet(); }
Result<JsonText> SecretDelete(DesktopState&, const std::string&) { return NotYet(); }

}  // namespace vendoria::vault
