/*
 * Parses and formats version strings of the form major.minor.patch with optional -pre and +build
 * parts. It also uses the compiled-in version text to build the package description and the HTTP
 * user agent.
 */
#include "shell/common/app_identity.h"

#include <cstdlib>

namespace vendoria {
namespace {

bool ParseNumber(std::string_view s, unsigned long long* out) {
  // Leading zeros are refused: "0" parses, "01" does not.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  unsigned long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    unsigned long long next = v * 10 + static_cast<unsigned>(c - '0');
    // Dividing back detects wrap-around: 18446744073709551615 fits, while one more makes next wrap
    // and this check fail.
    if (next / 10 != v) return false;
    v = next;
  }
  *out = v;
  return true;
}

bool ValidIdentifiers(std::string_view s) {
  // Every dot-separated part must be non-empty, so "", "a." and "a..b" are all rejected.
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemVer> ParseSemVer(std::string_view text) {
  SemVer v;
  // The build part is split off at the first '+' before looking for '-'. So "1.2.3-rc.1+b-2" gives
  // build "b-2", pre "rc.1" and the numbers 1, 2 and 3.
  size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!ValidIdentifiers(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!ValidIdentifiers(v.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  size_t d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!ParseNumber(text.substr(0, d1), &v.major) ||
      !ParseNumber(text.substr(d1 + 1, d2 - d1 - 1), &v.minor) ||
      !ParseNumber(text.substr(d2 + 1), &v.patch)) {
    return std::nullopt;
  }
  return v;
}

std::string FormatSemVer(const SemVer& v) {
  std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) s += "-" + v.pre;
  if (!v.build.empty()) s += "+" + v.build;
  return s;
}

PackageInfo MakePackageInfo() {
  std::optional<SemVer> version = ParseSemVer(kVersionText);
  if (!version) std::abort();  // a compiled-in constant; cannot happen
  return PackageInfo{std::string(kProductName), *version, std::string(kAuthors),
                     std::string(kDescription), std::string(kPackageName)};
}

// For example, version 1.2.3 gives "BramwickVendoria/1.2.3 (" followed by kOsName and ")".
std::string UserAgent() {
  return "BramwickVendoria/" + FormatSemVer(MakePackageInfo().version) + " (" + std::string(kOsName) + ")";
}

}  // namespace vendoria
