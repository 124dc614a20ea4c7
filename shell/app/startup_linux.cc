/*
 * Runs build_context on its own thread with an 8 MiB stack and hands the result back to the
 * caller, which blocks until that thread ends. Start-up failures are written to standard error in
 * French, and then the process aborts.
 */
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "shell/app/startup.h"

namespace vendoria::app {
namespace {

constexpr size_t kStartupStack = 8 * 1024 * 1024;

struct StartupJob {
  std::shared_ptr<const AssetSource> assets;
  Context context;
};

void* StartupThread(void* arg) {
  auto* job = static_cast<StartupJob*>(arg);
  job->context = build_context(std::move(job->assets));
  return nullptr;
}

[[noreturn]] void StartupThreadFailed() {
  std::fputs("unable to create thread with 8MiB stack\n", stderr);
  std::abort();
}

}  // namespace

Context BuildContextOnStartupThread(std::shared_ptr<const AssetSource> assets) {
  // The job lives in this frame and the thread writes into it; the join below is what makes
  // reading job.context afterwards valid.
  StartupJob job{std::move(assets), {}};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) StartupThreadFailed();
  pthread_t thread;
  bool made = pthread_attr_setstacksize(&attr, kStartupStack) == 0 &&
              pthread_create(&thread, &attr, StartupThread, &job) == 0;
  // The attributes are only needed by pthread_create, so they are released whether or not the
  // thread was made.
  pthread_attr_destroy(&attr);
  if (!made) StartupThreadFailed();
  pthread_setname_np(thread, "vendoria-start");
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

std::string StartupFailureText(std::string_view error) {
  return "Vendoria n\u2019a pas pu démarrer: " + std::string(error);
}

void AbortStartup(const Status& error) {
  std::string text = StartupFailureText(error.message()) + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vendoria::app
