#include "shell/http/http_service.h"

namespace vendoria::http {

class Client {};

Result<std::shared_ptr<Client>> MakeClient(const ClientOptions&) { return std::make_shared<Client>(); }

void StartFetch(DesktopState&, const Json&, ReplyPtr reply) { reply->Reject("Proxy HTTP indisponible."); }

}  // namespace vendoria::http
