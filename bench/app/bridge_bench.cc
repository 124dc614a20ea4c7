// The command bridge from the page, in the real web view, one run:
//  - sequential `db_first` "SELECT 1" round trips: median and 99th
//    percentile of 1,000 calls just after the page loaded, and of 1,000 more
//    once 2,000 calls have run (the engine has then compiled the page's code
//    and stopped compiling on the side; a till's page runs for hours), timed
//    natively as the interval between consecutive calls reaching the command
//    handler (the page's own clock is coarsened to 1 ms);
//  - a `db_all` reply of about 10 MB: from the reply text ready in the
//    program to the parsed object in the page, against the page's own
//    JSON.parse of the same text and the fetch and parse of the same text
//    served by the program's scheme (the earlier transport), all timed
//    natively between marker calls of the page (each mark adds at most one
//    small round trip);
//  - arguments of about 10 MB from the page: rows (an array of small arrays,
//    as db_exec parameters are), one long text (as a Base64 body is) and a
//    bytes payload, each from the mark before `invoke` to the command
//    starting with its parsed arguments, against the page's JSON.stringify
//    of the same arguments plus the program's own parse of that text.
// Goals: median round trip under 0.3 ms and p99 under 1 ms, once warm; the
// 10 MB reply within 1.5 times JSON.parse, both measured from the same live
// heap (the page keeps a sample of each result, never the result); the rows
// argument within 1.5 times its stringify + parse, the long text no slower
// than the rows, the bytes within a quarter of the rows' stringify + parse.
// Needs a display:
//   xvfb-run -a build/bin/bench_bridge
#include <glib.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app/app.h"
#include "shell/app/setup.h"
#include "shell/app/startup.h"
#include "shell/common/desktop_state.h"
#include "shell/common/json_text.h"
#include "shell/common/runtime.h"
#include "shell/dispatch.h"
#include "tests/support/call_sync.h"

namespace {

using namespace vendoria;
using namespace vendoria::app;
using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 1000;
constexpr int kLargeRuns = 9;
constexpr int kArgRows = 200000;  // about 10 MB of JSON
constexpr const char* kLargeQuery = "SELECT id, label, price FROM items ORDER BY id";

const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>banc</title></head>
<body><p>banc d’essai du pont de commandes</p></body></html>)";

// The page side: every call is sequential. `bench_mark` calls are answered
// by the benchmark itself and timed when they arrive.
const char* kScript = R"(
const call = window.__VENDORIA_BRIDGE__.invoke;
const mark = (label) => call('bench_mark', { label });
await call('db_open', { name: 'bench' });
for (let i = 0; i < 50; i++) await call('db_first', { name: 'bench', sql: 'SELECT 1', params: null });
await mark('round-trips');
for (let i = 0; i < ROUND_TRIPS; i++) await call('db_first', { name: 'bench', sql: 'SELECT 1', params: null });
await mark('round-trips-done');
for (let i = 0; i < 2 * ROUND_TRIPS; i++) await call('db_first', { name: 'bench', sql: 'SELECT 1', params: null });
await mark('warm-round-trips');
for (let i = 0; i < ROUND_TRIPS; i++) await call('db_first', { name: 'bench', sql: 'SELECT 1', params: null });
await mark('warm-round-trips-done');
const text = await fetch('/floor.json').then((r) => r.text());
// A few rows of each result are kept to compare, never the whole result:
// each measure starts from the same live heap (the text and little else).
const sample = (all) => [0, 1, all.length >> 1, all.length - 1].map((i) => JSON.stringify(all[i])).join();
let rows = 0, parsedRows = 0, fetchedRows = 0, parsedSample, answeredSample;
for (let run = 0; run < LARGE_RUNS; run++) {
  await mark('parse');
  let parsed = JSON.parse(text);
  await mark('parse-done');
  parsedRows = parsed.length;
  parsedSample = sample(parsed);
  parsed = null;
  let answered = await call('db_all', { name: 'bench', sql: 'LARGE_QUERY', params: null });
  await mark('bridge-done');
  rows = answered.length;
  answeredSample = sample(answered);
  answered = null;
  await mark('fetch');
  fetchedRows = (await fetch('/floor.json').then((r) => r.json())).length;
  await mark('fetch-done');
}
// Large arguments, page to program: rows (an array of small arrays, as
// db_exec parameters are), one long text (as a Base64 body is) and raw
// bytes, each timed from the mark before the call to the command starting;
// the floor is the page's JSON.stringify of the same arguments plus the
// program's own parse of that text.
let seed = 12345;
const random = () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 8;
const rowCount = ARG_ROWS;
const rowArgs = { name: 'bench', sql: 'INSERT INTO t VALUES (?, ?, ?)', params: Array.from({ length: rowCount },
    (_, i) => [i, 'article ' + i + ' — café moulu ' + String(i * 7).padStart(8, '0'), i * 0.25]) };
