// Requests wait on the network without holding a worker of the runtime, and
// for a free connection beyond the caps on connections.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "shell/common/runtime.h"
#include "shell/dispatch.h"
#include "tests/http/fetch_fixture.h"
#include "tests/support/shell_command.h"

namespace vendoria::testing {
namespace {

// Before the runtime's first use: a pool far smaller than the load.
const bool kFourWorkers = Runtime::ConfigureShared(4);

struct Outcome {
  int answered = 0;
  int ok = 0;  // answered with the body "done"
};

// Sends a GET of each of `urls` through the dispatch all at once and waits
// (60 s at most) for the answers.
Outcome FetchAllAtOnce(const std::vector<std::string>& urls, ManagedStates* states) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    Outcome out;
  };
  auto shared = std::make_shared<Shared>();  // answers after a time-out still find it
  for (const std::string& url : urls) {
    Invoke call;
    call.name = "http_fetch";
    call.payload = Json{{"request", Get(url)}};
    call.states = states;
    call.reply = std::make_shared<Reply>([shared](bool success, std::string text) {
      std::lock_guard<std::mutex> l(shared->mu);
      ++shared->out.answered;
      if (success && Json::parse(text)["body"] == "done") ++shared->out.ok;
      shared->cv.notify_all();
    });
    HandleCall(std::move(call));
  }
  std::unique_lock<std::mutex> l(shared->mu);
  shared->cv.wait_for(l, std::chrono::seconds(60),
                      [&] { return shared->out.answered == static_cast<int>(urls.size()); });
  return shared->out;
}

ServerAction SlowDone(int delay_ms) {
  ServerAction a = Respond(200, "done");
  a.delay_ms = delay_ms;
  return a;
}

TEST_F(FetchTest, TwoHundredSlowRequestsShareFourWorkers) {
  constexpr int kRequests = 200;
  // Four servers, so that the client's cap on connections to one host
  // leaves every request a connection of its own at once.
  auto slow = [](const ReceivedRequest&) { return SlowDone(1000); };
  LocalServer servers[] = {LocalServer(slow), LocalServer(slow), LocalServer(slow), LocalServer(slow)};
  std::vector<std::string> urls;
  for (int i = 0; i < kRequests; ++i) urls.push_back(servers[i % 4].Url("/" + std::to_string(i)));
  auto start = std::chrono::steady_clock::now();
  Outcome out = FetchAllAtOnce(urls, states_.get());
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  ASSERT_TRUE(kFourWorkers);
  EXPECT_EQ(Runtime::Shared().worker_count(), 4u);
  EXPECT_EQ(out.answered, kRequests);
  EXPECT_EQ(out.ok, kRequests);
  // Blocking a worker per request would take 50 s at four workers.
  EXPECT_LT(took, 10.0);
}

// Requests beyond the cap of 64 connections to one host wait for one of
// them to come free: the host never sees more at once.
TEST_F(FetchTest, AtMostSixtyFourConnectionsToOneHost) {
  constexpr int kRequests = 200;
  LocalServer server([](const ReceivedRequest&) { return SlowDone(300); });
  std::vector<std::string> urls;
  for (int i = 0; i < kRequests; ++i) urls.push_back(server.Url("/" + std::to_string(i)));
  Outcome out = FetchAllAtOnce(urls, states_.get());
  EXPECT_EQ(out.answered, kRequests);
  EXPECT_EQ(out.ok, kRequests);
  EXPECT_LE(server.most_open_connections(), 64);
}

}  // namespace
}  // namespace vendoria::testing

namespace vendoria::testing {
namespace {

// Far more requests at once than descriptors: they wait for a free
// connection instead of failing, and the databases and the vault still
// open their files. The harness runs with a soft limit of 100 (raised at
// start) under a hard limit of 1024.
TEST(FetchHarness, TwoThousandRequestsUnderALowDescriptorLimit) {
  constexpr int kServers = 8, kPerServer = 250, kFiles = 20;
  std::vector<std::unique_ptr<LocalServer>> servers;
  for (int i = 0; i < kServers; ++i) {
    servers.push_back(std::make_unique<LocalServer>([](const ReceivedRequest& r) {
      ServerAction a = Respond(200, "ok " + r.target);
      a.delay_ms = 20;
      return a;
    }));
  }
  TempDir data;
  const std::string input = data.path() + "/in.jsonl";
  {
    std::ofstream in(input);
    for (int i = 0; i < kServers * kPerServer; ++i) {
      const std::string url = servers[i % kServers]->Url("/" + std::to_string(i));
      in << Json{{"cmd", "http_fetch"}, {"args", {{"request", Get(url)}}}}.dump() << "\n";
      if (i % 100 == 50) {
        const std::string n = std::to_string(i / 100);
        in << Json{{"cmd", "db_open"}, {"args", {{"name", "shop" + n}}}}.dump() << "\n";
        in << Json{{"cmd", "secret_set"}, {"args", {{"key", "k" + n}, {"value", "v" + n}}}}.dump() << "\n";
      }
    }
  }
  const std::string cmd = "ulimit -Sn 100 && ulimit -Hn 1024 && exec '" + std::string(std::getenv("VENDORIA_INVOKE")) +
                          "' --concurrent --data-dir '" + data.path() + "' < '" + input + "'";
  CommandRun run = RunShellCommand(cmd);
  EXPECT_EQ(run.exit_code(), 0);
  const std::string& text = run.output;

  int fetched = 0, other_ok = 0;
  std::vector<std::string> failures;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    Json j = Json::parse(line);
    if (!j.contains("ok")) {
      if (failures.size() < 5) failures.push_back(line);
      continue;
    }
    if (j["ok"].is_object() && j["ok"].contains("status")) {
      fetched += j["ok"]["status"] == 200;
    } else {
      ++other_ok;
    }
  }
  EXPECT_EQ(fetched, kServers * kPerServer);
  EXPECT_EQ(other_ok, 2 * kFiles);
  EXPECT_TRUE(failures.empty()) << failures.front();
  int connections = 0;
  for (const auto& s : servers) connections += s->connections();
  EXPECT_LE(connections, 256 * 2);  // connections are reused, not one per request
}

}  // namespace
}  // namespace vendoria::testing
