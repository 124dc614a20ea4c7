// A small view of the system registry, shaped like the Windows one: keys
// with sub-keys in enumeration order and values holding raw bytes with a
// type. Port discovery reads the Bluetooth and serial-port keys through it.
//
// The view gives whole names and values; the readers below apply the fixed
// buffer sizes of the system calls they stand for, so a name or value too
// large for its buffer fails its read exactly as it would there.
//
// MemoryRegistry is the in-memory implementation: tests build Windows-shaped
// keys in it directly, and the Linux side fills one from sysfs and BlueZ.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vendoria::printer {

// Registry value types.
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;

struct RegistryValue {
  uint32_t type = kRegSz;
  std::string data;  // the stored bytes (UTF-16LE for string types)
};

struct NamedRegistryValue {
  std::u16string name;
  RegistryValue value;
};

// One open key. Destroying it closes it.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;

  // Opens `path` (components joined with "\") below this key; nullptr when
  // the key is missing or may not be read.
  virtual std::unique_ptr<RegistryKey> Open(std::u16string_view path) const = 0;
  // The name of the sub-key at `index` in enumeration order; nullopt past
  // the last one or when the enumeration fails.
  virtual std::optional<std::u16string> SubkeyAt(uint32_t index) const = 0;
  // The value called `name`; nullopt when there is none.
  virtual std::optional<RegistryValue> Value(std::u16string_view name) const = 0;
  // How many values the key holds; nullopt when the key cannot tell.
  virtual std::optional<uint32_t> ValueCount() const = 0;
  // The value at `index` in enumeration order; nullopt when the read fails.
  virtual std::optional<NamedRegistryValue> ValueAt(uint32_t index) const = 0;
};

// An in-memory registry tree. Key names match byte for byte (the Windows
// registry ignores letter case; this stand-in does not, so that tests see
// which spelling a reader asked for). Keys and values keep the order in
// which they were first made.
class MemoryRegistry {
 public:
  struct Node {
    std::u16string name;
    bool can_open = true;          // false: opening it fails (access denied)
    bool value_count_fails = false;
    std::vector<std::unique_ptr<Node>> subkeys;
    std::vector<NamedRegistryValue> values;

    // Sets (or replaces) a value.
    Node& Set(std::u16string_view value_name, RegistryValue value);
    // Sets a REG_SZ value: the text and its terminating NUL, as UTF-16LE.
    Node& SetString(std::u16string_view value_name, std::u16string_view text);
  };

  MemoryRegistry();
  MemoryRegistry(MemoryRegistry&&) noexcept;
  MemoryRegistry& operator=(MemoryRegistry&&) noexcept;
  ~MemoryRegistry();

  // The key at `path` below the root, made with its parents when missing.
  Node& Key(std::u16string_view path);

  // The root key (HKEY_LOCAL_MACHINE for the readers here). The returned key
  // refers to this tree, which must outlive it.
  std::unique_ptr<RegistryKey> Root() const;

 private:
  std::unique_ptr<Node> root_;
};

// UTF-16 and the byte forms the registry stores.
// Converts UTF-16 units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view units);
// Converts UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// Reads bytes as little-endian UTF-16 units; an odd last byte is dropped.
std::u16string Utf16FromLeBytes(std::string_view bytes);
// Writes units as little-endian bytes.
std::string Utf16ToLeBytes(std::u16string_view units);
// `text` with its trailing U+0000 characters removed.
std::string_view StripTrailingNuls(std::string_view text);
// A REG_SZ value holding `text` (UTF-8 or UTF-16) and its terminating NUL.
RegistryValue RegSzValue(std::string_view text);
RegistryValue RegSzValue(std::u16string_view units);

// Readers with the system calls' buffer rules.
// Opens `path` (UTF-8) below `root`; nullptr when that fails.
std::unique_ptr<RegistryKey> open_registry_key(const RegistryKey& root, std::string_view path);
// The names of `key`'s sub-keys in enumeration order, as UTF-8. A name that
// does not fit a buffer of 512 UTF-16 units (its NUL included) ends the list.
std::vector<std::string> registry_subkeys(const RegistryKey& key);
// The raw bytes of `key`'s value `name` (UTF-8), whatever its type; nullopt
// when it is missing or empty.
std::optional<std::string> registry_value_bytes(const RegistryKey& key, std::string_view name);

}  // namespace vendoria::printer
