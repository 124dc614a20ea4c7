// The shared asynchronous runtime: a fixed pool of worker threads on which
// every command runs as its own task. Nothing waits for a task once started.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vendoria {

class Runtime {
 public:
  explicit Runtime(size_t workers);
  ~Runtime();  // finishes queued tasks, then joins the workers
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues a task; returns at once.
  void Spawn(std::function<void()> task);

  size_t worker_count() const { return threads_.size(); }

  // The process-wide runtime, created on first use with
  // DefaultWorkerCount() threads (or the count set below).
  static Runtime& Shared();

  // Sets the worker count of the shared runtime; only effective before its
  // first use. Returns false when the runtime already exists.
  static bool ConfigureShared(size_t workers);

  static size_t DefaultWorkerCount();

 private:
  void WorkerLoop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vendoria