const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const argBytes = JSON.stringify(rowArgs).length;
const pieces = [];
for (let n = 0; n < argBytes; n += 4096) {
  let piece = '';
  for (let j = 0; j < 4096; j++) piece += alphabet[random() & 63];
  pieces.push(piece);
}
const textArgs = { name: 'bench', sql: 'SELECT ?', params: [pieces.join('').slice(0, argBytes - 40)] };
pieces.length = 0;
const bytes = new Uint8Array(argBytes);
for (let i = 0; i < bytes.length; i++) bytes[i] = random();
const encoder = new TextEncoder();
for (let run = 0; run < LARGE_RUNS; run++) {
  for (const [label, args] of [['rows', rowArgs], ['text', textArgs]]) {
    await mark('stringify-' + label);
    let text = JSON.stringify(args);
    await mark('stringify-done');
    await call('bench_parse', encoder.encode(text));
    text = null;
    await mark('args-' + label);
    await call('bench_args', args);
  }
  await mark('args-bytes');
  await call('bench_args', bytes);
}
return { rows, parsedRows, fetchedRows, same: rows === parsedRows && answeredSample === parsedSample,
         argBytes, textBytes: JSON.stringify(textArgs).length };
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

// `text` with every `from` replaced by `to`.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The gaps between consecutive times, in milliseconds.
std::vector<double> Intervals(const std::vector<Clock::time_point>& times) {
  std::vector<double> out;
  for (size_t i = 1; i < times.size(); ++i) out.push_back(Ms(times[i] - times[i - 1]));
  return out;
}

// What the command handler saw, with the time of each event.
struct Timeline {
  std::vector<Clock::time_point>* recording = nullptr;  // where db_first arrivals go, between two marks
  std::vector<Clock::time_point> round_trips;       // just after the page loaded
  std::vector<Clock::time_point> warm_round_trips;  // after 2,000 more
  std::vector<std::pair<std::string, Clock::time_point>> marks;
  std::vector<Clock::time_point> large_calls;  // db_all arrivals
  std::mutex mutex;
  std::vector<Clock::time_point> large_replies;  // db_all reply texts ready (worker threads)
  std::vector<double> parse_rows, parse_text;     // the program's own parse of each argument text
  std::string last_mark;
  // The main loop's turns, every 2 ms while it is free, from the first
  // argument's mark on (main thread only).
  std::vector<Clock::time_point> ticks;
  bool ticking = false;

  // The longest wait between two turns of the main loop within each
  // interval from a mark `from` to the next mark `to`.
  std::vector<double> LongestPauses(const std::string& from, const std::string& to) const {
    std::vector<double> out;
    for (size_t i = 0; i + 1 < marks.size(); ++i) {
      if (marks[i].first != from || marks[i + 1].first != to) continue;
      auto first = std::lower_bound(ticks.begin(), ticks.end(), marks[i].second);
      auto last = std::lower_bound(ticks.begin(), ticks.end(), marks[i + 1].second);
      double longest = 0;
      Clock::time_point previous = first == ticks.begin() ? marks[i].second : *(first - 1);
      for (auto it = first; it != ticks.end() && it <= last; ++it) {
        longest = std::max(longest, Ms(*it - previous));
        previous = *it;
      }
      out.push_back(longest);
    }
    return out;
  }

  // The intervals from each mark `from` to the next mark `to`.
  std::vector<double> Between(const std::string& from, const std::string& to) const {
    std::vector<double> out;
    for (size_t i = 0; i + 1 < marks.size(); ++i) {
      if (marks[i].first == from && marks[i + 1].first == to) out.push_back(Ms(marks[i + 1].second - marks[i].second));
    }
    return out;
  }
  // The times of the mark `label`.
  std::vector<Clock::time_point> At(const std::string& label) const {
    std::vector<Clock::time_point> out;
    for (const auto& [name, time] : marks) {
      if (name == label) out.push_back(time);
    }
    return out;
  }
};

const char* Verdict(bool met) { return met ? "met" : "missed"; }

