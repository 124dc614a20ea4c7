#include "shell/db/row_object.h"

#include <sqlite3.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>

#include "shell/common/json_text.h"
#include "shell/common/text.h"

namespace vendoria::db {

std::vector<std::pair<std::string, int>> RowMembers(const std::vector<std::string>& names) {
  std::map<std::string, int> last;  // std::string orders by unsigned bytes
  for (size_t i = 0; i < names.size(); ++i) last[names[i]] = static_cast<int>(i);
  return {last.begin(), last.end()};
}

namespace {

// What a byte is, seen at the start of a character: 0 printable ASCII that
// JSON leaves alone, 1 never the start of plain text (a control character,
// '"', '\\', a continuation byte, C0, C1, F5 to FF), else the length of the
// UTF-8 sequence it leads.
constexpr std::array<uint8_t, 256> kLeadClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c == '"' || c == '\\') {
      t[c] = 1;
    } else if (c < 0x80) {
      t[c] = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      t[c] = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      t[c] = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      t[c] = 4;
    } else {
      t[c] = 1;
    }
  }
  return t;
}();

// Whether the last call on `stmt`'s connection ran out of memory.
bool OutOfMemory(sqlite3_stmt* stmt) {
  return (sqlite3_errcode(sqlite3_db_handle(stmt)) & 0xff) == SQLITE_NOMEM;
}

}  // namespace

bool IsPlainJsonText(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    uint8_t length = kLeadClass[c];
    if (length == 0) {
      ++i;
      continue;
    }
    if (length == 1 || n - i < length) return false;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c == 0xE0) lo = 0xA0;            // no overlong forms
    if (c == 0xED) hi = 0x9F;            // no surrogates
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;            // nothing past U+10FFFF
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

void AppendTextValue(std::string* out, std::string_view bytes) {
  if (IsPlainJsonText(bytes)) {
    out->push_back('"');
    out->append(bytes);
    out->push_back('"');
    return;
  }
  thread_local std::string valid;
  valid.clear();
  AppendUtf8Lossy(&valid, bytes);
  AppendJsonString(out, valid);
}

void AppendBlobValue(std::string* out, std::string_view bytes) {
  // Each byte as its decimal digits and a comma, written in place.
  struct Entry {
    char text[4];  // digits, then ','
    uint8_t length;
  };
  static const auto kEntries = [] {
    std::array<Entry, 256> table{};
    for (int i = 0; i < 256; ++i) {
      auto res = std::to_chars(table[i].text, table[i].text + 3, i);
      *res.ptr = ',';
      table[i].length = static_cast<uint8_t>(res.ptr - table[i].text + 1);
    }
    return table;
  }();
  const size_t start = out->size();
  out->resize(start + 2 + 4 * bytes.size());
  char* w = out->data() + start;
  *w++ = '[';
  for (unsigned char b : bytes) {
    std::memcpy(w, kEntries[b].text, 4);
    w += kEntries[b].length;
  }
  if (!bytes.empty()) --w;  // the last comma
  *w++ = ']';
  out->resize(static_cast<size_t>(w - out->data()));
}

RowObject::RowObject(sqlite3_stmt* stmt) {
  int count = sqlite3_column_count(stmt);
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    names.push_back(Utf8Lossy(name ? name : ""));
  }
  for (auto& [name, column] : RowMembers(names)) {
    Member m{column, members_.empty() ? "{" : ","};
    AppendJsonString(&m.prefix, name);
    m.prefix.push_back(':');
    members_.push_back(std::move(m));
  }
}

bool RowObject::AppendRow(sqlite3_stmt* stmt, std::string* out) const {
  if (members_.empty()) {
    out->append("{}");
    return true;
  }
  for (const Member& m : members_) {
    out->append(m.prefix);
    switch (sqlite3_column_type(stmt, m.column)) {
      case SQLITE_INTEGER: {
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(sqlite3_column_int64(stmt, m.column)));
        out->append(buf, res.ptr);
        break;
      }
      case SQLITE_FLOAT:
        AppendJsonDouble(out, sqlite3_column_double(stmt, m.column));
        break;
      // A value SQLite has yet to make (a zeroblob, a text in another
      // encoding) comes back null when there is no memory for it, as an
      // empty one does; the connection's error code tells them apart.
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, m.column));
        if (text == nullptr && OutOfMemory(stmt)) return false;
        size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, m.column));
        AppendTextValue(out, std::string_view(text ? text : "", text ? n : 0));
        break;
      }
      case SQLITE_BLOB: {
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt, m.column));
        if (blob == nullptr && OutOfMemory(stmt)) return false;
        size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, m.column));
        AppendBlobValue(out, std::string_view(blob ? blob : "", blob ? n : 0));
        break;
      }
      default:
        out->append("null");
    }
  }
  out->push_back('}');
  return true;
}

}  // namespace vendoria::db
