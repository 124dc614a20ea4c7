#include "shell/common/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vendoria {

void AppendShortestDouble(std::string* out, double d) {
  // Shortest round-trip digits in scientific form, "d.ddde±XX".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  if (*p == '-') {
    out->push_back('-');
    ++p;
  }
  char digits[32];
  int length = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[length++] = *p;
  }
  int exp10 = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp10);
  if (length == 1 && digits[0] == '0') {
    out->append("0.0");
    return;
  }
  // value = digits * 10^k; kk is where the decimal point falls.
  int kk = exp10 + 1;
  int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out->append(digits, static_cast<size_t>(length));
    out->append(static_cast<size_t>(k), '0');
    out->append(".0");
  } else if (kk > 0 && kk <= 16) {
    out->append(digits, static_cast<size_t>(kk));
    out->push_back('.');
    out->append(digits + kk, static_cast<size_t>(length - kk));
  } else if (kk > -5 && kk <= 0) {
    out->append("0.");
    out->append(static_cast<size_t>(-kk), '0');
    out->append(digits, static_cast<size_t>(length));
  } else {
    out->push_back(digits[0]);
    if (length > 1) {
      out->push_back('.');
      out->append(digits + 1, static_cast<size_t>(length - 1));
    }
    out->push_back('e');
    char ebuf[8];
    auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, kk - 1);
    out->append(ebuf, static_cast<size_t>(er.ptr - ebuf));
  }
}

std::string ShortestDouble(double d) {
  std::string s;
  AppendShortestDouble(&s, d);
  return s;
}

void AppendJsonString(std::string* out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out->append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\b': out->append("\\b"); break;
      case '\f': out->append("\\f"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      default:
        out->append("\\u00");
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
    }
  }
  out->append(s.data() + run, s.size() - run);
  out->push_back('"');
}

size_t JsonStringLength(std::string_view s) {
  size_t n = s.size() + 2;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      n += 1;
    } else if (c < 0x20) {
      n += 5;
    }
  }
  return n;
}

std::string JsonString(std::string_view s) {
  std::string out;
  AppendJsonString(&out, s);
  return out;
}

namespace {

// The debug form of a text: quoted, with quotes, backslashes and control
// characters escaped.
std::string DebugQuoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace

void AppendJsonDouble(std::string* out, double d) {
  if (std::isfinite(d)) {
    AppendShortestDouble(out, d);
  } else {
    out->append("null");
  }
}

namespace {

template <typename Int>
void AppendInteger(std::string* out, Int v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, res.ptr);
}

}  // namespace

namespace {

// Writes a value that holds no other value; false for an array or object.
bool AppendScalar(std::string* out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::array:
    case Json::value_t::object:
      return false;
    case Json::value_t::boolean:
      out->append(value.get<bool>() ? "true" : "false");
      return true;
    case Json::value_t::number_integer:
      AppendInteger(out, value.get<int64_t>());
      return true;
    case Json::value_t::number_unsigned:
      AppendInteger(out, value.get<uint64_t>());
      return true;
    case Json::value_t::number_float:
      AppendJsonDouble(out, value.get<double>());
      return true;
    case Json::value_t::string:
      AppendJsonString(out, value.get_ref<const std::string&>());
      return true;
    default:
      out->append("null");
      return true;
  }
}

}  // namespace

void AppendCompactJson(std::string* out, const Json& value) {
  if (AppendScalar(out, value)) return;
  // One frame per open array or object: the member to write next.
  struct Frame {
    const Json* container;
    Json::const_iterator next;
    bool first;
  };
  std::vector<Frame> open;
  const Json* v = &value;
  for (;;) {
    if (v && !AppendScalar(out, *v)) {
      // Json keeps object members in a std::map: ascending byte order.
      out->push_back(v->is_array() ? '[' : '{');
      open.push_back({v, v->cbegin(), true});
    }
    v = nullptr;
    while (!open.empty() && !v) {
      Frame& f = open.back();
      if (f.next == f.container->cend()) {
        out->push_back(f.container->is_array() ? ']' : '}');
        open.pop_back();
        continue;
      }
      if (!f.first) out->push_back(',');
      f.first = false;
      if (f.container->is_object()) {
        AppendJsonString(out, f.next.key());
        out->push_back(':');
      }
      v = &*f.next;
      ++f.next;
    }
    if (!v) return;
  }
}

