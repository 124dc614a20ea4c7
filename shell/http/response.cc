/*
 * Builds the page's JSON answer from a ClientResponse. HttpResponseJson writes the status, a
 * reason phrase found by binary search in a sorted table, the header pairs from
 * ResponseHeaderList, and the body. The body is either base64 or text decoded by
 * DecodeResponseText, which uses the charset that CharsetOf reads from the first Content-Type with
 * MediaTypeReader. HttpErrorMessage gives the text for failed exchanges.
 */
#include "shell/http/response.h"

#include <algorithm>
#include <utility>

#include "shell/common/json_text.h"
#include "shell/common/text.h"
#include "shell/http/encoding.h"
#include "shell/http/request.h"

namespace vendoria::http {

namespace {

struct Phrase {
  int status;
  std::string_view text;
};

// The table must stay in ascending status order because ReasonPhrase searches it with lower_bound.
// Absent codes such as 306 get "".
constexpr Phrase kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

bool IsVisibleAsciiOrTab(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    unsigned char c = ch;
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

bool IsOws(char c) { return c == ' ' || c == '\t'; }

// A small cursor over a media type: type "/" subtype *( ";" name "=" value ).
class MediaTypeReader {
 public:
  // The reader keeps only a view, so the text must outlive it.
  explicit MediaTypeReader(std::string_view s) : s_(s) {}

  void SkipOws() {
    while (i_ < s_.size() && IsOws(s_[i_])) ++i_;
  }
  bool AtEnd() const { return i_ >= s_.size(); }
  bool Take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // An empty token returns nullopt and leaves the cursor where it was.
  std::optional<std::string> Token() {
    size_t start = i_;
    while (i_ < s_.size() && IsHttpTokenChar(s_[i_])) ++i_;
    if (i_ == start) return std::nullopt;
    return std::string(s_.substr(start, i_ - start));
  }
  // A backslash takes the next byte literally. An unterminated string, or a backslash at the end,
  // gives nullopt.
  std::optional<std::string> Quoted() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') return out;
      if (c == '\\') {
        if (i_ >= s_.size()) return std::nullopt;
        c = s_[i_++];
      }
      out += c;
    }
    return std::nullopt;  // unterminated
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::string_view ReasonPhrase(int status) {
  auto it = std::lower_bound(std::begin(kPhrases), std::end(kPhrases), status,
                             [](const Phrase& p, int s) { return p.status < s; });
  // lower_bound lands on the first entry not below `status`, so an exact match is still required.
  if (it != std::end(kPhrases) && it->status == status) return it->text;
  return "";
}

std::vector<std::pair<std::string, std::string>> ResponseHeaderList(const std::vector<RawHeader>& fields) {
  // Each field's name lower-cased, or "" for a name that is no token (the
  // page could not hold it).
  std::vector<std::string> lowered;
  lowered.reserve(fields.size());
  // A name that is not a token becomes "" and is never listed.
  for (const RawHeader& f : fields) lowered.push_back(IsHttpToken(f.name) ? AsciiLower(f.name) : std::string());
  std::vector<std::string_view> names;  // in order of first appearance
  // Names are listed in order of first appearance, and all values of one name are grouped under
  // it. For Set-Cookie: a, Date: d, set-cookie: b the result is set-cookie a, set-cookie b, date
  // d.
  for (const std::string& name : lowered) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view name : names) {
    for (size_t i = 0; i < fields.size(); ++i) {
      // A value containing other bytes is skipped on its own, and a name whose values are all
      // skipped disappears.
      if (lowered[i] == name && IsVisibleAsciiOrTab(fields[i].value)) out.emplace_back(name, fields[i].value);
    }
  }
  return out;
}

std::optional<std::string> CharsetOf(std::string_view content_type) {
  // One invisible byte anywhere rejects the whole value, so UTF-8 is used.
  if (!IsVisibleAsciiOrTab(content_type)) return std::nullopt;
  MediaTypeReader r(content_type);
  r.SkipOws();
  // Both type and subtype are required, so "text" alone has no charset.
  if (!r.Token() || !r.Take('/') || !r.Token()) return std::nullopt;
  std::optional<std::string> charset;
  while (true) {
    r.SkipOws();
    if (r.AtEnd()) break;
    if (!r.Take(';')) return std::nullopt;
    r.SkipOws();
    // A trailing ";" is accepted.
    if (r.AtEnd()) break;
    std::optional<std::string> name = r.Token();
    if (!name || !r.Take('=')) return std::nullopt;
    std::optional<std::string> value = r.Quoted();
    if (!value) value = r.Token();
    if (!value) return std::nullopt;
    // The first charset parameter wins and is kept as written. `text/html; Charset="ISO-8859-1"`
    // gives ISO-8859-1. Any malformed parameter, even after the charset, discards the whole
    // result.
    if (!charset && EqualsIgnoringAsciiCase(*name, "charset")) charset = std::move(value);
  }
  return charset;
}

std::string DecodeResponseText(const std::vector<RawHeader>& fields, std::string_view body) {
  std::string label = "utf-8";
  auto ct = std::find_if(fields.begin(), fields.end(),
                         [](const RawHeader& f) { return EqualsIgnoringAsciiCase(f.name, "content-type"); });
  if (ct != fields.end()) {
    if (std::optional<std::string> charset = CharsetOf(ct->value)) label = *charset;
  }
  // When EncodingForLabel knows no encoding for the label, the body is decoded as UTF-8.
  std::optional<std::string_view> encoding = EncodingForLabel(label);
  return Decode(body, encoding ? *encoding : std::string_view("UTF-8"));
}

std::string HttpResponseJson(ClientResponse response, bool binary) {
  std::string head = "{\"status\":" + std::to_string(response.status) + ",\"statusText\":";
  AppendJsonString(&head, ReasonPhrase(response.status));
  head += ",\"headers\":[";
  bool first = true;
  for (const auto& [name, value] : ResponseHeaderList(response.headers)) {
    if (!first) head += ',';
    first = false;
    head += '[';
    AppendJsonString(&head, name);
    head += ',';
    AppendJsonString(&head, value);
    head += ']';
  }
  head += "],\"body\":";
  // The answer is written once into a buffer of its final size; the bytes
  // received are let go as soon as the text no longer needs them.
  std::string out;
  if (binary) {
    // The 3 extra bytes are the two quotes and the closing brace.
    out.reserve(head.size() + Base64Length(response.body.size()) + 3);
    out += head;
    out += '"';
    AppendBase64(&out, response.body);
    out += '"';
  } else {
    std::string text = DecodeResponseText(response.headers, response.body);
    // The received bytes are freed before the output buffer is reserved.
    std::string().swap(response.body);
    // The extra byte is the closing brace.
    out.reserve(head.size() + JsonStringLength(text) + 1);
    out += head;
    AppendJsonString(&out, text);
  }
  out += '}';
  return out;
}

std::string HttpErrorMessage(const ClientFailure& failure) {
  // A time-out is reported before a connection failure.
  if (failure.timeout) return std::string(kTimeoutMessage);
  if (failure.connect) return std::string(kConnectMessage);
  return "Échange avec Bramwick interrompu : " + failure.description;
}

}  // namespace vendoria::http
