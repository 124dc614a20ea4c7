#include "shell/vault/vault_file.h"

#include <sodium.h>

#include <algorithm>
#include <string>

#include "shell/vault/protect.h"

namespace vendoria::vault {
namespace {

// The deepest nesting of arrays and objects outside strings. Only meaningful
// for well-formed JSON; the parser judges the rest.
int NestingDepth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

void Wipe(std::string& s) { sodium_memzero(s.data(), s.size()); }

}  // namespace

std::string SerializeVault(const Json& contents) {
  std::string out;
  AppendCompactJson(&out, contents);
  return out;
}

Result<Json> ParseVaultText(std::string_view text) {
  auto damaged = [] { return Result<Json>::Error(std::string(kDamagedVaultText)); };
  // The JSON reader would skip a byte-order mark; the format has none.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return damaged();
  // The JSON reader takes a NUL byte for the end of its input; JSON allows
  // none anywhere (inside strings it must be escaped).
  if (text.find('\0') != std::string_view::npos) return damaged();
  if (NestingDepth(text) > kMaxVaultDepth) return damaged();
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return damaged();
  return value;
}

std::filesystem::path TemporaryPathFor(const std::filesystem::path& vault_path) {
  std::string name = vault_path.filename().string();
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    name.resize(dot + 1);
  } else {
    name.push_back('.');
  }
  return vault_path.parent_path() / (name + "tmp");
}

Result<Json> ReadVault(VaultEnv& env, const std::filesystem::path& vault_path) {
  auto bytes = env.ReadFileIfExists(vault_path);
  if (!bytes.ok()) return Result<Json>::Error(std::string(kUnreadablePrefix) + bytes.error());
  if (!bytes.value()) return Json::object();
  std::optional<std::string> plain = UnprotectData(env, *bytes.value());
  if (!plain) return Result<Json>::Error(std::string(kForeignVaultText));
  Result<Json> contents = ParseVaultText(*plain);
  Wipe(*plain);
  return contents;
}

Status WriteVault(VaultEnv& env, const std::filesystem::path& vault_path, const Json& contents) {
  const std::filesystem::path dir = vault_path.parent_path();
  Status made = env.CreateDirectories(dir);
  if (!made.ok()) return Status::Error(std::string(kDataDirPrefix) + made.message());

  std::string plain = SerializeVault(contents);
  Result<std::string> sealed = ProtectData(env, plain);
  Wipe(plain);
  if (!sealed.ok()) return Status::Error(std::string(kProtectFailedText));

  const std::filesystem::path temporary = TemporaryPathFor(vault_path);
  Status s = env.WriteFileSynced(temporary, sealed.value());
  if (s.ok()) s = env.Rename(temporary, vault_path);
  // Without this the rename could be lost to a power cut after the write
  // was reported done.
  if (s.ok()) s = env.SyncDirectory(dir);
  if (!s.ok()) return Status::Error(std::string(kNotSavedPrefix) + s.message());
  return Status::Ok();
}

}  // namespace vendoria::vault
