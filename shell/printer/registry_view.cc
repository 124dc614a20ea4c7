/*
 * Builds registry trees in memory and reads them through the RegistryKey interface. MemoryRegistry
 * owns a tree of Nodes: Key grows it one path at a time and Node::Set fills it with values. Root
 * wraps the root node in a MemoryKey, which holds only a pointer into that tree and walks child
 * nodes on each Open. The free readers take UTF-8 names, convert them to UTF-16 for the key, and
 * apply the fixed buffer sizes to what comes back. The conversion helpers move text between UTF-8,
 * UTF-16 units and the little-endian bytes that values store.
 */
#include "shell/printer/registry_view.h"

#include <algorithm>

#include "shell/common/text.h"

namespace vendoria::printer {

namespace {

// Buffer sizes of the enumeration calls, in UTF-16 units, NUL included.
constexpr size_t kSubkeyNameUnits = 512;

using Node = MemoryRegistry::Node;

// A linear search in creation order that compares unit by unit, so "Ports" never matches "PORTS"
// and the first child with a given name wins.
const Node* FindChild(const Node& node, std::u16string_view name) {
  for (const auto& child : node.subkeys) {
    if (child->name == name) return child.get();
  }
  return nullptr;
}

class MemoryKey : public RegistryKey {
 public:
  explicit MemoryKey(const Node* node) : node_(node) {}

  // Walks one backslash-separated component at a time, and an empty component (from a doubled,
  // leading or trailing backslash) fails the whole open. Only the final key's can_open is checked,
  // so a denied key in the middle of a path is passed through. An empty path reopens this key
  // itself.
  std::unique_ptr<RegistryKey> Open(std::u16string_view path) const override {
    const Node* at = node_;
    while (!path.empty()) {
      size_t cut = path.find(u'\\');
      std::u16string_view part = path.substr(0, cut);
      if (part.empty()) return nullptr;
      at = FindChild(*at, part);
      if (at == nullptr) return nullptr;
      path = cut == std::u16string_view::npos ? std::u16string_view() : path.substr(cut + 1);
      // A trailing backslash leaves an empty remainder after a real cut, which would otherwise end
      // the loop as a success.
      if (cut != std::u16string_view::npos && path.empty()) return nullptr;
    }
    if (!at->can_open) return nullptr;
    return std::make_unique<MemoryKey>(at);
  }

  // Enumeration order is creation order, and the first index past the end gives nullopt, which
  // registry_subkeys takes as the end of the list.
  std::optional<std::u16string> SubkeyAt(uint32_t index) const override {
    if (index >= node_->subkeys.size()) return std::nullopt;
    return node_->subkeys[index]->name;
  }

  std::optional<RegistryValue> Value(std::u16string_view name) const override {
    for (const auto& v : node_->values) {
      if (v.name == name) return v.value;
    }
    return std::nullopt;
  }

  // value_count_fails lets a test make the count fail while Value and ValueAt still answer.
  std::optional<uint32_t> ValueCount() const override {
    if (node_->value_count_fails) return std::nullopt;
    return static_cast<uint32_t>(node_->values.size());
  }

  std::optional<NamedRegistryValue> ValueAt(uint32_t index) const override {
    if (index >= node_->values.size()) return std::nullopt;
    return node_->values[index];
  }