class BenchPlugin final : public Plugin {
 public:
  explicit BenchPlugin(Timeline* timeline) : timeline_(timeline) {}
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
    script = Replace(script, "ARG_ROWS", std::to_string(kArgRows));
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
    Timeline& t = *timeline_;
    std::vector<double> trips = Intervals(t.round_trips), warm = Intervals(t.warm_round_trips);
    std::vector<Clock::time_point> done = t.At("bridge-done");
    std::lock_guard<std::mutex> lock(t.mutex);
    if (trips.size() + 1 != kRoundTrips || warm.size() != trips.size() || t.large_calls.size() != kLargeRuns ||
        t.large_replies.size() != kLargeRuns || done.size() != kLargeRuns) {
      std::fprintf(stderr, "expected %d timed calls and %d large replies, saw %zu and %zu\n", kRoundTrips,
                   kLargeRuns, trips.size() + 1, t.large_replies.size());
      return 1;
    }
    std::vector<double> total, command, bridge;
    for (int i = 0; i < kLargeRuns; ++i) {
      total.push_back(Ms(done[i] - t.large_calls[i]));
      command.push_back(Ms(t.large_replies[i] - t.large_calls[i]));
      bridge.push_back(Ms(done[i] - t.large_replies[i]));
    }
    std::vector<double> parse = t.Between("parse", "parse-done");
    std::vector<double> fetch = t.Between("fetch", "fetch-done");
    Json result = Json::parse(text);
    if (!result.value("same", false)) {
      std::fprintf(stderr, "the reply's rows differ from the page's own parse of the same text\n");
      return 1;
    }
    double bridge_ms = Median(bridge), parse_ms = Median(parse), ratio = bridge_ms / parse_ms;

    std::printf("db_first \"SELECT 1\" round trips, %zu of each:\n", trips.size());
    std::printf("  just after load: median %.3f ms, p99 %.3f ms\n", Median(trips), Percentile(trips, 0.99));
    double median = Median(warm), p99 = Percentile(warm, 0.99);
    std::printf("  warm: median %.3f ms (goal < 0.3 ms: %s), p99 %.3f ms (goal < 1 ms: %s)\n", median,
                Verdict(median < 0.3), p99, Verdict(p99 < 1.0));
    std::printf("db_all reply of %.1f MB (%d rows; parsed %d, fetched %d), over %d runs:\n", reply_mb_,
                result["rows"].get<int>(), result["parsedRows"].get<int>(), result["fetchedRows"].get<int>(),
                kLargeRuns);
    auto row = [](const char* what, const std::vector<double>& v) {
      std::printf("  %-32s median %7.1f ms, best %7.1f ms\n", what, Median(v), *std::min_element(v.begin(), v.end()));
    };
    row("call to parsed object", total);
    row("  of which the command itself", command);
    row("reply text to parsed object", bridge);
    row("page's JSON.parse, same text", parse);
    row("scheme fetch + parse, same text", fetch);
    std::printf("reply / JSON.parse, medians: %.2f (goal <= 1.5: %s)\n", ratio, Verdict(ratio <= 1.5));

    std::vector<double> floor_rows, floor_text;
    {
      std::vector<double> s_rows = t.Between("stringify-rows", "stringify-done");
      std::vector<double> s_text = t.Between("stringify-text", "stringify-done");
      if (s_rows.size() != t.parse_rows.size() || s_text.size() != t.parse_text.size()) {
        std::fprintf(stderr, "argument floors incomplete\n");
        return 1;
      }
      for (size_t i = 0; i < s_rows.size(); ++i) floor_rows.push_back(s_rows[i] + t.parse_rows[i]);
      for (size_t i = 0; i < s_text.size(); ++i) floor_text.push_back(s_text[i] + t.parse_text[i]);
    }
    std::vector<double> to_rows = t.Between("args-rows", "arrived"), to_text = t.Between("args-text", "arrived"),
                        to_bytes = t.Between("args-bytes", "arrived");
    std::printf("arguments page to program, %.1f MB of JSON (%.1f MB as one text, %.1f MB of bytes), over %d runs:\n",
                result["argBytes"].get<double>() / 1e6, result["textBytes"].get<double>() / 1e6,
                result["argBytes"].get<double>() / 1e6, kLargeRuns);
    row("rows: invoke to command start", to_rows);
    row("  page's stringify + our parse", floor_rows);
    row("  of which our parse", t.parse_rows);
    row("one text: invoke to command", to_text);
    row("  page's stringify + our parse", floor_text);
    row("bytes: invoke to command start", to_bytes);
    std::vector<double> pause_rows = t.LongestPauses("args-rows", "arrived");
    std::vector<double> pause_text = t.LongestPauses("args-text", "arrived");
    std::printf("main loop's longest pause during a call (ticks every 2 ms):\n");
    row("  rows", pause_rows);
    std::printf("  %-32s worst  %7.1f ms\n", "", *std::max_element(pause_rows.begin(), pause_rows.end()));
    row("  one text", pause_text);
    double rows_ratio = Median(to_rows) / Median(floor_rows);
    std::printf("rows / (stringify + parse), medians: %.2f (goal <= 1.5: %s)\n", rows_ratio,
                Verdict(rows_ratio <= 1.5));
    std::printf("one text / rows, medians: %.2f (goal <= 1: %s)\n", Median(to_text) / Median(to_rows),
                Verdict(Median(to_text) <= Median(to_rows)));
    double bytes_share = Median(to_bytes) / Median(floor_rows);
    std::printf("bytes / rows floor, medians: %.2f (goal <= 0.25: %s)\n", bytes_share, Verdict(bytes_share <= 0.25));
    return 0;
  }

 public:
  double reply_mb_ = 0;
  std::string home_;

 private:
  AppHandle* app_ = nullptr;
  Timeline* timeline_;
  bool started_ = false;
};

}  // namespace

