// Test support: a printer command's answer as one comparable text.
#pragma once

#include <string>

#include "shell/common/json_text.h"
#include "shell/common/status.h"

namespace vendoria::printer::testing {

// "ok " and the JSON answered, or "err " and the rejection text.
inline std::string Outcome(const Result<JsonText>& r) { return r.ok() ? "ok " + r.value() : "err " + r.error(); }

}  // namespace vendoria::printer::testing
