// Requests wait on the network without holding a worker of the runtime.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "shell/common/runtime.h"
#include "shell/dispatch.h"
#include "tests/http/fetch_fixture.h"

namespace vendoria::testing {
namespace {

// Before the runtime's first use: a pool far smaller than the load.
const bool kFourWorkers = Runtime::ConfigureShared(4);

TEST_F(FetchTest, TwoHundredSlowRequestsShareFourWorkers) {
  constexpr int kRequests = 200;
  LocalServer server([](const ReceivedRequest&) {
    ServerAction a = Respond(200, "done");
    a.delay_ms = 1000;
    return a;
  });

  std::mutex mu;
  std::condition_variable cv;
  int answered = 0, ok = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i) {
    Invoke call;
    call.name = "http_fetch";
    call.payload = Json{{"request", Get(server.Url("/" + std::to_string(i)))}};
    call.states = states_.get();
    call.reply = std::make_shared<Reply>([&](bool success, std::string text) {
      std::lock_guard<std::mutex> l(mu);
      ++answered;
      if (success && Json::parse(text)["body"] == "done") ++ok;
      cv.notify_all();
    });
    HandleCall(std::move(call));
  }
  std::unique_lock<std::mutex> l(mu);
  cv.wait_for(l, std::chrono::seconds(60), [&] { return answered == kRequests; });
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  ASSERT_TRUE(kFourWorkers);
  EXPECT_EQ(Runtime::Shared().worker_count(), 4u);
  EXPECT_EQ(answered, kRequests);
  EXPECT_EQ(ok, kRequests);
  // Blocking a worker per request would take 50 s at four workers.
  EXPECT_LT(took, 10.0);
}

}  // namespace
}  // namespace vendoria::testing
