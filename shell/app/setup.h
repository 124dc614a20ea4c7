// The application's setup hook: builds and registers the shared state, then
// opens the window "main" with its init script.
#pragma once

#include "shell/common/status.h"

namespace vendoria::app {

class AppHandle;

// Runs once on the main thread when the event loop is ready. Fails with the
// data folder's, the HTTP client's or the window's error, or with
// "Fenêtre Vendoria absente de la configuration." when the configuration
// lists no window (the state is registered by then).
Status setup_app(AppHandle& app);

}  // namespace vendoria::app
