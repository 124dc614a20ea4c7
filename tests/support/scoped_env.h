// Test support: sets (or, with nullptr, removes) environment variables for
// one scope, and puts the earlier values back at its end.
#pragma once

#include <stdlib.h>

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vendoria::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const auto& [name, value] : vars) Set(name, value);
  }
  // Each of `names` removed.
  explicit ScopedEnv(std::span<const char* const> removed) {
    for (const char* name : removed) Set(name, nullptr);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      it->second ? ::setenv(it->first.c_str(), it->second->c_str(), 1) : ::unsetenv(it->first.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const char* name, const char* value) {
    const char* old = ::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every proxy variable: http_proxy, https_proxy, all_proxy and no_proxy in
// both cases, and REQUEST_METHOD.
inline constexpr const char* kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                                  "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                                  "no_proxy",    "NO_PROXY",   "REQUEST_METHOD"};

inline ScopedEnv WithoutProxyVariables() { return ScopedEnv(kProxyVariables); }

}  // namespace vendoria::testing
