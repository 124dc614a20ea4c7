// The vault file "secrets.bin": the protected compact JSON text of one object
// that maps keys to values, read whole and replaced whole.
//
// Plain text: '{', the entries in ascending byte order of their keys, each
// key as a JSON string, ':' and the value, separated by ',', then '}'; no
// space, line break or byte-order mark anywhere. Strings escape only '"',
// '\\', \b \t \n \f \r and the other characters below U+0020 (as \u00xx,
// lowercase); everything else stands as its own UTF-8 bytes.
//
// The routines take no lock: the vault commands call them under vault_lock.
#pragma once

#include <filesystem>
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

// The temporary file beside the vault: the extension of the file name (after
// its last dot, when that dot is not the name's first character) replaced by
// "tmp", or ".tmp" appended. "dir/secrets.bin" -> "dir/secrets.tmp".
std::filesystem::path TemporaryPathFor(const std::filesystem::path& vault_path);

// Reads and opens the vault at `vault_path`. A missing file or folder is the
// empty object. Creates, changes and deletes nothing.
Result<Json> ReadVault(VaultEnv& env, const std::filesystem::path& vault_path);

// Replaces the vault at `vault_path` with `contents`: protected bytes to the
// temporary file, flushed, renamed onto the vault, then the folder flushed.
// The vault file either stays as it was or is replaced whole.
Status WriteVault(VaultEnv& env, const std::filesystem::path& vault_path, const Json& contents);

}  // namespace vendoria::vault
