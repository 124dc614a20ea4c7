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

namespace {

// The vault path with the extension of its file name replaced.
std::filesystem::path WithExtension(const std::filesystem::path& vault_path, std::string_view extension) {
  std::string name = vault_path.filename().string();
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    name.resize(dot + 1);
  } else {
    name.push_back('.');
  }
  return vault_path.parent_path() / (name + std::string(extension));
}

}  // namespace

std::filesystem::path TemporaryPathFor(const std::filesystem::path& vault_path) {
  return WithExtension(vault_path, "tmp");
}

std::filesystem::path LockPathFor(const std::filesystem::path& vault_path) { return WithExtension(vault_path, "lock"); }

Result<std::unique_ptr<FileLock>> LockVaultForChange(VaultEnv& env, const std::filesystem::path& vault_path) {
  Status made = env.CreateDirectories(vault_path.parent_path());
  if (!made.ok()) return Result<std::unique_ptr<FileLock>>::Error(std::string(kDataDirPrefix) + made.message());
  auto lock = env.LockFile(LockPathFor(vault_path));
  if (!lock.ok()) return Result<std::unique_ptr<FileLock>>::Error(std::string(kNotSavedPrefix) + lock.error());
  // Every writer holds this lock while its temporary file exists, so any
  // temporary file found now was left by a writer that died mid-write.
  const std::filesystem::path stem = TemporaryPathFor(vault_path);
  for (const auto& left : env.ListFiles(stem.parent_path(), stem.filename().string() + ".")) env.RemoveFile(left);
  return lock;
}

Result<Json> ReadVault(VaultEnv& env, const std::filesystem::path& vault_path) {
  auto bytes = env.ReadFileIfExists(vault_path);
  if (!bytes.ok()) return Result<Json>::Error(std::string(kUnreadablePrefix) + bytes.error());
  if (!bytes.value()) return Json::object();
  // Opening is the unprotect step: whatever keeps it from opening the bytes,
  // a key store that cannot be trusted included, reads as another owner's.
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

  // A fresh name each time: a file or link someone left under a fixed name
  // is never written through, and two writers never share one file.
  Result<std::filesystem::path> temporary = env.WriteFreshFile(TemporaryPathFor(vault_path), sealed.value());
  if (!temporary.ok()) return Status::Error(std::string(kNotSavedPrefix) + temporary.error());
  Status s = env.Rename(temporary.value(), vault_path);
  if (!s.ok()) {
    env.RemoveFile(temporary.value());
    return Status::Error(std::string(kNotSavedPrefix) + s.message());
  }
  // Without this the rename could be lost to a power cut after the write
  // was reported done.
  s = env.SyncDirectory(dir);
  if (!s.ok()) return Status::Error(std::string(kNotSavedPrefix) + s.message());
  return Status::Ok();
}

}  // namespace vendoria::vault
