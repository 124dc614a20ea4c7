#include "shell/http/http_service.h"

#include <memory>
#include <utility>

#include "shell/common/command_args.h"
#include "shell/common/runtime.h"
#include "shell/common/text.h"
#include "shell/http/request.h"
#include "shell/http/response.h"

namespace vendoria::http {

namespace {

constexpr size_t kInlineBodyBytes = 64 * 1024;

// The message of a request that cannot be built.
std::string BuilderErrorMessage() { return HttpErrorMessage(ClientFailure{false, false, "builder error"}); }

}  // namespace

Result<std::shared_ptr<Client>> MakeClient(const ClientOptions& options) { return MakeCurlClient(options); }

void StartFetch(DesktopState& desktop, const Json& request, ReplyPtr reply) {
  Result<HttpRequest> read = ReadHttpRequest(request);
  if (!read.ok()) return reply->Reject(InvalidArgsText("request", "http_fetch", read.error()));
  Result<CheckedRequest> checked = CheckHttpRequest(std::move(read).value());
  if (!checked.ok()) return reply->Reject(checked.error());
  CheckedRequest& c = checked.value();

  ClientRequest out;
  for (auto& [name, value] : c.headers) {
    // A field the client cannot carry fails the request before it is sent.
    if (!IsHttpToken(name) || !IsValidHeaderValue(value)) return reply->Reject(BuilderErrorMessage());
    // The client alone frames the message: a field that would frame it
    // otherwise could smuggle a second request onto a shared connection.
    if (IsFramingHeader(name)) return reply->Reject(BuilderErrorMessage());
    // Blanks around a value are not part of it; a value of blanks alone is
    // an empty value, sent as a field of its own.
    std::string_view trimmed = TrimOws(value);
    if (EqualsIgnoringAsciiCase(name, "content-length")) {
      if (!ContentLengthMatches(trimmed, c.body)) return reply->Reject(BuilderErrorMessage());
      continue;  // the client writes the same length itself
    }
    out.headers.emplace_back(AsciiLower(name), std::string(trimmed));
  }
  if (!desktop.http_client) return reply->Reject(BuilderErrorMessage());
  out.method = std::move(c.method);
  out.url = std::move(c.url);
  out.timeout_ms = c.timeout_ms;
  out.timeout_given = c.timeout_given;
  out.body = std::move(c.body);
  bool binary = c.binary;

  // A small answer is written at once on the client's thread; a large body
  // is decoded on a worker so that other exchanges keep moving.
  desktop.http_client->Send(std::move(out), [reply, binary](Exchange exchange) {
    auto answer = [reply, binary](Exchange& ex) {
      RunAnswering(*reply, [&] {
        if (ex.failure) return reply->Reject(HttpErrorMessage(*ex.failure));
        reply->Resolve(HttpResponseJson(std::move(ex.response), binary));
      });
    };
    if (exchange.failure || exchange.response.body.size() <= kInlineBodyBytes) return answer(exchange);
    auto ex = std::make_shared<Exchange>(std::move(exchange));
    Runtime::Shared().Spawn([answer, ex] { answer(*ex); });
  });
}

}  // namespace vendoria::http
