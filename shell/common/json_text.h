// Small pieces of JSON writing and description shared by every service.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/common/status.h"

namespace vendoria {

using Json = nlohmann::json;

// A JSON value already written as compact text ("null", "[...]", ...).
using JsonText = std::string;

inline const JsonText kJsonNull = "null";

// Appends `d` in the shortest form that reads back as the same double, laid
// out as the reference JSON writers do: 2.0 -> "2.0", 1e21 -> "1e21",
// 0.0001 -> "0.0001", 1.5e-7 -> "1.5e-7". `d` must be finite.
void AppendShortestDouble(std::string* out, double d);
std::string ShortestDouble(double d);

// As AppendShortestDouble, with a non-finite `d` (which no JSON text can
// carry) written as null.
void AppendJsonDouble(std::string* out, double d);

// Appends `s` as a JSON string literal: quotes, backslashes and control
// characters escaped (\b \f \n \r \t, others as \u00XX), everything else,
// "/" and non-ASCII included, as it stands. `s` must be valid UTF-8.
void AppendJsonString(std::string* out, std::string_view s);
std::string JsonString(std::string_view s);
// The length of what AppendJsonString appends for `s`, quotes included.
size_t JsonStringLength(std::string_view s);

// Appends `value` as JSON text without any space: object members in
// ascending byte order of their keys, strings with only the standard
// escapes, integers exact, other numbers as AppendJsonDouble writes them.
// `value`'s strings must be valid UTF-8. Walks the value with a stack of its
// own, so any depth is safe.
void AppendCompactJson(std::string* out, const Json& value);

// How many levels of arrays and objects one value from the page may nest.
inline constexpr int kMaxJsonDepth = 128;

// The reader's reason for a value nested deeper than kMaxJsonDepth.
inline constexpr char kRecursionLimitText[] = "recursion limit exceeded";

// Reads JSON text from the page, without recursion and without building any
// value nested deeper than kMaxJsonDepth.
//
// The outermost `envelope` levels of objects are the framing of a call and
// count for nothing: each value directly inside them (or the text itself,
// when it is not such an object) may nest kMaxJsonDepth levels on its own,
// and one that nests deeper is replaced by an unreadable value (IsUnreadable)
// so that only whoever reads it fails. Numbers without fraction and exponent
// that fit 64 bits are integers, -0 excepted; every other number is a double.
// A key given twice keeps its last value. Text that is not JSON fails with the
// parser's own description, as does any byte after the value but spaces,
// tabs, line feeds and carriage returns. A NUL byte anywhere, which the
// parser would take for the end of the text, fails as well.
Result<Json> ReadJson(std::string_view text, int envelope = 0);

// Whether `value` stands in for a value ReadJson refused as too deep.
bool IsUnreadable(const Json& value);

// What the JSON reader says it found when a value has the wrong type:
// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string DescribeUnexpected(const Json& value);

// "invalid type: {found}, expected {expected}".
std::string InvalidTypeText(const Json& found, std::string_view expected);

}  // namespace vendoria
