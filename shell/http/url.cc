/*
 * Turns text into a parsed absolute URL by the WHATWG rules. CleanUrlInput repairs and trims the
 * input, then a single-use Parser walks it byte by byte through a state machine that fills a Url
 * field by field. Hosts go through ParseHost, which handles three cases: a bracketed IPv6 literal,
 * an opaque host for non-special schemes, or a percent-decoded domain sent through DomainToAscii
 * and read as IPv4 when its last label is a number. Each component is percent-encoded with a
 * nested encode set chosen by the state. Serialize runs last and builds both the serialized path
 * and href from the other fields, so those two are only current on a Url that Run returned.
 */
#include "shell/http/url.h"

#include <unicode/uidna.h>

#include <memory>

#include "shell/common/text.h"

namespace vendoria::http {

namespace {

// The input is UTF-8 and every character the state machine looks at is
// ASCII, so the parser walks bytes: a non-ASCII character's bytes are always
// copied or percent-encoded together, byte by byte.

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlphanumeric(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }

// Percent-encode sets, each the one before it plus a few characters; every
// byte from 0x80 up is in all of them.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo, kAllButUnreserved };

// Bytes outside 0x20..0x7E are encoded under every set, so each case only lists printable ASCII.
// Nesting goes through recursion: kUserinfo asks kPath, which asks kQuery.
bool InEncodeSet(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::kQuery:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::kSpecialQuery:
      return InEncodeSet(b, EncodeSet::kQuery) || b == '\'';
    case EncodeSet::kPath:
      return InEncodeSet(b, EncodeSet::kQuery) || b == '?' || b == '^' || b == '`' || b == '{' ||
             b == '}';
    case EncodeSet::kUserinfo:
      return InEncodeSet(b, EncodeSet::kPath) || b == '/' || b == ':' || b == ';' || b == '=' ||
             b == '@' || (b >= '[' && b <= ']') || b == '|';
    case EncodeSet::kAllButUnreserved:
      return !IsAsciiAlphanumeric(static_cast<char>(b)) && b != '-' && b != '.' && b != '_' && b != '~';
  }
  return true;
}

// Each byte of a multi-byte character is encoded alone with upper-case hex, so "é" in UTF-8
// becomes "%C3%A9" and a space becomes "%20". Bytes outside the set are copied unchanged, and
// `out` is only appended to, never cleared.
void AppendPercentEncoded(std::string* out, std::string_view bytes, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (InEncodeSet(b, set)) {
      out->push_back('%');
      out->push_back(kHex[b >> 4]);
      out->push_back(kHex[b & 0xF]);
    } else {
      out->push_back(ch);
    }
  }
}

