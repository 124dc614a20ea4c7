// The command bridge from the page, in the real web view:
//  - 1,000 sequential `db_first` "SELECT 1" round trips: median and 99th
//    percentile, timed natively as the interval between consecutive calls
//    reaching the command handler (the page's own clock is coarsened to 1 ms);
//  - a `db_all` reply of about 10 MB, from the call to the parsed object,
//    against the page's fetch and parse of a same-sized file served by the
//    program's own scheme (the transport's floor), in the same run.
// Targets: median round trip under 1 ms; the 10 MB reply within 1.5 times
// the floor. Needs a display: xvfb-run -a build/bench/app/bench_bridge
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/app/app.h"
#include "shell/app/setup.h"
#include "shell/app/startup.h"
#include "shell/common/desktop_state.h"
#include "shell/common/json_text.h"
#include "shell/dispatch.h"
#include "tests/support/call_sync.h"

namespace {

using namespace vendoria;
using namespace vendoria::app;
using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 1000;
constexpr int kLargeRuns = 5;
constexpr const char* kLargeQuery = "SELECT id, label, price FROM items ORDER BY id";

const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>banc</title></head>
<body><p>banc d’essai du pont de commandes</p></body></html>)";

// The page side: every call is sequential.
const char* kScript = R"(
const call = window.__VENDORIA_BRIDGE__.invoke;
await call('db_open', { name: 'bench' });
for (let i = 0; i < 50; i++) await call('db_first', { name: 'bench', sql: 'SELECT 1', params: null });
await call('db_close', { name: 'warm-up-done' }).catch(() => null);
for (let i = 0; i < ROUND_TRIPS; i++) await call('db_first', { name: 'bench', sql: 'SELECT 1', params: null });
await call('db_close', { name: 'round-trips-done' }).catch(() => null);
const large = [], floor = [];
let rows = 0, floorRows = 0;
for (let run = 0; run < LARGE_RUNS; run++) {
  let t = performance.now();
  const value = await call('db_all', { name: 'bench', sql: 'LARGE_QUERY', params: null });
  large.push(performance.now() - t);
  rows = value.length;
  t = performance.now();
  const same = await fetch('/floor.json').then((r) => r.json());
  floor.push(performance.now() - t);
  floorRows = same.length;
}
// Where the floor's time goes: the transfer alone, then decoding and parsing.
let t0 = performance.now();
const bytes = await fetch('/floor.json').then((r) => r.arrayBuffer());
const fetchOnly = performance.now() - t0;
t0 = performance.now();
JSON.parse(new TextDecoder().decode(bytes));
const parseOnly = performance.now() - t0;
return { large, floor, rows, floorRows, fetchOnly, parseOnly };
)";

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(p * v.size() + 0.999999);
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Arrival times of the `db_first` calls between the two markers.
struct Arrivals {
  bool recording = false;
  std::vector<Clock::time_point> times;
};

class BenchPlugin final : public Plugin {
 public:
  explicit BenchPlugin(Arrivals* arrivals) : arrivals_(arrivals) {}
  std::string_view name() const override { return "bench"; }
  Status Initialize(AppHandle& app) override {
    app_ = &app;
    g_timeout_add(100, &BenchPlugin::Poll, this);
    return Status::Ok();
  }

 private:
  static gboolean Poll(gpointer self) {
    auto* plugin = static_cast<BenchPlugin*>(self);
    Window* window = plugin->app_->GetWindow("main");
    if (!window || plugin->started_) return G_SOURCE_CONTINUE;
    window->EvaluateScript("return document.readyState === 'complete' && !!window.__VENDORIA_BRIDGE__",
                           [plugin, window](bool ok, std::string text) {
                             if (!ok || text != "true" || plugin->started_) return;
                             plugin->started_ = true;
                             plugin->Start(window);
                           });
    return plugin->started_ ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }

  void Start(Window* window) {
    std::string script = Replace(kScript, "ROUND_TRIPS", std::to_string(kRoundTrips));
    script = Replace(script, "LARGE_RUNS", std::to_string(kLargeRuns));
    script = Replace(script, "LARGE_QUERY", kLargeQuery);
    window->EvaluateScript(script, [this](bool ok, std::string text) {
      int code = Report(ok, text);
      std::error_code ec;
      std::filesystem::remove_all(home_, ec);
      app_->Exit(code);
    });
  }

