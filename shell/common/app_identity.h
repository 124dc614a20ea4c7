// What the program is: identity and package information, fixed at build time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vendoria {

inline constexpr std::string_view kProductName = "Vendoria";
inline constexpr std::string_view kVersionText = "1.0.3";
inline constexpr std::string_view kIdentifier = "com.bramwick.vendoria";
inline constexpr std::string_view kAuthors = "Bramwick";
inline constexpr std::string_view kDescription = "Bramwick Vendoria for computers";
inline constexpr std::string_view kPackageName = "vendoria-desktop";

// The name of the system that really runs the program, as the page and the
// user agent report it.
#if defined(_WIN32)
inline constexpr std::string_view kOsName = "windows";
#else
inline constexpr std::string_view kOsName = "linux";
#endif

// A semantic version: major.minor.patch, optional "-" pre-release and "+"
// build parts.
struct SemVer {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long patch = 0;
  std::string pre;
  std::string build;
};

// Parses "1.0.3", "1.0.3-rc.1+abc" and the like; nullopt for anything else.
std::optional<SemVer> ParseSemVer(std::string_view text);

// Writes the version back in its text form.
std::string FormatSemVer(const SemVer& v);

// The package information handed to the program's code on request.
struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Builds the package information from the constants above. The version text
// is a constant and always parses.
PackageInfo MakePackageInfo();

// "BramwickVendoria/{version} ({os})".
std::string UserAgent();

}  // namespace vendoria
