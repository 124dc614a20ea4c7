// The HTTPS proxy: the one shared HTTP client and the `http_fetch` command.
#pragma once

#include <memory>
#include <string>

#include "shell/common/desktop_state.h"
#include "shell/common/invoke.h"
#include "shell/common/status.h"
#include "shell/http/client.h"

namespace vendoria::http {

// Builds the program's one HTTP client.
Result<std::shared_ptr<Client>> MakeClient(const ClientOptions& options);

// Runs one `http_fetch` call: reads `request` (the argument's value), checks
// it, and answers `reply` once, possibly later from the client's own thread.
// A `request` that cannot be read is rejected with the bridge's
// "invalid args `request` for command `http_fetch`: …" text.
void StartFetch(DesktopState& desktop, const Json& request, ReplyPtr reply);

}  // namespace vendoria::http
