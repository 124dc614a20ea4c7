// http_fetch against curl's command-line tool: the same small JSON answer
// from a local HTTPS server, N times over one kept-alive connection.
//
//   http_bench [N]     (default 2000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/common/app_identity.h"
#include "shell/common/desktop_state.h"
#include "shell/common/managed_states.h"
#include "shell/http/http_service.h"
#include "tests/http/local_server.h"
#include "tests/support/call_sync.h"

using namespace vendoria;  // NOLINT
using Clock = std::chrono::steady_clock;

namespace {

// Totals for one client's run: the wall time of all N requests in seconds, and the median and
// 99th-percentile time of a single request in milliseconds.
struct Figures {
  double seconds = 0;
  double median_ms = 0;
  double p99_ms = 0;
};

// Takes the samples by value, so sorting leaves the caller's vector alone. The index is q times
// the last index, truncated: with 2000 samples, q = 0.99 picks index 1979 (0.99 × 1999 = 1979.01)
// and q = 0.5 picks 999, the lower of the two middle values. An empty vector gives 0.
double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<size_t>(q * (v.size() - 1))];
}

// The request rate is derived here as n / seconds; for example, 2000 requests in 0.5 s print 4000
// req/s.
void Print(const char* who, int n, const Figures& f) {
  std::printf("%-10s %6d requests  %8.3f s  %9.0f req/s  median %.3f ms  p99 %.3f ms\n", who, n, f.seconds,
              n / f.seconds, f.median_ms, f.p99_ms);
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  testing::TempDir dir;
  testing::TestCertificates certs;
  std::string error;
  // The server presents the generated certificate, and each client is given certs.ca_file so that
  // it trusts it.
  if (!testing::MakeTestCertificates(dir.path(), &certs, &error)) {
    std::fprintf(stderr, "openssl: %s\n", error.c_str());
    return 1;
  }
  const std::string answer = R"({"id":42,"name":"Café crème","price":3.5,"tags":["hot","drink"]})";
  // The handler ignores the request and sends the same JSON body for every path.
  testing::LocalServer server(
      [&](const testing::ReceivedRequest&) {
        return testing::Respond(200, answer, {"Content-Type: application/json; charset=utf-8"});
      },
      &certs);
  const std::string url = server.Url("/item");

  // http_fetch through the dispatch, on a fresh client (its first request
  // makes the connection, as curl's does).
  ManagedStates states;
  auto desktop = MakeDesktopState(dir.path());
  auto client = http::MakeClient({UserAgent(), certs.ca_file, http::MakeDesktopProxyResolver()});
  if (!client.ok()) return 1;
  desktop->http_client = client.value();
  states.Manage(std::move(desktop));
  Json payload = {{"request", {{"method", "GET"}, {"url", url}}}};
  std::vector<double> ours;
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    // Each sample brackets one synchronous call, so it includes the dispatch's own work as well as
    // the network round trip.
    auto t0 = Clock::now();
    testing::Answer a = testing::CallSync("http_fetch", payload, &states);
    if (!a.ok) {
      std::fprintf(stderr, "http_fetch failed: %s\n", a.text.c_str());
      return 1;
    }
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  // The total spans the whole loop, including the bookkeeping between calls, while the quantiles
  // come only from the per-call samples.
  Figures fetch{std::chrono::duration<double>(Clock::now() - start).count(), Quantile(ours, 0.5), Quantile(ours, 0.99)};
  // Read now because curl talks to the same server; curl's own count is found later by subtracting
  // this one from the final total.
  int fetch_connections = server.connections();

  // curl: one process, the URL N times, one connection.
  std::string config = dir.path() + "/urls.cfg";
  {
    std::ofstream cfg(config);
    // A config file with N url/output pairs makes one curl process fetch the URL N times, so it
    // can keep a single connection as the loop above does.
    for (int i = 0; i < n; ++i) cfg << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
  }
  std::string times = dir.path() + "/times.txt";
  // -w prints each transfer's time_total in seconds on its own line into times.txt, and -s hides
  // the progress meter.
  std::string cmd = "curl -s --cacert '" + certs.ca_file + "' -w '%{time_total}\\n' -K '" + config + "' > '" + times + "'";
  start = Clock::now();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "curl failed\n");
    return 1;
  }
  // Only the wall time is known here; the quantiles are filled in once curl's per-transfer times
  // have been read back.
  Figures curl{std::chrono::duration<double>(Clock::now() - start).count(), 0};
  std::vector<double> theirs;
  std::ifstream in(times);
  // Converts seconds to milliseconds: a time_total of 0.000412 becomes 0.412.
  for (double s; in >> s;) theirs.push_back(s * 1000);
  curl.median_ms = Quantile(theirs, 0.5);
  curl.p99_ms = Quantile(theirs, 0.99);

  Print("http_fetch", n, fetch);
  Print("curl", n, curl);
  std::printf("connections: http_fetch %d, curl %d\n", fetch_connections, server.connections() - fetch_connections);
  // A ratio above 1 means http_fetch took longer in total than curl for the same N requests.
  std::printf("time ratio http_fetch / curl: %.2f (target <= 1.2)\n", fetch.seconds / curl.seconds);
  return 0;
}