int main() {
  // One heap for every thread, as the program's main sets it.
  mallopt(M_ARENA_MAX, 1);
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

  Timeline timeline;
  auto plugin = std::make_unique<BenchPlugin>(&timeline);
  plugin->reply_mb_ = reply.text.size() / 1e6;
  plugin->home_ = home;
  Builder builder;
  builder.AddPlugin(std::move(plugin));
  builder.InvokeHandler([&timeline](Invoke invoke) {
    Clock::time_point now = Clock::now();
    if (invoke.name == "bench_mark") {
      ReadPayload(&invoke.payload);
      const Json* args = std::get_if<Json>(&invoke.payload);
      std::string label = args ? args->value("label", "") : "";
      {
        std::lock_guard<std::mutex> lock(timeline.mutex);
        timeline.marks.emplace_back(label, now);
      }
      if (label == "stringify-rows" && !timeline.ticking) {
        timeline.ticking = true;
        g_timeout_add(2, [](gpointer p) -> gboolean {
          static_cast<Timeline*>(p)->ticks.push_back(Clock::now());
          return G_SOURCE_CONTINUE;
        }, &timeline);
      }
      if (label != "stringify-done") timeline.last_mark = label;
      if (label == "round-trips") timeline.recording = &timeline.round_trips;
      if (label == "warm-round-trips") timeline.recording = &timeline.warm_round_trips;
      if (label.ends_with("-done")) timeline.recording = nullptr;
      invoke.reply->Resolve("null");
      return true;
    }
    if (invoke.name == "bench_args") {
      // As a command does: its task reads the arguments, then it starts.
      auto shared = std::make_shared<Invoke>(std::move(invoke));
      Runtime::Shared().Spawn([shared, &timeline] {
        Status read = ReadPayload(&shared->payload);
        {
          std::lock_guard<std::mutex> lock(timeline.mutex);
          timeline.marks.emplace_back("arrived", Clock::now());
        }
        read.ok() ? shared->reply->Resolve("null") : shared->reply->Reject(read.message());
      });
      return true;
    }
    if (invoke.name == "bench_parse") {
      // The parse a command's task does of an argument text, timed alone.
      ReadPayload(&invoke.payload);
      const auto* text = std::get_if<std::vector<uint8_t>>(&invoke.payload);
      std::string_view view(text ? reinterpret_cast<const char*>(text->data()) : "", text ? text->size() : 0);
      Clock::time_point start = Clock::now();
      Result<Json> parsed = ReadJson(view, /*envelope=*/1);
      double ms = Ms(Clock::now() - start);
      (timeline.last_mark == "stringify-rows" ? timeline.parse_rows : timeline.parse_text).push_back(ms);
      invoke.reply->Resolve(parsed.ok() ? "null" : "false");
      return true;
    }
    if (timeline.recording && invoke.name == "db_first") timeline.recording->push_back(now);
    if (invoke.name == "db_all") {
      timeline.large_calls.push_back(now);
      ReplyPtr original = invoke.reply;
      invoke.reply = std::make_shared<Reply>([original, &timeline](bool ok, std::string text) {
        {
          std::lock_guard<std::mutex> lock(timeline.mutex);
          timeline.large_replies.push_back(Clock::now());
        }
        ok ? original->Resolve(std::move(text)) : original->Reject(std::move(text));
      });
    }
    return dispatch_command(std::move(invoke));
  });
  builder.Setup(setup_app);
  Context context = BuildContextOnStartupThread(
      MemoryAssetSource({{"/index.html", kPage}, {"/floor.json", std::move(reply.text)}}));
  AbortStartup(builder.Run(std::move(context)));
}
