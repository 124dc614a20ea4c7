/*
 * Runs tasks on a fixed pool of threads that all take from one queue, guarded by `mu_` and woken
 * through `cv_`. `Spawn` adds to the back of the queue and each worker takes from the front, so
 * tasks start in the order they were queued. The destructor sets `stopping_` and wakes every
 * worker; workers keep taking tasks until the queue is empty and only then return. The shared
 * runtime is built on first use, with the count from `ConfigureShared` if that was called before.
 */
#include "shell/common/runtime.h"

#include <algorithm>
#include <atomic>

namespace vendoria {

Runtime::Runtime(size_t workers) {
  // With zero threads no queued task would ever run, so there is always at least one worker.
  workers = std::max<size_t>(1, workers);
  threads_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { WorkerLoop(); });
}

Runtime::~Runtime() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void Runtime::Spawn(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> l(mu_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void Runtime::WorkerLoop() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> l(mu_);
      // Once `stopping_` is set, a worker still takes tasks while the queue holds any, so
      // destruction runs everything already queued.
      cv_.wait(l, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // The task runs after the lock is released, so other workers can take tasks and `Spawn` can
    // queue more meanwhile.
    task();
  }
}

namespace {
std::mutex g_shared_mu;
size_t g_configured = 0;
std::atomic<Runtime*> g_shared{nullptr};
}  // namespace

size_t Runtime::DefaultWorkerCount() {
  unsigned n = std::thread::hardware_concurrency();
  return std::max<size_t>(4, n);
}

bool Runtime::ConfigureShared(size_t workers) {
  std::lock_guard<std::mutex> l(g_shared_mu);
  if (g_shared.load()) return false;
  g_configured = workers;
  return true;
}

Runtime& Runtime::Shared() {
  // This acquire load pairs with the release store below, so the lock is taken only until the
  // runtime exists.
  Runtime* r = g_shared.load(std::memory_order_acquire);
  if (r) return *r;
  std::lock_guard<std::mutex> l(g_shared_mu);
  r = g_shared.load();
  if (!r) {
    // Lives until the process ends: tasks may still run while exit handlers do.
    r = new Runtime(g_configured ? g_configured : DefaultWorkerCount());
    g_shared.store(r, std::memory_order_release);
  }
  return *r;
}

}  // namespace vendoria
