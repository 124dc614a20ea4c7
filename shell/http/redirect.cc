/*
 * Follows HTTP redirects. RedirectTarget takes the first Location field, rejects it when any byte
 * falls outside TAB and 0x20..0x7E, and passes it to ResolveUrl. For a relative reference,
 * ResolveUrl rebuilds an absolute URL string from the base's serialized pieces (AbsoluteForm with
 * Origin) and parses that string again with ParseUrl. NextHopRequest then derives the next hop's
 * request from the current one, rewriting method and body for 301 to 303 and dropping credential
 * fields when the target's host or port differs.
 */
#include "shell/http/redirect.h"

#include <algorithm>
#include <string>
#include <utility>

#include "shell/common/text.h"

namespace vendoria::http {

namespace {

bool IsSlash(char c) { return c == '/' || c == '\\'; }

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// The scheme that `input` begins with, lower-cased, or "" when it has none.
std::string SchemeOf(std::string_view input) {
  if (input.empty() || !((input[0] >= 'a' && input[0] <= 'z') || (input[0] >= 'A' && input[0] <= 'Z'))) return "";
  size_t i = 1;
  while (i < input.size() && IsSchemeChar(input[i])) ++i;
  // Input made only of scheme characters ("abc") or stopped by another character ("a/b") has no
  // scheme.
  if (i == input.size() || input[i] != ':') return "";
  return AsciiLower(input.substr(0, i));
}

// "scheme://userinfo@host:port" of `base`.
std::string Origin(const Url& base) {
  std::string out = base.scheme + "://";
  // Userinfo is written when either part is set; a password alone gives ":pw@".
  if (!base.username.empty() || !base.password.empty()) {
    out += base.username;
    if (!base.password.empty()) out += ":" + base.password;
    out += "@";
  }
  out += base.host;
  if (base.port) out += ":" + std::to_string(*base.port);
  return out;
}

// The relative reference `rest` (no scheme of its own) written as an
// absolute URL on `base`, for the basic parser to read. Every piece taken
// from `base` is already serialized, so reading it again keeps it as it is.
std::string AbsoluteForm(const Url& base, std::string_view rest) {
  const std::string query = base.query ? "?" + *base.query : "";
  // An empty reference gives the base's path and query without its fragment.
  if (rest.empty()) return Origin(base) + base.path + query;
  if (IsSlash(rest[0])) {
    if (rest.size() > 1 && IsSlash(rest[1])) return base.scheme + ":" + std::string(rest);  // another authority
    return Origin(base) + std::string(rest);
  }
  // "?q" keeps the base path and replaces the query.
  if (rest[0] == '?') return Origin(base) + base.path + std::string(rest);
  if (rest[0] == '#') return Origin(base) + base.path + query + std::string(rest);
  std::string out = Origin(base);
  // A relative path replaces the base's last segment. With segments a, b, c and rest "d" the
  // result is origin + "/a/b/d". With no segments the loop never runs and the result is origin +
  // "/d".
  for (size_t i = 0; i + 1 < base.path_segments.size(); ++i) out += "/" + base.path_segments[i];
  return out + "/" + std::string(rest);
}

}  // namespace

bool IsFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<Url> ResolveUrl(const Url& base, std::string_view raw) {
  // Only a special scheme other than file, with a host, can serve as base. Otherwise nothing
  // resolves.
  if (!IsSpecialScheme(base.scheme) || base.scheme == "file" || base.host_kind == HostKind::kNone) {
    return std::nullopt;
  }
  const std::string input = CleanUrlInput(raw);
  const std::string scheme = SchemeOf(input);
  if (scheme.empty()) return ParseUrl(AbsoluteForm(base, input));
  // `rest` is what follows "scheme:".
  std::string_view rest = std::string_view(input).substr(scheme.size() + 1);
  // "https:x" on an https page is relative; "https://x" and other schemes
  // are absolute.
  if (scheme == base.scheme && !rest.starts_with("//")) return ParseUrl(AbsoluteForm(base, rest));
  // Any other absolute URL is parsed as it stands, whatever its scheme.
  return ParseUrl(input);
}

std::optional<Url> RedirectTarget(const Url& current, const std::vector<RawHeader>& fields) {
  // Names are compared without regard to ASCII case, and only the first Location counts.
  auto it = std::find_if(fields.begin(), fields.end(),
                         [](const RawHeader& f) { return EqualsIgnoringAsciiCase(f.name, "location"); });
  if (it == fields.end()) return std::nullopt;
  bool visible = std::all_of(it->value.begin(), it->value.end(), [](char ch) {
    unsigned char c = ch;
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
  if (!visible) return std::nullopt;
  return ResolveUrl(current, it->value);
}

ClientRequest NextHopRequest(const ClientRequest& current, int status, Url target) {
  static constexpr std::string_view kContentFields[] = {"content-type", "content-length", "content-encoding",
                                                        "content-language", "content-location"};
  static constexpr std::string_view kCredentialFields[] = {"authorization", "cookie", "proxy-authorization",
                                                           "www-authenticate"};
  ClientRequest next;
  next.timeout_ms = current.timeout_ms;
  next.timeout_given = current.timeout_given;
  next.method = current.method;
  next.body = current.body;
  // Method rewriting and body dropping apply to 301 to 303 only. 307 and 308 keep both.
  const bool rewrite = status == 301 || status == 302 || status == 303;
  if (rewrite) {
    if (next.method != "HEAD") next.method = "GET";
    next.body.reset();
  }
  // An absent port is replaced by the scheme's DefaultPort (0 when it has none) before comparing,
  // so an explicit port equal to that value compares equal to an omitted one.
  const bool other_host = target.host != current.url.host ||
                          target.port.value_or(DefaultPort(target.scheme).value_or(0)) !=
                              current.url.port.value_or(DefaultPort(current.url.scheme).value_or(0));
  auto in = [](std::string_view name, const auto& list) {
    return std::any_of(std::begin(list), std::end(list),
                       [&](std::string_view n) { return EqualsIgnoringAsciiCase(name, n); });
  };
  // Kept fields stay in their original order.
  for (const auto& field : current.headers) {
    if (rewrite && in(field.first, kContentFields)) continue;
    if (other_host && in(field.first, kCredentialFields)) continue;
    next.headers.push_back(field);
  }
  next.url = std::move(target);
  return next;
}

}  // namespace vendoria::http
