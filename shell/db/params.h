// Statement parameters: the page's `params` value turned into SQLite
// bindings on a freshly prepared statement.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "shell/common/json_text.h"
#include "shell/common/status.h"

struct sqlite3_stmt;

namespace vendoria::db {

// The SQL side of one parameter: NULL, INTEGER, REAL or TEXT (UTF-8 bytes,
// U+0000 allowed).
using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;

// Converts one JSON value. null -> NULL; true/false -> 1/0; integers from
// -2^63 to 2^63-1 -> INTEGER; larger integers -> the nearest double; other
// numbers -> REAL; strings -> TEXT; arrays and objects -> TEXT holding their
// compact JSON text (AppendCompactJson). Never fails.
SqlValue JsonToSqlValue(const Json& value);

// Binds one value at index `i` (from 1). Fails with SQLite's text.
Status BindValue(sqlite3_stmt* stmt, int i, const SqlValue& value);

// Binds `params`: null binds nothing; an array binds element i at index i
// and must have exactly as many elements as the statement's parameter count
// ("{n} paramètre(s) attendu(s), {m} reçu(s)."); an object binds each
// member, in byte order of the keys, at the parameter the key names exactly
// (prefix included), and a key that names none fails with
// "Paramètre inconnu : {key}"; any other value binds at index 1.
// The first failure ends the binding.
Status BindParams(sqlite3_stmt* stmt, const Json& params);

}  // namespace vendoria::db