 private:
  // Not owned: the MemoryRegistry must outlive every key made from it.
  const Node* node_;
};

}  // namespace

// An existing name is replaced in place, so it keeps its enumeration position; a new name goes
// last. Returns the node so that calls can be chained.
Node& Node::Set(std::u16string_view value_name, RegistryValue value) {
  for (auto& v : values) {
    if (v.name == value_name) {
      v.value = std::move(value);
      return *this;
    }
  }
  values.push_back({std::u16string(value_name), std::move(value)});
  return *this;
}

Node& Node::SetString(std::u16string_view value_name, std::u16string_view text) {
  return Set(value_name, RegSzValue(text));
}

MemoryRegistry::MemoryRegistry() : root_(std::make_unique<Node>()) {}
MemoryRegistry::MemoryRegistry(MemoryRegistry&&) noexcept = default;
MemoryRegistry& MemoryRegistry::operator=(MemoryRegistry&&) noexcept = default;
MemoryRegistry::~MemoryRegistry() = default;

// Splits like MemoryKey::Open, but creates missing components instead of refusing them, and an
// empty component becomes a child with an empty name. Key("A\\B") and then Key("A\\C") share node
// A, and an empty path returns the root.
Node& MemoryRegistry::Key(std::u16string_view path) {
  Node* at = root_.get();
  while (!path.empty()) {
    size_t cut = path.find(u'\\');
    std::u16string_view part = path.substr(0, cut);
    // FindChild only reads; the tree belongs to this non-const registry, so writing through the
    // result is allowed.
    Node* next = const_cast<Node*>(FindChild(*at, part));
    if (next == nullptr) {
      at->subkeys.push_back(std::make_unique<Node>());
      next = at->subkeys.back().get();
      next->name = std::u16string(part);
    }
    at = next;
    path = cut == std::u16string_view::npos ? std::u16string_view() : path.substr(cut + 1);
  }
  return *at;
}

// Each call makes a new MemoryKey over the same root, and nothing keeps track of the keys handed
// out.
std::unique_ptr<RegistryKey> MemoryRegistry::Root() const { return std::make_unique<MemoryKey>(root_.get()); }

std::string Utf16ToUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  auto put = [&out](char32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  };
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which put writes as
      // four bytes.
      put(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A high surrogate with no low one after it, or a lone low one, becomes U+FFFD.
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  // The loop below takes each sequence's length from its lead byte alone and does not check the
  // continuation bytes, so it relies on Utf8Lossy having replaced every invalid sequence.
  std::string valid = Utf8Lossy(text);
  std::u16string out;
  out.reserve(valid.size());
  const auto* p = reinterpret_cast<const unsigned char*>(valid.data());
  size_t i = 0;
  while (i < valid.size()) {
    unsigned char c = p[i];
    char32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1F;
      len = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F;
      len = 3;
    } else {
      cp = c & 0x07;
      len = 4;
    }
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
    i += len;
    // For 0x1F600, subtracting 0x10000 leaves 0xF600, which gives the units 0xD800 + 0x3D = D83D
    // and 0xDC00 + 0x200 = DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::u16string Utf16FromLeBytes(std::string_view bytes) {
  // The integer division drops an odd last byte, so 5 bytes give 2 units.
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return units;
}

std::string Utf16ToLeBytes(std::u16string_view units) {
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

// Only trailing zero bytes go; a NUL inside the text and everything after it stay.
std::string_view StripTrailingNuls(std::string_view text) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

RegistryValue RegSzValue(std::string_view text) { return RegSzValue(Utf8ToUtf16(text)); }

RegistryValue RegSzValue(std::u16string_view units) {
  std::string bytes = Utf16ToLeBytes(units);
  // The terminator is one zero UTF-16 unit, that is two bytes, so "AB" becomes 41 00 42 00 00 00,
  // six bytes in all.
  bytes.append(2, '\0');
  return RegistryValue{kRegSz, std::move(bytes)};
}

std::unique_ptr<RegistryKey> open_registry_key(const RegistryKey& root, std::string_view path) {
  return root.Open(Utf8ToUtf16(path));
}

std::vector<std::string> registry_subkeys(const RegistryKey& key) {
  std::vector<std::string> names;
  // The first failure or oversized name ends the list, and later sub-keys are dropped even if they
  // would fit. A 511-unit name is listed; a 512-unit one stops here.
  for (uint32_t index = 0;; ++index) {
    std::optional<std::u16string> name = key.SubkeyAt(index);
    // A name that leaves no room for its NUL fails the call (more data).
    if (!name || name->size() + 1 > kSubkeyNameUnits) break;
    names.push_back(Utf16ToUtf8(*name));
  }
  return names;
}

std::optional<std::string> registry_value_bytes(const RegistryKey& key, std::string_view name) {
  std::optional<RegistryValue> value = key.Value(Utf8ToUtf16(name));
  // A value with no bytes counts as missing, whatever its type.
  if (!value || value->data.empty()) return std::nullopt;
  return std::move(value->data);
}

}  // namespace vendoria::printer
