// Room for a large reply text before its rows are written.
#pragma once

#include <cstddef>
#include <string>

namespace vendoria::db {

// Reserves room for `expected` bytes in `text` (empty). Where the system can
// back a large buffer with huge pages it is asked to: filling a reply of many
// megabytes then takes a few page faults instead of thousands. Reserved room
// that is never written costs no memory.
void ReserveReplyText(std::string* text, size_t expected);

}  // namespace vendoria::db
