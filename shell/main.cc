// The desktop program's entry point: the start-up phases, one call each.
#include <malloc.h>

#include "shell/app/app.h"
#include "shell/app/setup.h"
#include "shell/app/single_instance.h"
#include "shell/app/startup.h"
#include "shell/app/webview2.h"
#include "shell/common/fd_limit.h"
#include "shell/common/private_files.h"
#include "shell/dispatch.h"

int main() {
  using namespace vendoria::app;
  // Every thread allocates from one heap, set before any thread starts. A
  // call's arguments are read on whichever worker runs its command; with a
  // heap per thread, each worker's first large call (and the next after its
  // heap was given back) pays for fresh pages, about 40 ms for 10 MB of
  // rows, which the shared heap keeps.
  mallopt(M_ARENA_MAX, 1);
  vendoria::RaiseOpenFileLimit();
  if (ensure_webview_runtime() == StartupStep::kStop) return 0;
  // Before the web engine starts its processes, which inherit it: what the
  // engine writes (its cache, its HSTS list, the page's storage) is the
  // user's alone. The runtime installer above ran with the user's own umask.
  vendoria::MakeNewFilesPrivate();
  Builder builder;
  builder.AddPlugin(MakeSingleInstancePlugin());
  builder.InvokeHandler(vendoria::dispatch_command);
  builder.Setup(setup_app);
  Context context = BuildContextOnStartupThread(EmbeddedAssets());
  AbortStartup(builder.Run(std::move(context)));  // Run returns only on failure
}
