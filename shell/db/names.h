// The rule for database names: the name is at once the key of the open
// connection and the file name in the databases folder.
#pragma once

#include <string_view>

namespace vendoria::db {

// True for 1 to 64 characters, each an ASCII letter, an ASCII digit, ".",
// "_" or "-", the first not ".". Anything beyond ASCII is refused.
bool IsValidDatabaseName(std::string_view name);

}  // namespace vendoria::db