namespace {

// Builds the value of ReadJson from the parser's events, holding each value
// below the envelope to kMaxJsonDepth levels. The parser itself keeps its
// nesting in a vector, so nothing here recurses.
class DepthLimitedBuilder {
 public:
  DepthLimitedBuilder(Json* root, int envelope) : root_(root), envelope_(envelope) {}

  bool null() { return Put(Json(nullptr)); }
  bool boolean(bool b) { return Put(Json(b)); }
  // Only numbers written with a minus sign arrive here; the one that reads
  // as zero is -0, a floating-point number.
  bool number_integer(Json::number_integer_t n) { return Put(n == 0 ? Json(-0.0) : Json(n)); }
  bool number_unsigned(Json::number_unsigned_t n) { return Put(Json(n)); }
  bool number_float(Json::number_float_t d, const Json::string_t&) { return Put(Json(d)); }
  bool string(Json::string_t& s) { return Put(Json(std::move(s))); }
  bool binary(Json::binary_t&) { return Put(Json(nullptr)); }  // never in JSON text
  bool start_object(std::size_t) { return Open(Json::value_t::object); }
  bool start_array(std::size_t) { return Open(Json::value_t::array); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(Json::string_t& k) {
    if (skipping_ == 0) member_ = &(*open_.back().value)[std::move(k)];
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Level {
    Json* value;
    int held_from;  // the level of the value held to the limit; -1 in the envelope
  };

  // Places a value in the innermost open container; returns where it went.
  Json* Place(Json v) {
    if (open_.empty()) {
      *root_ = std::move(v);
      return root_;
    }
    Json& parent = *open_.back().value;
    if (parent.is_array()) {
      parent.get_ref<Json::array_t&>().push_back(std::move(v));
      return &parent.get_ref<Json::array_t&>().back();
    }
    *member_ = std::move(v);
    return member_;
  }

  bool Put(Json v) {
    if (skipping_ == 0) Place(std::move(v));
    return true;
  }

  bool Open(Json::value_t type) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    int level = static_cast<int>(open_.size());
    int held_from = level;
    if (!open_.empty() && open_.back().held_from >= 0) {
      held_from = open_.back().held_from;
    } else if (level < envelope_ && type == Json::value_t::object) {
      held_from = -1;
    }
    if (held_from >= 0 && level - held_from >= kMaxJsonDepth) {
      // Too deep: the held value becomes unreadable and the rest of it is
      // only scanned for syntax.
      *open_[static_cast<size_t>(held_from)].value = Json::binary(Json::binary_t::container_type{});
      skipping_ = level - held_from + 1;
      open_.resize(static_cast<size_t>(held_from));
      return true;
    }
    open_.push_back({Place(Json(type)), held_from});
    return true;
  }

  bool Close() {
    if (skipping_ > 0) {
      --skipping_;
    } else {
      open_.pop_back();
    }
    return true;
  }

  Json* root_;
  int envelope_;
  std::vector<Level> open_;
  Json* member_ = nullptr;
  int skipping_ = 0;  // open containers inside an unreadable value
  std::string error_;
};

}  // namespace

Result<Json> ReadJson(std::string_view text, int envelope) {
  // The parser takes a NUL byte for the end of its input, so a value
  // followed by one would pass with whatever came after it. JSON text holds
  // no NUL byte anywhere (inside a string it is written escaped), so a text
  // that holds one is refused before it is parsed.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return Result<Json>::Error("parse error at byte " + std::to_string(nul + 1) +
                               ": a NUL byte, which JSON text never holds");
  }
  Json root;
  DepthLimitedBuilder builder(&root, envelope);
  if (!Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/true)) {
    return Result<Json>::Error(builder.error());
  }
  return root;
}

bool IsUnreadable(const Json& value) { return value.is_binary(); }

std::string DescribeUnexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + ShortestDouble(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + DebugQuoted(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "null";
  }
  return "null";
}

std::string InvalidTypeText(const Json& found, std::string_view expected) {
  return "invalid type: " + DescribeUnexpected(found) + ", expected " + std::string(expected);
}

}  // namespace vendoria