bool IsForbiddenHostCodePoint(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Adds C0 controls, '%' and DEL to the host list. It is checked on a domain after its ASCII
// conversion, so a '%' left by percent-decoding "%25" fails the host.
bool IsForbiddenDomainCodePoint(char c) {
  const auto b = static_cast<unsigned char>(c);
  return IsForbiddenHostCodePoint(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

// The '|' form is accepted on input and rewritten to ':' when it becomes the first path segment of
// a file URL.
bool IsWindowsDriveLetter(std::string_view s) {
  return s.size() == 2 && IsAsciiAlpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool IsNormalizedWindowsDriveLetter(std::string_view s) {
  return s.size() == 2 && IsAsciiAlpha(s[0]) && s[1] == ':';
}
// Dot segments may be percent-encoded in either case: "%2E" and "%2e" both count as ".".
bool IsSingleDotSegment(std::string_view s) { return s == "." || EqualsIgnoringAsciiCase(s, "%2e"); }
bool IsDoubleDotSegment(std::string_view s) {
  return s == ".." || EqualsIgnoringAsciiCase(s, ".%2e") || EqualsIgnoringAsciiCase(s, "%2e.") ||
         EqualsIgnoringAsciiCase(s, "%2e%2e");
}

// The IPv4 number parser: decimal, "0x" hexadecimal or "0" octal. Values
// beyond 32 bits come back as 2^32 so that the caller refuses them.
std::optional<uint64_t> ParseIPv4Number(std::string_view input) {
  // An empty part is no number, while "0x" alone is left empty after its prefix and yields 0. For
  // example, "0x7F" gives 127 and "010" gives 8 as octal, but "08" is refused because 8 is no
  // octal digit.
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16 && IsAsciiHexDigit(c)) {
      digit = AsciiHexValue(c);
    } else if (IsAsciiDigit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // saturate: too big either way
  }
  return value;
}

// Always returns at least one part and keeps empty parts, so "a..b." gives {"a", "", "b", ""}.
std::vector<std::string_view> SplitOnDot(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// One trailing empty label is dropped, so "1.2.3.4." is judged by "4". A last label of digits
// only, or one ParseIPv4Number accepts such as "0x1F", makes the host go to ParseIPv4, where
// "example.123" then fails as a whole.
bool EndsInANumber(std::string_view input) {
  std::vector<std::string_view> parts = SplitOnDot(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && IsAsciiDigit(c);
    if (all_digits) return true;
  }
  return ParseIPv4Number(last).has_value();
}

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// ICU's UTS #46 processor with the URL Standard's options: CheckBidi and
// CheckJoiners on, UseSTD3ASCIIRules and Transitional_Processing off. ICU
// always checks hyphens and DNS lengths; those errors are masked below.
const UIDNA* Uts46() {
  struct Closer {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
  };
  // Opened once on first use and closed at exit. When opening fails, every call gets null and
  // every non-ASCII domain is refused.
  static const std::unique_ptr<UIDNA, Closer> idna([] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                        UIDNA_NONTRANSITIONAL_TO_ASCII |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                    &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }());
  return idna.get();
}

// The errors that the URL Standard's options leave out: CheckHyphens and
// VerifyDnsLength are false.
constexpr uint32_t kIgnoredUts46Errors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// One conversion of a whole domain name (valid UTF-8) by ICU, ToASCII or
// ToUnicode; nullopt when UTS #46 records an error that counts.
template <typename Convert>
std::optional<std::string> RunUts46(std::string_view name, Convert convert) {
  // A null processor, or a name whose scaled size would not fit ICU's int32 lengths, gives nullopt
  // before any conversion.
  const UIDNA* idna = Uts46();
  if (idna == nullptr || name.size() > INT32_MAX / 4) return std::nullopt;
  // Four output bytes per input byte plus slack is the first guess. On U_BUFFER_OVERFLOW_ERROR,
  // ICU's reported length resizes the buffer and the call runs once more; a second overflow ends
  // in nullopt.
  std::string out(name.size() * 4 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = convert(idna, name.data(), static_cast<int32_t>(name.size()),
                                   out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(length));
      continue;
    }
    // Errors in kIgnoredUts46Errors pass, but any other bit in info.errors refuses the name even
    // when ICU's status is success.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredUts46Errors) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return std::nullopt;
}

// UTS #46 ToASCII with the URL Standard's options.
std::optional<std::string> Uts46ToAscii(std::string_view domain) {
  auto ascii = RunUts46(domain, uidna_nameToASCII_UTF8);
  if (!ascii) return std::nullopt;
  // With CheckHyphens false, UTS #46 still refuses a label that begins with
  // "xn--" once decoded; ICU reports it only as a hyphen error, masked above.
  auto unicode = RunUts46(*ascii, uidna_nameToUnicodeUTF8);
  if (!unicode) return std::nullopt;
  for (std::string_view label : SplitOnDot(*unicode)) {
    if (label.size() >= 4 && EqualsIgnoringAsciiCase(label.substr(0, 4), "xn--")) {
      return std::nullopt;
    }
  }
  return ascii;
}

// The result of host parsing before SetHost copies it into a Url; only the fields of its kind are
// set, and the others keep their zero values.
struct Host {
  HostKind kind = HostKind::kNone;
  std::string text;
  uint32_t ipv4 = 0;
  std::array<uint16_t, 8> ipv6{};
};

// An opaque host keeps its text, with bytes outside printable ASCII percent-encoded. Existing
// "%XX" sequences stay as typed, since '%' is neither forbidden nor in the C0 set. Empty input
// gives kEmpty.
std::optional<Host> ParseOpaqueHost(std::string_view input) {
  for (char c : input) {
    if (IsForbiddenHostCodePoint(c)) return std::nullopt;
  }
  Host host;
  host.kind = input.empty() ? HostKind::kEmpty : HostKind::kOpaque;
  AppendPercentEncoded(&host.text, input, EncodeSet::kC0Control);
  return host;
}

std::optional<Host> ParseHost(std::string_view input, bool is_opaque) {
  Host host;
  // Brackets mean IPv6 for every scheme. The stored text is re-serialized in canonical form, so
  // "[0:0::1]" becomes "[::1]".
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = ParseIPv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    host.kind = HostKind::kIPv6;
    host.ipv6 = *address;
    host.text = "[" + SerializeIPv6(*address) + "]";
    return host;
  }
  if (is_opaque) return ParseOpaqueHost(input);
  std::string domain = Utf8Lossy(PercentDecode(input));
  auto ascii = DomainToAscii(domain);
  if (!ascii) return std::nullopt;
  if (EndsInANumber(*ascii)) {
    auto address = ParseIPv4(*ascii);
    if (!address) return std::nullopt;
    host.kind = HostKind::kIPv4;
    host.ipv4 = *address;
    host.text = SerializeIPv4(*address);
    return host;
  }
  host.kind = HostKind::kDomain;
  host.text = std::move(*ascii);
  return host;
}

void SetHost(Url* url, Host host) {
  url->host_kind = host.kind;
  url->host = std::move(host.text);
  url->ipv4 = host.ipv4;
  url->ipv6 = host.ipv6;
}

void ShortenPath(Url* url) {
  auto& path = url->path_segments;
  if (url->scheme == "file" && path.size() == 1 && IsNormalizedWindowsDriveLetter(path[0])) {
    return;
  }
  if (!path.empty()) path.pop_back();
}

// Rebuilds href from the fields and, for a non-opaque path, also rewrites `path` from
// path_segments. Credentials are written only when one of them is non-empty, and the port only
// when set, since Run has already dropped a default port.
void Serialize(Url* url) {
  std::string& out = url->href;
  out = url->scheme + ":";
  if (url->host_kind != HostKind::kNone) {
    out += "//";
    if (!url->username.empty() || !url->password.empty()) {
      out += url->username;
      if (!url->password.empty()) out += ":" + url->password;
      out += "@";
    }
    out += url->host;
    if (url->port) out += ":" + std::to_string(*url->port);
  }
  if (url->opaque_path) {
    // url->path already holds it.
  } else {
    url->path.clear();
    for (const std::string& segment : url->path_segments) url->path += "/" + segment;
    // Without a host, a path whose first segment is empty would serialize as "//…" and be read
    // back as an authority. The "/." keeps it a path, so "web+demo:/.//not-a-host/" keeps its
    // three segments and serializes the same.
    if (url->host_kind == HostKind::kNone && url->path_segments.size() > 1 &&
        url->path_segments[0].empty()) {
      out += "/.";
    }
  }
  out += url->path;
  if (url->query) out += "?" + *url->query;
  if (url->fragment) out += "#" + *url->fragment;
}

enum class State {
  kSchemeStart,
  kScheme,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kPathOrAuthority,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// Stands for the position past the end; real bytes are read as 0..255, so comparisons with
// characters never match it.
constexpr int kEof = -1;
// Where the pointer stands after stepping back from the first character.
constexpr size_t kBefore = static_cast<size_t>(-1);

class Parser {
 public:
  explicit Parser(std::string input) : input_(std::move(input)) {}

  // Each pass reads one byte, or kEof, at pointer_. A state that must see a byte again under
  // another state decrements pointer_, so the loop's increment lands on the same byte; a state
  // that consumes a look-ahead byte increments it. Any failure returns nullopt at once.
  std::optional<Url> Run() {
    State state = State::kSchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const size_t n = input_.size();
    for (pointer_ = 0;; ++pointer_) {
      const int c = pointer_ < n ? static_cast<unsigned char>(input_[pointer_]) : kEof;
      // Recomputed each pass because the scheme is only set once ':' is reached; before that it is
      // empty and nothing counts as special.
      const bool special = IsSpecialScheme(url_.scheme);
      const bool ends_authority =
          c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\');
      switch (state) {
        case State::kSchemeStart:
          if (c != kEof && IsAsciiAlpha(static_cast<char>(c))) {
            buffer.push_back(AsciiLower(static_cast<char>(c)));
            state = State::kScheme;
          } else {
            return std::nullopt;  // no scheme, and there is no base URL
          }
          break;

        case State::kScheme:
          if (c != kEof && (IsAsciiAlphanumeric(static_cast<char>(c)) || c == '+' || c == '-' ||
                            c == '.')) {
            buffer.push_back(AsciiLower(static_cast<char>(c)));
          } else if (c == ':') {
            url_.scheme = std::move(buffer);
            buffer.clear();
            if (url_.scheme == "file") {
              state = State::kFile;
            } else if (IsSpecialScheme(url_.scheme)) {
              state = State::kSpecialAuthoritySlashes;
            } else if (Remaining().starts_with('/')) {
              state = State::kPathOrAuthority;
              ++pointer_;
            } else {
              // Anything else, as in "mailto:x", is an opaque path written straight into
              // url_.path, and path_segments stays empty.
              url_.opaque_path = true;
              state = State::kOpaquePath;
            }
          } else {
            return std::nullopt;  // no scheme, and there is no base URL
          }
          break;

        case State::kSpecialAuthoritySlashes:
          if (c == '/' && Remaining().starts_with('/')) {
            ++pointer_;
          } else {
            --pointer_;
          }
          state = State::kSpecialAuthorityIgnoreSlashes;
          break;

        case State::kSpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            state = State::kAuthority;
            --pointer_;
          }
          break;

        case State::kPathOrAuthority:
          if (c == '/') {
            state = State::kAuthority;
          } else {
            state = State::kPath;
            --pointer_;
          }
          break;

        // The authority is buffered up to its end. Each '@' turns what was buffered into
        // credentials, so only the last '@' ends them and an earlier one is kept as "%40". The
        // first ':' splits username from password.
        case State::kAuthority:
          if (c == '@') {
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            for (size_t i = 0; i < buffer.size(); ++i) {
              if (buffer[i] == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              AppendPercentEncoded(password_token_seen ? &url_.password : &url_.username,
                                   std::string_view(buffer).substr(i, 1), EncodeSet::kUserinfo);
            }
            buffer.clear();
          } else if (ends_authority) {
            if (at_sign_seen && buffer.empty()) return std::nullopt;
            pointer_ -= buffer.size() + 1;
            buffer.clear();
            state = State::kHost;
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::kHost:
          // Brackets are tracked so that colons inside an IPv6 literal are not taken for the port
          // separator.
          if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return std::nullopt;
            auto host = ParseHost(buffer, !special);
            if (!host) return std::nullopt;
            SetHost(&url_, std::move(*host));
            buffer.clear();
            state = State::kPort;
          } else if (ends_authority) {
            --pointer_;
            if (special && buffer.empty()) return std::nullopt;
            auto host = ParseHost(buffer, !special);
            if (!host) return std::nullopt;
            SetHost(&url_, std::move(*host));
            buffer.clear();
            state = State::kPathStart;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::kPort:
          if (c != kEof && IsAsciiDigit(static_cast<char>(c))) {
            buffer.push_back(static_cast<char>(c));
          } else if (ends_authority) {
            if (!buffer.empty()) {
              uint32_t port = 0;
              for (char d : buffer) {
                port = port * 10 + (d - '0');
                if (port > 65535) return std::nullopt;
              }
              if (DefaultPort(url_.scheme) == port) {
                url_.port.reset();
              } else {
                url_.port = static_cast<uint16_t>(port);
              }
              buffer.clear();
            }
            state = State::kPathStart;
            --pointer_;
          } else {
            return std::nullopt;
          }
          break;

        case State::kFile:
        case State::kFileSlash:
          // "file:" and "file:/" each step over one more slash; anything
          // else starts the path.
          if (state == State::kFile) {
            url_.host_kind = HostKind::kEmpty;
            url_.host.clear();
          }
          if (c == '/' || c == '\\') {
            state = state == State::kFile ? State::kFileSlash : State::kFileHost;
          } else {
            state = State::kPath;
            --pointer_;
          }
          break;

        case State::kFileHost:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --pointer_;
            if (IsWindowsDriveLetter(buffer)) {
              // The drive letter stays in the buffer and becomes the first
              // path segment.
              state = State::kPath;
            } else if (buffer.empty()) {
              url_.host_kind = HostKind::kEmpty;
              url_.host.clear();
              state = State::kPathStart;
            } else {
              auto host = ParseHost(buffer, false);
              if (!host) return std::nullopt;
              if (host->kind == HostKind::kDomain && host->text == "localhost") {
                host->kind = HostKind::kEmpty;
                host->text.clear();
              }
              SetHost(&url_, std::move(*host));
              buffer.clear();
              state = State::kPathStart;
            }
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::kPathStart:
          if (special) {
            state = State::kPath;
            if (c != '/' && c != '\\') --pointer_;
          } else if (c == '?') {
            url_.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment.emplace();
            state = State::kFragment;
          } else if (c != kEof) {
            state = State::kPath;
            if (c != '/') --pointer_;
          }
          break;

        case State::kPath:
          if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
            const bool slash = c == '/' || (special && c == '\\');
            if (IsDoubleDotSegment(buffer)) {
              ShortenPath(&url_);
              if (!slash) url_.path_segments.emplace_back();
            } else if (IsSingleDotSegment(buffer)) {
              if (!slash) url_.path_segments.emplace_back();
            } else {
              if (url_.scheme == "file" && url_.path_segments.empty() &&
                  IsWindowsDriveLetter(buffer)) {
                // A Windows drive letter as the first segment of a file path is normalized, so
                // "C|" becomes "C:".
                buffer[1] = ':';
              }
              url_.path_segments.push_back(buffer);
            }
            buffer.clear();
            if (c == '?') {
              url_.query.emplace();
              state = State::kQuery;
            } else if (c == '#') {
              url_.fragment.emplace();
              state = State::kFragment;
            }
          } else {
            // Path bytes are encoded one at a time as they are read, so an existing "%2e" stays as
            // typed and is still matched by the dot-segment tests.
            AppendPercentEncoded(&buffer, std::string_view(input_).substr(pointer_, 1),
                                 EncodeSet::kPath);
          }
          break;

        case State::kOpaquePath:
          if (c == '?') {
            url_.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment.emplace();
            state = State::kFragment;
          } else if (c == ' ') {
            // A space right before the query or fragment is encoded so that
            // the path never ends in a bare space.
            std::string_view rest = Remaining();
            url_.path += (rest.starts_with('?') || rest.starts_with('#')) ? "%20" : " ";
          } else if (c != kEof) {
            AppendPercentEncoded(&url_.path, std::string_view(input_).substr(pointer_, 1),
                                 EncodeSet::kC0Control);
          }
          break;

        case State::kQuery:
          if (c == '#' || c == kEof) {
            // The query is buffered whole and encoded once, at '#' or the end; special schemes
            // also encode the apostrophe.
            AppendPercentEncoded(&*url_.query, buffer,
                                 special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
            buffer.clear();
            if (c == '#') {
              url_.fragment.emplace();
              state = State::kFragment;
            }
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::kFragment:
          if (c != kEof) {
            AppendPercentEncoded(&*url_.fragment, std::string_view(input_).substr(pointer_, 1),
                                 EncodeSet::kFragment);
          }
          break;
      }
      // A state that stepped back from the end runs again on the last
      // character; otherwise the end ends the machine.
      if (pointer_ >= n && pointer_ != kBefore) break;
    }
    // Serialize fills path and href before the result is moved out of url_, so each Parser yields
    // one result.
    Serialize(&url_);
    return std::move(url_);
  }

 private:
  // What follows the current character.
  std::string_view Remaining() const {
    // Empty when the current character is the last one or past the end, so starts_with checks
    // there simply fail.
    return pointer_ + 1 < input_.size() ? std::string_view(input_).substr(pointer_ + 1)
                                        : std::string_view();
  }

  std::string input_;
  size_t pointer_ = 0;
  Url url_;
};

bool IsC0ControlOrSpace(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

std::string PercentEncodeAllButUnreserved(std::string_view bytes) {
  std::string out;
  AppendPercentEncoded(&out, bytes, EncodeSet::kAllButUnreserved);
  return out;
}

// A '%' needs two hex digits after it: "%4" and "%zz" are copied as they are, and "%41%" gives
// "A%".
std::string PercentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && IsAsciiHexDigit(in[i + 1]) &&
        IsAsciiHexDigit(in[i + 2])) {
      out.push_back(static_cast<char>(AsciiHexValue(in[i + 1]) * 16 + AsciiHexValue(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

bool IsSpecialScheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<uint16_t> DefaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Takes up to four dot parts, with one trailing dot allowed. All but the last must fit a byte, and
// the last fills the remaining bytes: "127.1" puts 127 in the top byte and 1 in the low three,
// giving 127.0.0.1.
std::optional<uint32_t> ParseIPv4(std::string_view input) {
  std::vector<std::string_view> parts = SplitOnDot(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = ParseIPv4Number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // With k numbers the last may take 5 - k bytes. So a single number may use all 32 bits, and a
  // saturated 2^32 from ParseIPv4Number is refused here.
  const uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

// Pieces are filled left to right; compress marks where "::" stood, and at the end the pieces
// after it are moved to the back. For "::1", compress is 1, the 1 lands in piece 1, and it is
// swapped into piece 7.
std::optional<std::array<uint16_t, 8>> ParseIPv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = input.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : kEof; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != kEof) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    uint32_t value = 0;
    int length = 0;
    while (length < 4 && at(p) != kEof && IsAsciiHexDigit(static_cast<char>(at(p)))) {
      value = value * 16 + AsciiHexValue(static_cast<char>(at(p)));
      ++p;
      ++length;
    }
    // A '.' after hex digits means the last 32 bits are dotted IPv4. The pointer steps back over
    // those digits, they are reread as decimal, and each two numbers fill one piece, which needs
    // two free pieces. Leading zeros such as "01" are refused.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == kEof || !IsAsciiDigit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != kEof && IsAsciiDigit(static_cast<char>(at(p)))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single ':' may not end the address, so "1::2:" fails.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string SerializeIPv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// A run must be longer than `best` to win, so a lone zero is never compressed and the first of two
// equal runs is chosen: {1,0,0,2,0,0,0,3} gives "1:0:0:2::3". Pieces are written in lower-case hex
// without leading zeros.
std::string SerializeIPv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (v >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

std::optional<std::string> DomainToAscii(std::string_view domain) {
  // An ASCII domain is kept as it is, in lower case; only a domain with a
  // non-ASCII character goes through UTS #46.
  std::optional<std::string> result =
      IsAscii(domain) ? std::optional(AsciiLower(domain)) : Uts46ToAscii(domain);
  // The forbidden-code-point check runs on both the ASCII and the UTS #46 path, so "a b.com" fails
  // on its space.
  if (!result || result->empty()) return std::nullopt;
  for (char c : *result) {
    if (IsForbiddenDomainCodePoint(c)) return std::nullopt;
  }
  return result;
}

std::string CleanUrlInput(std::string_view raw) {
  const std::string input = Utf8Lossy(raw);
  size_t begin = 0, end = input.size();
  while (begin < end && IsC0ControlOrSpace(input[begin])) ++begin;
  while (end > begin && IsC0ControlOrSpace(input[end - 1])) --end;
  std::string cleaned;
  cleaned.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') cleaned.push_back(input[i]);
  }
  return cleaned;
}

// Each call builds a fresh Parser, so no state carries over between URLs.
std::optional<Url> ParseUrl(std::string_view raw) { return Parser(CleanUrlInput(raw)).Run(); }

}  // namespace vendoria::http
