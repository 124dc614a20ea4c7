// Result rows written straight from a statement's columns into compact JSON
// text, without a JSON tree per row.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3_stmt;

namespace vendoria::db {

// The members of a row object given its column names: one per distinct
// name, in ascending byte order of the names, each taking the last column of
// that name. Returns (name, column index) pairs.
std::vector<std::pair<std::string, int>> RowMembers(const std::vector<std::string>& names);

// True when `bytes` is well-formed UTF-8 in which JSON escapes nothing: it
// can stand between quotation marks as it is.
bool IsPlainJsonText(std::string_view bytes);

// Column values as JSON text (a REAL goes through AppendJsonDouble): TEXT
// bytes are a string with each ill-formed UTF-8 sequence (maximal subpart)
// as U+FFFD; BLOB bytes an array of integers 0 to 255.
void AppendTextValue(std::string* out, std::string_view bytes);
void AppendBlobValue(std::string* out, std::string_view bytes);

// The shape of the row objects of one statement, worked out once from its
// column names (read once, UTF-8, ill-formed bytes replaced).
class RowObject {
 public:
  explicit RowObject(sqlite3_stmt* stmt);

  // Appends the statement's current row as one JSON object. False when
  // SQLite ran out of memory making a value's bytes; `*out` then holds part
  // of the row.
  bool AppendRow(sqlite3_stmt* stmt, std::string* out) const;

 private:
  struct Member {
    int column;
    std::string prefix;  // '{' or ',' then the key as a JSON string and ':'
  };
  std::vector<Member> members_;
};

}  // namespace vendoria::db