  int Report(bool ok, const std::string& text) {
    if (!ok) {
      std::fprintf(stderr, "bench script failed: %s\n", text.c_str());
      return 1;
    }
    std::vector<double> trips;
    for (size_t i = 1; i < arrivals_->times.size(); ++i) {
      trips.push_back(std::chrono::duration<double, std::milli>(arrivals_->times[i] - arrivals_->times[i - 1]).count());
    }
    if (trips.size() + 1 != kRoundTrips) {
      std::fprintf(stderr, "expected %d timed calls, saw %zu\n", kRoundTrips, trips.size() + 1);
      return 1;
    }
    Json result = Json::parse(text);
    std::vector<double> large = result["large"].get<std::vector<double>>();
    std::vector<double> floor = result["floor"].get<std::vector<double>>();
    double median = Median(trips), p99 = Percentile(trips, 0.99);
    double large_median = Median(large), floor_median = Median(floor);
    double ratio = large_median / floor_median;
    std::printf("db_first \"SELECT 1\" round trips: %zu, median %.3f ms, p99 %.3f ms (target: median < 1 ms) %s\n",
                trips.size(), median, p99, median < 1.0 ? "PASS" : "FAIL");
    std::printf("db_all reply of %.1f MB (%d rows): median %.1f ms over %d runs\n", reply_mb_,
                result["rows"].get<int>(), large_median, kLargeRuns);
    std::printf("floor, fetch of the same-sized file + parse: median %.1f ms (%d rows)\n", floor_median,
                result["floorRows"].get<int>());
    std::printf("  of which the transfer alone %.1f ms, decoding and parsing %.1f ms\n",
                result["fetchOnly"].get<double>(), result["parseOnly"].get<double>());
    std::printf("reply / floor: %.2f (target: <= 1.5) %s\n", ratio, ratio <= 1.5 ? "PASS" : "FAIL");
    return 0;
  }

 public:
  double reply_mb_ = 0;
  std::string home_;

 private:
  AppHandle* app_ = nullptr;
  Arrivals* arrivals_;
  bool started_ = false;
};

}  // namespace

int main() {
  // A throw-away home: the benchmark never touches the user's data.
  char home_template[] = "/tmp/vendoria-bench-XXXXXX";
  if (!mkdtemp(home_template)) return 1;
  std::string home = home_template;
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);

  // The table of about 10 MB of JSON, and the same reply as a plain file.
  ManagedStates states;
  states.Manage(MakeDesktopState(DefaultDataDir()));
  auto call = [&](const char* name, Json args) { return testing::CallSync(name, std::move(args), &states); };
  call("db_open", {{"name", "bench"}});
  auto made = call("db_exec", {{"name", "bench"},
                               {"sql", "CREATE TABLE items (id INTEGER PRIMARY KEY, label TEXT, price REAL);"
                                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 125000)"
                                       " INSERT INTO items SELECT i, 'article ' || i || ' — café moulu ' || printf('%08d', i * 7),"
                                       " i * 0.25 FROM n"}});
  auto reply = call("db_all", {{"name", "bench"}, {"sql", kLargeQuery}, {"params", nullptr}});
  call("db_close", {{"name", "bench"}});
  if (!made.ok || !reply.ok) {
    std::fprintf(stderr, "cannot prepare the database: %s %s\n", made.text.c_str(), reply.text.c_str());
    return 1;
  }

  Arrivals arrivals;
  auto plugin = std::make_unique<BenchPlugin>(&arrivals);
  plugin->reply_mb_ = reply.text.size() / 1e6;
  plugin->home_ = home;
  Builder builder;
  builder.AddPlugin(std::move(plugin));
  builder.InvokeHandler([&arrivals](Invoke invoke) {
    if (invoke.name == "db_close") {
      const Json* args = std::get_if<Json>(&invoke.payload);
      if (args && args->value("name", "") == "warm-up-done") arrivals.recording = true;
      if (args && args->value("name", "") == "round-trips-done") arrivals.recording = false;
    } else if (arrivals.recording && invoke.name == "db_first") {
      arrivals.times.push_back(Clock::now());
    }
    return dispatch_command(std::move(invoke));
  });
  builder.Setup(setup_app);
  Context context = BuildContextOnStartupThread(
      MemoryAssetSource({{"/index.html", kPage}, {"/floor.json", std::move(reply.text)}}));
  AbortStartup(builder.Run(std::move(context)));
}
