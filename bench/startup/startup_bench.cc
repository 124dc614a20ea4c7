// How long a later start spends handing over once the first copy listens
// (connect, message, answer), and how long the default window icon takes to
// load. Run: build-dir/bench/startup/startup_bench
#include <benchmark/benchmark.h>

#include <string>

#include "shell/app/single_instance.h"
#include "shell/app/window_icon.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace vendoria::app;

void BM_HandOverRoundTrip(benchmark::State& state) {
  const vendoria::testing::TempDir folder("vendoria-bench");
  const SingleInstanceNames names = MakeSingleInstanceNames("com.bramwick.vendoria");
  SingleInstance first(folder.path(), names);
  if (!first.Listen([](HandOver) {}).ok()) state.SkipWithError("cannot listen");
  SingleInstance second(folder.path(), names);
  const std::string text = HandOverText("/home/user", {"/usr/bin/vendoria", "ticket.pdf"});
  for (auto _ : state) {
    SendResult r = second.Send(kHandOverCode, text);
    if (r.answer != 1) state.SkipWithError("no answer");
  }
}
BENCHMARK(BM_HandOverRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_LoadDefaultWindowIcon(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(LoadDefaultWindowIcon());
}
BENCHMARK(BM_LoadDefaultWindowIcon)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
