/*
 * Turns the page's JSON parameters into SQLite bindings: JsonToSqlValue maps one JSON value to a
 * SqlValue, BindValue hands it to the matching sqlite3_bind call, and BindParams picks positional,
 * named or single binding by the shape of params. Binding stops at the first failure, leaving the
 * earlier bindings in place on the statement.
 */
#include "shell/db/params.h"

#include <sqlite3.h>

#include <charconv>
#include <limits>

#include "shell/db/row_object.h"
#include "shell/db/statement.h"

namespace vendoria::db {

SqlValue JsonToSqlValue(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return int64_t{value.get<bool>() ? 1 : 0};
    case Json::value_t::number_integer:
      return value.get<int64_t>();
    case Json::value_t::number_unsigned: {
      uint64_t u = value.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
      // For 2^63 and above; for example 2^64-1 becomes the double 2^64, since a double carries 53
      // bits.
      return static_cast<double>(u);  // round to nearest, ties to even
    }
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::array:
    case Json::value_t::object: {
      std::string text;
      AppendCompactJson(&text, value);
      return text;
    }
    default:
      return std::monostate{};
  }
}

Status BindValue(sqlite3_stmt* stmt, int i, const SqlValue& value) {
  int rc;
  if (const auto* n = std::get_if<int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt, i, *n);
  } else if (const auto* d = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(stmt, i, *d);
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the temporary SqlValue may go before the
    // statement steps; the explicit length keeps any U+0000.
    rc = sqlite3_bind_text64(stmt, i, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else {
    rc = sqlite3_bind_null(stmt, i);
  }
  if (rc == SQLITE_OK) return Status::Ok();
  return Status::Error(SqliteErrorText(sqlite3_db_handle(stmt), rc));
}

Status BindParams(sqlite3_stmt* stmt, const Json& params) {
  if (params.is_null()) return Status::Ok();
  if (params.is_array()) {
    int n = sqlite3_bind_parameter_count(stmt);
    size_t m = params.size();
    // A count mismatch fails before anything is bound; for example "?1, ?3" counts 3 and needs
    // three elements.
    if (static_cast<size_t>(n) != m) {
      return Status::Error(std::to_string(n) + " paramètre(s) attendu(s), " + std::to_string(m) + " reçu(s).");
    }
    for (int i = 1; i <= n; ++i) {
      Status s = BindValue(stmt, i, JsonToSqlValue(params[static_cast<size_t>(i - 1)]));
      if (!s.ok()) return s;
    }
    return Status::Ok();
  }
  if (params.is_object()) {
    // Json keeps its members in a std::map: ascending byte order.
    for (auto it = params.begin(); it != params.end(); ++it) {
      const std::string& key = it.key();
      // c_str() would cut a key holding a NUL byte short, and it could then match another name, so
      // such a key is treated as unknown.
      int index = key.find('\0') == std::string::npos ? sqlite3_bind_parameter_index(stmt, key.c_str()) : 0;
      if (index == 0) return Status::Error("Paramètre inconnu : " + key);
      Status s = BindValue(stmt, index, JsonToSqlValue(it.value()));
      if (!s.ok()) return s;
    }
    return Status::Ok();
  }
  return BindValue(stmt, 1, JsonToSqlValue(params));
}

}  // namespace vendoria::db
