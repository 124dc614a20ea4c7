// vendoria-invoke answering db_all of a whole table, many times over: the
// round trip from the input line to the last byte of the answer line, the
// same command timed inside one process as the reference, and the harness's
// peak memory after the first call and after the last. Then the input side:
// a call whose argument is a text of 40 MiB, through the harness and, as the
// reference, read and run inside one process.
//
//   invoke_bench [--rows N] [--calls C]
// VENDORIA_INVOKE=PATH times another build of the harness.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/db/timing.h"
#include "shell/common/desktop_state.h"
#include "shell/common/json_text.h"
#include "shell/common/managed_states.h"
#include "tests/support/call_sync.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

using vendoria::Json;
using vendoria::bench::Clock;
using vendoria::bench::Median;
using vendoria::bench::MillisSince;

// The harness as a child process with a pipe each way.
class Harness {
 public:
  explicit Harness(const std::string& data_dir) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const char* other = std::getenv("VENDORIA_INVOKE");
    std::string program = other ? other : VENDORIA_INVOKE;
    char* argv[] = {program.data(), const_cast<char*>("--data-dir"), const_cast<char*>(data_dir.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Harness() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  bool ok() const { return pid_ > 0; }

  // Sends one line and returns the answer line's length (0 when it failed).
  size_t Call(const std::string& line) {
    std::string with_end = line + "\n";
    if (write(to_, with_end.data(), with_end.size()) != static_cast<ssize_t>(with_end.size())) return 0;
    size_t length = 0;
    for (;;) {
      ssize_t n = read(from_, buffer_.data(), buffer_.size());
      if (n <= 0) return 0;
      length += static_cast<size_t>(n);
      if (buffer_[static_cast<size_t>(n) - 1] == '\n') return length;
    }
  }

  // The peak resident memory of the harness so far, in MiB.
  double PeakMiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::vector<char> buffer_ = std::vector<char>(1 << 20);
};

}  // namespace

int main(int argc, char** argv) {
  long rows = 100000;
  int calls = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::atoi(argv[i + 1]);
  }
  vendoria::testing::TempDir dir("vendoria-invoke-bench");
  const std::string data_dir = dir.path() + "/data";
  const Json open = {{"cmd", "db_open"}, {"args", {{"name", "bench.db"}}}};
  const Json fill = {
      {"cmd", "db_exec"},
      {"args",
       {{"name", "bench.db"},
        {"sql", "CREATE TABLE items(id INTEGER PRIMARY KEY, qty INTEGER, price REAL, label TEXT, note TEXT);"
                "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                    std::to_string(rows) +
                    ") INSERT INTO items SELECT x, x * 37 % 1000 - 500, x * 0.37 + 0.01, 'item-' || x, "
                    "'Caf\u00e9 \u00ab n\u00b0 ' || x || ' \u00bb \u2014 12,50 \u20ac' FROM c;"}}}};
  const Json args = {{"name", "bench.db"}, {"sql", "SELECT * FROM items WHERE id > ?"}, {"params", {0}}};
  const std::string query = Json{{"cmd", "db_all"}, {"args", args}}.dump();

  Harness harness(data_dir);
  if (!harness.ok() || harness.Call(open.dump()) == 0 || harness.Call(fill.dump()) == 0) {
    std::fprintf(stderr, "invoke_bench: the harness did not answer\n");
    return 1;
  }
  std::vector<double> trips;
  size_t reply = 0;
  double first_peak = 0;
  for (int i = 0; i < calls; ++i) {
    auto start = Clock::now();
    reply = harness.Call(query);
    trips.push_back(MillisSince(start));
    if (i == 0) first_peak = harness.PeakMiB();
  }
  double last_peak = harness.PeakMiB();

  // The same command inside this process, without the harness around it.
  vendoria::ManagedStates states;
  states.Manage(vendoria::MakeDesktopState(data_dir));
  vendoria::testing::CallSync("db_open", Json{{"name", "bench.db"}}, &states);
  std::vector<double> inside;
  for (int i = 0; i < std::min(calls, 10); ++i) {
    auto start = Clock::now();
    vendoria::testing::CallSync("db_all", args, &states);
    inside.push_back(MillisSince(start));
  }

  // The input side: one long text argument, which the command only measures.
  const Json long_args = {{"name", "bench.db"},
                          {"sql", "SELECT length(?) AS n"},
                          {"params", {std::string(40 << 20, 'x')}}};
  const std::string long_line = Json{{"cmd", "db_first"}, {"args", long_args}}.dump();
  std::vector<double> long_trips, long_inside;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    if (harness.Call(long_line) == 0) {
      std::fprintf(stderr, "invoke_bench: the harness did not answer the long line\n");
      return 1;
    }
    long_trips.push_back(MillisSince(start));
    start = Clock::now();
    vendoria::Result<Json> read = vendoria::ReadJson(long_line, /*envelope=*/2);
    vendoria::testing::CallSync("db_first", read.value()["args"], &states);
    long_inside.push_back(MillisSince(start));
  }

  const double reply_mib = static_cast<double>(reply) / (1 << 20);
  const double growth = last_peak - first_peak;
  std::printf("db_all of %ld rows, answer line %.1f MiB, %d calls\n", rows, reply_mib, calls);
  std::printf("  round trip through vendoria-invoke: median %.1f ms\n", Median(trips));
  std::printf("  the command inside one process:     median %.1f ms (reference)\n", Median(inside));
  std::printf("  harness peak memory: %.1f MiB after the first call, %.1f MiB after the last\n", first_peak,
              last_peak);
  std::printf("  memory flat over the calls (growth under one answer): %s\n",
              growth < reply_mib ? "met" : "missed");
  std::printf("a db_first call with a 40 MiB text argument, input line %.1f MiB, 5 calls\n",
              static_cast<double>(long_line.size()) / (1 << 20));
  std::printf("  round trip through vendoria-invoke: median %.1f ms\n", Median(long_trips));
  std::printf("  read and run inside one process:    median %.1f ms (reference)\n", Median(long_inside));
  return 0;
}
