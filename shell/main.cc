// The desktop program's entry point: the start-up phases, one call each.
#include "shell/app/app.h"
#include "shell/app/setup.h"
#include "shell/app/startup.h"
#include "shell/dispatch.h"

int main() {
  using namespace vendoria::app;
  Builder builder;
  builder.InvokeHandler(vendoria::dispatch_command);
  builder.Setup(setup_app);
  Context context = BuildContextOnStartupThread(EmbeddedAssets());
  AbortStartup(builder.Run(std::move(context)));  // Run returns only on failure
}
