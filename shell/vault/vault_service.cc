#include "shell/vault/vault_service.h"

#include <mutex>

#include "shell/vault/vault_file.h"

namespace vendoria::vault {

// A command that fails inside vault_lock still releases it (std::mutex has
// no poisoned state), so the lock itself never makes a command fail.

namespace {

// Replaces the vault with `contents`; answers "null".
Result<JsonText> Store(VaultEnv& env, const DesktopState& desktop, const Json& contents) {
  Status written = WriteVault(env, desktop.vault_path, contents);
  if (!written.ok()) return CommandError{written.message()};
  return kJsonNull;
}

}  // namespace

Result<JsonText> SecretGet(VaultEnv& env, DesktopState& desktop, const std::string& key) {
  std::lock_guard<std::mutex> lock(desktop.vault_lock);
  Result<Json> contents = ReadVault(env, desktop.vault_path);
  if (!contents.ok()) return CommandError{contents.error()};
  auto it = contents.value().find(key);
  if (it == contents.value().end() || !it->is_string()) return kJsonNull;
  return JsonString(it->get_ref<const std::string&>());
}

Result<JsonText> SecretSet(VaultEnv& env, DesktopState& desktop, const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(desktop.vault_lock);
  auto held = LockVaultForChange(env, desktop.vault_path);
  if (!held.ok()) return CommandError{held.error()};
  Result<Json> contents = ReadVault(env, desktop.vault_path);
  if (!contents.ok()) return CommandError{contents.error()};
  contents.value()[key] = value;
  return Store(env, desktop, contents.value());
}

Result<JsonText> SecretDelete(VaultEnv& env, DesktopState& desktop, const std::string& key) {
  std::lock_guard<std::mutex> lock(desktop.vault_lock);
  // The file is replaced whole, so one read sees one complete vault: a key
  // absent from it needs no change, no lock and no folder.
  Result<Json> contents = ReadVault(env, desktop.vault_path);
  if (!contents.ok()) return CommandError{contents.error()};
  if (!contents.value().contains(key)) return kJsonNull;  // nothing to rewrite
  auto held = LockVaultForChange(env, desktop.vault_path);
  if (!held.ok()) return CommandError{held.error()};
  contents = ReadVault(env, desktop.vault_path);  // as it is now that no other process changes it
  if (!contents.ok()) return CommandError{contents.error()};
  if (contents.value().erase(key) == 0) return kJsonNull;
  return Store(env, desktop, contents.value());
}

Result<JsonText> SecretGet(DesktopState& desktop, const std::string& key) {
  return SecretGet(DefaultVaultEnv(), desktop, key);
}

Result<JsonText> SecretSet(DesktopState& desktop, const std::string& key, const std::string& value) {
  return SecretSet(DefaultVaultEnv(), desktop, key, value);
}

Result<JsonText> SecretDelete(DesktopState& desktop, const std::string& key) {
  return SecretDelete(DefaultVaultEnv(), desktop, key);
}

}  // namespace vendoria::vault
