// Small pieces of JSON writing and description shared by every service.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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
// `value`'s strings must be valid UTF-8.
void AppendCompactJson(std::string* out, const Json& value);

// What the JSON reader says it found when a value has the wrong type:
// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string DescribeUnexpected(const Json& value);

// "invalid type: {found}, expected {expected}".
std::string InvalidTypeText(const Json& found, std::string_view expected);

}  // namespace vendoria
