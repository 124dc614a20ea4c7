// The vault commands over the protected file of strings.
#pragma once

#include <string>

#include "shell/common/desktop_state.h"
#include "shell/common/json_text.h"
#include "shell/common/status.h"

namespace vendoria::vault {

Result<JsonText> SecretGet(DesktopState& desktop, const std::string& key);
Result<JsonText> SecretSet(DesktopState& desktop, const std::string& key, const std::string& value);
Result<JsonText> SecretDelete(DesktopState& desktop, const std::string& key);

}  // namespace vendoria::vault
