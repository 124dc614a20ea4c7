/*
 * Sets up the application once the event loop is ready. It registers the shared desktop state,
 * which carries an HTTP client with the program's user agent and desktop proxy resolver. It then
 * builds the first configured window with an init script made from the OS name and the formatted
 * version.
 */
#include "shell/app/setup.h"

#include "shell/app/app.h"
#include "shell/app/init_script.h"
#include "shell/common/app_identity.h"
#include "shell/common/desktop_state.h"
#include "shell/http/http_service.h"

namespace vendoria::app {

Status setup_app(AppHandle& app) {
  std::filesystem::path data_dir = DefaultDataDir();
  if (data_dir.empty()) return Status::Error("cannot find the application data folder: no home folder");
  std::string version = FormatSemVer(app.package_info().version);

  std::unique_ptr<DesktopState> state = MakeDesktopState(data_dir);
  http::ClientOptions options;
  options.user_agent = UserAgent();
  options.proxy_resolver = http::MakeDesktopProxyResolver();
  Result<std::shared_ptr<http::Client>> client = http::MakeClient(options);
  if (!client.ok()) return Status::Error(client.error());
  state->http_client = std::move(client).value();
  // Manage runs before the window check, so the state is registered even when the configuration
  // lists no window.
  app.Manage(std::move(state));  // a state already registered stays

  if (app.config().windows.empty()) {
    return Status::Error("Fenêtre Vendoria absente de la configuration.");
  }
  WindowBuilder builder(app, app.config().windows.front());
  builder.InitializationScript(InitScript(DesktopObjectJson(kOsName, version)));
  Result<Window*> window = builder.Build();
  if (!window.ok()) return Status::Error(window.error());
  return Status::Ok();
}

}  // namespace vendoria::app
