// Data protection for the current user on this computer: authenticated
// encryption (XChaCha20-Poly1305) under a key derived from the user's
// protection key and the machine id, so that bytes protected here open only
// for the same user on the same computer.
//
// Protected bytes: a fresh random 24-byte nonce, then the cipher text with
// its 16-byte tag. There is no header of any other kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/common/status.h"
#include "shell/vault/secret_key.h"
#include "shell/vault/vault_env.h"

namespace vendoria::vault {

// Initialises libsodium once; false when it cannot be used.
bool SodiumReady();

// The encryption key for `user_key` on the machine `machine_id`
// (keyed BLAKE2b over a fixed context and the machine id).
SecretKey DeriveProtectionKey(const SecretKey& user_key, std::string_view machine_id);

// Encrypts `plain` under `key` with a fresh nonce. Fails only when the
// crypto library is unusable.
Result<std::string> Seal(const SecretKey& key, std::string_view plain);

// Decrypts `sealed`; nullopt when it is too short, altered or sealed under
// another key.
std::optional<std::string> Open(const SecretKey& key, std::string_view sealed);

// Protects `plain` for this user on this computer, creating the user's key
// on first use. Any failure is one text that names no secret.
Result<std::string> ProtectData(VaultEnv& env, std::string_view plain);

// Opens bytes made by ProtectData; nullopt when they cannot be opened, for
// whatever cause: no key yet, no machine id, a key store that cannot be
// used (another account's, open to others), bytes of another user or
// computer, damaged bytes. Creates nothing.
std::optional<std::string> UnprotectData(VaultEnv& env, std::string_view sealed);

}  // namespace vendoria::vault
