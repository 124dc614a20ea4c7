/*
 * Turns a system error number into the system's message text, trimmed of Unicode whitespace at
 * both ends.
 */
#include "shell/printer/transport_errors.h"

#include <string.h>

#include "shell/common/text.h"

namespace vendoria::printer {

std::string SystemErrorDescription(int err) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);  // GNU form
  return std::string(TrimUnicodeWhitespace(text ? text : ""));
}

}  // namespace vendoria::printer
