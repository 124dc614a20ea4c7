/*
 * Tests the text and registry helpers that printer discovery reads with. These cover UTF-16/UTF-8
 * conversion with replacement of bad input, little-endian byte packing, and key, subkey and value
 * access over an in-memory registry.
 */
#include "shell/printer/registry_view.h"

#include <gtest/gtest.h>

#include "tests/printer_discovery/windows_views.h"

namespace vendoria::printer {
namespace {

using testing::Sz;

// Each unpaired surrogate, high or low, becomes one U+FFFD. A valid pair becomes a single
// four-byte sequence, and an embedded zero unit is kept.
TEST(RegistryText, Utf16ToUtf8) {
  struct Case {
    std::u16string units;
    std::string utf8;
  } cases[] = {
      {u"COM3", "COM3"},
      {u"Caf\u00e9 \u20ac", "Caf\xC3\xA9 \xE2\x82\xAC"},
      {u"\U0001F5A8", "\xF0\x9F\x96\xA8"},                          // a surrogate pair
      {std::u16string(1, char16_t(0xD83D)) + u"x", "\xEF\xBF\xBDx"},  // lone high surrogate
      {u"x" + std::u16string(1, char16_t(0xDE00)), "x\xEF\xBF\xBD"},  // lone low surrogate
      {std::u16string(2, char16_t(0xD83D)), "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.units), c.utf8) << c.utf8;
  }
}

TEST(RegistryText, Utf8RoundTripAndInvalidBytes) {
  std::string text = "Imprimante \xC3\xA9 \xF0\x9F\x96\xA8";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  // An invalid byte in UTF-8 input turns into U+FFFD instead of failing the conversion.
  EXPECT_EQ(Utf8ToUtf16("a\xFF"), u"a\uFFFD");
}

TEST(RegistryText, LittleEndianBytes) {
  EXPECT_EQ(Utf16FromLeBytes(std::string("C\0O\0\xAC\x20", 6)), u"CO\u20ac");
  EXPECT_EQ(Utf16FromLeBytes(std::string("C\0O", 3)), u"C");  // odd last byte dropped
  EXPECT_EQ(Utf16ToLeBytes(u"C\u20ac"), std::string("C\0\xAC\x20", 4));
  // RegSzValue appends a zero unit, so the one character "A" becomes four bytes.
  EXPECT_EQ(RegSzValue("A").data, std::string("A\0\0\0", 4));
  // Only trailing zero bytes are removed; the one between a and b stays.
  EXPECT_EQ(StripTrailingNuls(std::string_view("a\0b\0\0", 5)), std::string_view("a\0b", 3));
}

// Paths are opened one backslash-separated part at a time, starting from any open key. A wrong
// case, an unopenable or absent key, an empty part or a trailing backslash each give nullptr.
TEST(RegistryReaders, OpenKeyByPath) {
  MemoryRegistry registry;
  registry.Key(u"SYSTEM\\Enum\\BTHENUM").SetString(u"v", u"x");
  registry.Key(u"SYSTEM\\Locked").can_open = false;
  auto root = registry.Root();

  EXPECT_NE(open_registry_key(*root, "SYSTEM\\Enum\\BTHENUM"), nullptr);
  auto system = open_registry_key(*root, "SYSTEM");
  ASSERT_NE(system, nullptr);
  EXPECT_NE(open_registry_key(*system, "Enum\\BTHENUM"), nullptr);
  for (const char* missing : {"SYSTEM\\Enum\\bthenum", "SYSTEM\\Locked", "SYSTEM\\Nothing", "SYSTEM\\\\Enum",
                              "SYSTEM\\Enum\\"}) {
    EXPECT_EQ(open_registry_key(*root, missing), nullptr) << missing;
  }
}

// Subkeys come back in creation order, converted to UTF-8. Enumeration stops at the first name too
// long for the buffer, so every key after it is lost too.
TEST(RegistryReaders, SubkeysInOrderUntilOneDoesNotFit) {
  MemoryRegistry registry;
  registry.Key(u"Base\\second");
  registry.Key(u"Base\\first");
  registry.Key(u"Base\\" + std::u16string(511, u'k'));
  registry.Key(u"Base\\" + std::u16string(512, u'x'));  // no room for its NUL: ends the list
  registry.Key(u"Base\\after");

  auto key = open_registry_key(*registry.Root(), "Base");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(registry_subkeys(*key), (std::vector<std::string>{"second", "first", std::string(511, 'k')}));

  MemoryRegistry other;
  other.Key(u"Base\\Caf\u00e9");
  other.Key(u"Base\\" + std::u16string(1, char16_t(0xDC00)));
  EXPECT_EQ(registry_subkeys(*open_registry_key(*other.Root(), "Base")),
            (std::vector<std::string>{"Caf\xC3\xA9", "\xEF\xBF\xBD"}));
}

// Bytes are returned raw for every type, including the REG_SZ terminator. An empty value reads the
// same as a missing one.
TEST(RegistryReaders, ValueBytesWhateverTheType) {
  MemoryRegistry registry;
  auto& key = registry.Key(u"K");
  key.Set(u"Binary", RegistryValue{kRegBinary, std::string("ab\0", 3)});
  key.Set(u"Dword", RegistryValue{kRegDword, std::string("\x01\0\0\0", 4)});
  key.Set(u"Empty", RegistryValue{kRegSz, ""});
  key.Set(u"Text", Sz(u"COM5"));
  auto open = open_registry_key(*registry.Root(), "K");

  EXPECT_EQ(registry_value_bytes(*open, "Binary"), std::string("ab\0", 3));
  EXPECT_EQ(registry_value_bytes(*open, "Dword"), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(registry_value_bytes(*open, "Text"), Utf16ToLeBytes(std::u16string(u"COM5\0", 5)));
  EXPECT_EQ(registry_value_bytes(*open, "Empty"), std::nullopt);
  EXPECT_EQ(registry_value_bytes(*open, "Missing"), std::nullopt);
}

}  // namespace
}  // namespace vendoria::printer
