// Following a redirect: where it points, whether it is followed, and the
// request that the next hop sends.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "shell/http/client.h"
#include "shell/http/url.h"

namespace vendoria::http {

// At most this many redirects are followed for one exchange.
inline constexpr int kMaxRedirects = 10;

// True for the statuses whose Location is followed: 301, 302, 303, 307, 308.
bool IsFollowedRedirect(int status);

// `input` resolved against the http(s) URL `base` as the URL Standard's
// parser does with a base URL; nullopt when it does not parse.
std::optional<Url> ResolveUrl(const Url& base, std::string_view input);

// The target of a followed redirect: the first Location field resolved
// against `current`; nullopt when there is none, or when it holds bytes
// other than TAB and 0x20..0x7E, or when it does not parse.
std::optional<Url> RedirectTarget(const Url& current, const std::vector<RawHeader>& fields);

// The request of the next hop to `target` after `status`: 301, 302 and 303
// turn any method but HEAD into GET and drop the body with its content
// fields; 307 and 308 keep both. Crossing to another host or port drops
// the credentials (Authorization, Cookie, Proxy-Authorization,
// WWW-Authenticate).
ClientRequest NextHopRequest(const ClientRequest& current, int status, Url target);

}  // namespace vendoria::http
