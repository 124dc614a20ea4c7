// The vault commands over the protected file of strings: secret_get,
// secret_set and secret_delete. Each holds desktop.vault_lock from before it
// reads the file until after it has written it, and takes no other mutex;
// a command that changes the vault also holds the lock file beside it for
// that whole span, so that other processes' changes never interleave.
#pragma once

#include <string>

#include "shell/common/desktop_state.h"
#include "shell/common/json_text.h"
#include "shell/common/status.h"
#include "shell/vault/vault_env.h"

namespace vendoria::vault {

// The string stored under `key` as JSON text, or "null" when there is no
// entry or the entry is not a string.
Result<JsonText> SecretGet(DesktopState& desktop, const std::string& key);
// Stores `value` under `key`, replacing any value; answers "null".
Result<JsonText> SecretSet(DesktopState& desktop, const std::string& key, const std::string& value);
// Removes `key`; the file is rewritten only when the entry existed. Answers
// "null", also for an absent key.
Result<JsonText> SecretDelete(DesktopState& desktop, const std::string& key);

// The same over a given environment; the forms above use DefaultVaultEnv().
Result<JsonText> SecretGet(VaultEnv& env, DesktopState& desktop, const std::string& key);
Result<JsonText> SecretSet(VaultEnv& env, DesktopState& desktop, const std::string& key, const std::string& value);
Result<JsonText> SecretDelete(VaultEnv& env, DesktopState& desktop, const std::string& key);

}  // namespace vendoria::vault
