#include "shell/db/row_object.h"

#include <sqlite3.h>

#include <array>
#include <charconv>
#include <cmath>
#include <map>

#include "shell/common/json_text.h"
#include "shell/common/text.h"

namespace vendoria::db {

std::vector<std::pair<std::string, int>> RowMembers(const std::vector<std::string>& names) {
  std::map<std::string, int> last;  // std::string orders by unsigned bytes
  for (size_t i = 0; i < names.size(); ++i) last[names[i]] = static_cast<int>(i);
  return {last.begin(), last.end()};
}

void AppendRealValue(std::string* out, double d) {
  if (std::isfinite(d)) {
    AppendShortestDouble(out, d);
  } else {
    out->append("null");
  }
}

namespace {

bool IsAscii(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

void AppendTextValue(std::string* out, std::string_view bytes) {
  if (IsAscii(bytes)) {
    AppendJsonString(out, bytes);
    return;
  }
  thread_local std::string valid;
  valid.clear();
  AppendUtf8Lossy(&valid, bytes);
  AppendJsonString(out, valid);
}

void AppendBlobValue(std::string* out, std::string_view bytes) {
  static const auto kDecimal = [] {
    std::array<std::string, 256> table;
    for (int i = 0; i < 256; ++i) table[i] = std::to_string(i);
    return table;
  }();
  out->push_back('[');
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out->push_back(',');
    out->append(kDecimal[static_cast<unsigned char>(bytes[i])]);
  }
  out->push_back(']');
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

void RowObject::AppendRow(sqlite3_stmt* stmt, std::string* out) {
  if (members_.empty()) {
    out->append("{}");
    return;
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
        AppendRealValue(out, sqlite3_column_double(stmt, m.column));
        break;
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, m.column));
        size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, m.column));
        AppendTextValue(out, std::string_view(text ? text : "", text ? n : 0));
        break;
      }
      case SQLITE_BLOB: {
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt, m.column));
        size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, m.column));
        AppendBlobValue(out, std::string_view(blob ? blob : "", blob ? n : 0));
        break;
      }
      default:
        out->append("null");
    }
  }
  out->push_back('}');
}

}  // namespace vendoria::db
