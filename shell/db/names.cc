/*
 * Checks a database name byte by byte against an ASCII set; refusing a leading dot keeps out "."
 * and "..".
 */
#include "shell/db/names.h"

namespace vendoria::db {

bool IsValidDatabaseName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace vendoria::db
