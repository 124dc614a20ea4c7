// The vault file "secrets.bin": the protected compact JSON text of one object
// that maps keys to values, read whole and replaced whole.
//
// Plain text: '{', the entries in ascending byte order of their keys, each
// key as a JSON string, ':' and the value, separated by ',', then '}'; no
// space, line break or byte-order mark anywhere. Strings escape only '"',
// '\\', \b \t \n \f \r and the other characters below U+0020 (as \u00xx,
// lowercase); everything else stands as its own UTF-8 bytes.
//
// The routines take no lock: the vault commands call them under vault_lock,
// and the commands that change the vault also hold the lock file beside it
// (LockVaultForChange), so that copies of the program in other processes
// never interleave their changes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "shell/common/json_text.h"
#include "shell/common/status.h"
#include "shell/vault/vault_env.h"

namespace vendoria::vault {

// The failure texts of the vault file.
inline constexpr std::string_view kForeignVaultText =
    "Le coffre de Vendoria appartient à un autre compte Windows ou à un autre ordinateur.";
inline constexpr std::string_view kDamagedVaultText = "Le coffre de Vendoria est endommagé.";
inline constexpr std::string_view kProtectFailedText = "Windows n’a pas pu chiffrer le coffre de Vendoria.";
inline constexpr std::string_view kUnreadablePrefix = "Coffre illisible : ";
inline constexpr std::string_view kDataDirPrefix = "Dossier des données inaccessible : ";
inline constexpr std::string_view kNotSavedPrefix = "Coffre non enregistré : ";

// Deepest nesting of arrays and objects a plain text may have, the top-level
// object counting as the first level.
inline constexpr int kMaxVaultDepth = 127;

// The compact plain text of `contents`, a JSON object whose strings are
// valid UTF-8.
std::string SerializeVault(const Json& contents);

// Parses a plain text: one JSON value, with only spaces, tabs, line feeds
// and carriage returns around it, valid UTF-8, at most kMaxVaultDepth
// levels, and an object; a key given twice keeps its last value. Anything
// else fails with kDamagedVaultText.
Result<Json> ParseVaultText(std::string_view text);

// The stem of the temporary files beside the vault: the extension of the
// file name (after its last dot, when that dot is not the name's first
// character) replaced by "tmp", or ".tmp" appended. "dir/secrets.bin" ->
// "dir/secrets.tmp"; each write adds a dot and random letters to it.
std::filesystem::path TemporaryPathFor(const std::filesystem::path& vault_path);

// The lock file beside the vault: "dir/secrets.bin" -> "dir/secrets.lock".
std::filesystem::path LockPathFor(const std::filesystem::path& vault_path);

// Creates the data folder when missing, then waits for the exclusive lock on
// the lock file beside the vault, which other processes honour too, and
// removes the temporary files that writers which died mid-write left. Hold
// it from before ReadVault until after WriteVault. Fails with
// "Dossier des données inaccessible : {}" or "Coffre non enregistré : {}".
Result<std::unique_ptr<FileLock>> LockVaultForChange(VaultEnv& env, const std::filesystem::path& vault_path);

// Reads and opens the vault at `vault_path`. A missing file or folder is the
// empty object. Bytes that cannot be opened, for whatever cause (a key store
// that is not the user's own or is open to others included), fail with
// kForeignVaultText. Creates, changes and deletes nothing.
Result<Json> ReadVault(VaultEnv& env, const std::filesystem::path& vault_path);

// Replaces the vault at `vault_path` with `contents`: protected bytes to a
// fresh temporary file, flushed, renamed onto the vault, then the folder
// flushed. The vault file either stays as it was or is replaced whole; a
// failed write leaves no temporary file behind.
Status WriteVault(VaultEnv& env, const std::filesystem::path& vault_path, const Json& contents);

}  // namespace vendoria::vault
