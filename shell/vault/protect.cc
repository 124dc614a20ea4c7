/*
 * Encrypts and decrypts bytes under a key bound to both the user's stored key and this computer's
 * machine id. ProtectionKey fetches both through VaultEnv, and DeriveProtectionKey hashes them
 * into one key for Seal and Open. Only ProtectData may create a user key; UnprotectData never
 * does.
 */
#include "shell/vault/protect.h"

#include <sodium.h>

namespace vendoria::vault {
namespace {

// Hashed with its terminating NUL into every derived key; changing it leaves all existing
// protected bytes unopenable.
constexpr std::string_view kContext = "com.bramwick.vendoria vault protection v1";
constexpr size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// The key protecting this user's data on this computer: nullopt when there
// is none (no machine id, or no user key and `create` is false); a failure
// when the user's key store cannot be used. The machine id comes first, so
// that a computer without one makes no key.
Result<std::optional<SecretKey>> ProtectionKey(VaultEnv& env, bool create) {
  auto machine = env.MachineId();
  // A missing machine id yields no key, not a failure, and leaves the key store untouched.
  if (!machine.ok()) return std::optional<SecretKey>();
  auto user_key = env.LoadUserKey(create);
  if (!user_key.ok()) return Result<std::optional<SecretKey>>::Error(user_key.error());
  if (!user_key.value()) return std::optional<SecretKey>();
  return std::optional<SecretKey>(DeriveProtectionKey(*user_key.value(), machine.value()));
}

}  // namespace

bool SodiumReady() {
  // Initialised once, on first call; a negative sodium_init result means the library is unusable.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

SecretKey DeriveProtectionKey(const SecretKey& user_key, std::string_view machine_id) {
  SecretKey out;
  crypto_generichash_state state;
  // Keyed by the user key, with output length 32 so that the hash fills the SecretKey.
  crypto_generichash_init(&state, user_key.data(), user_key.size(), out.size());
  crypto_generichash_update(&state, Bytes(kContext), kContext.size() + 1);  // with its NUL as separator
  crypto_generichash_update(&state, Bytes(machine_id), machine_id.size());
  crypto_generichash_final(&state, out.data(), out.size());
  // The state holds keyed material, so it is wiped.
  sodium_memzero(&state, sizeof state);
  return out;
}

Result<std::string> Seal(const SecretKey& key, std::string_view plain) {
  if (!SodiumReady()) return Result<std::string>::Error("crypto library unusable");
  // Room for nonce, cipher text and tag: a 10-byte plain gives 24 + 10 + 16 = 50 bytes.
  std::string sealed(kNonceSize + plain.size() + kTagSize, '\0');
  randombytes_buf(Bytes(sealed), kNonceSize);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(Bytes(sealed) + kNonceSize, &written, Bytes(plain), plain.size(),
                                             nullptr, 0, nullptr, Bytes(sealed), key.data());
  sealed.resize(kNonceSize + written);
  return sealed;
}

std::optional<std::string> Open(const SecretKey& key, std::string_view sealed) {
  // Anything under 40 bytes (nonce plus tag) cannot be sealed output; the length subtraction below
  // relies on this check.
  if (!SodiumReady() || sealed.size() < kNonceSize + kTagSize) return std::nullopt;
  std::string plain(sealed.size() - kNonceSize - kTagSize, '\0');
  unsigned long long written = 0;
  // Fails when the tag does not verify: a different key or altered bytes.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(Bytes(plain), &written, nullptr, Bytes(sealed) + kNonceSize,
                                                 sealed.size() - kNonceSize, nullptr, 0, Bytes(sealed),
                                                 key.data()) != 0) {
    return std::nullopt;
  }
  plain.resize(written);
  return plain;
}

Result<std::string> ProtectData(VaultEnv& env, std::string_view plain) {
  auto key = ProtectionKey(env, /*create=*/true);
  if (!key.ok()) return Result<std::string>::Error(key.error());
  if (!key.value()) return Result<std::string>::Error("no protection key");
  return Seal(*key.value(), plain);
}

std::optional<std::string> UnprotectData(VaultEnv& env, std::string_view sealed) {
  auto key = ProtectionKey(env, /*create=*/false);
  if (!key.ok() || !key.value()) return std::nullopt;
  return Open(*key.value(), sealed);
}

}  // namespace vendoria::vault
