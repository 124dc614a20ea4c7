// db_all of a whole table of mixed columns through the command, against the
// same query in `sqlite3 -json` and, when Node.js is present, better-sqlite3's
// .all() followed by JSON.stringify (installed by npm into a temporary folder).
//
//   db_bench [--rows N] [--runs R]
// DB_BENCH_SKIP_NODE=1 leaves better-sqlite3 out (its install builds from
// source and takes a minute or two).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "bench/db/timing.h"
#include "shell/common/desktop_state.h"
#include "shell/common/managed_states.h"
#include "shell/db/connection.h"
#include "shell/db/statement_commands.h"
#include "tests/support/call_sync.h"
#include "tests/support/temp_dir.h"

namespace {

using vendoria::Json;
using vendoria::bench::Clock;
using vendoria::bench::Median;
using vendoria::bench::MillisSince;

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool HaveProgram(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

const char kQuery[] = "SELECT * FROM items WHERE id > ?";
const char kCliQuery[] = "SELECT * FROM items WHERE id > 0";

const char kNodeScript[] = R"js(
const Database = require('better-sqlite3');
const [file, runs] = process.argv.slice(2);
const db = new Database(file);
for (let i = 0; i < Number(runs); i++) {
  const start = process.hrtime.bigint();
  const text = JSON.stringify(db.prepare('SELECT * FROM items WHERE id > ?').all(0));
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  console.log(ms.toFixed(3) + ' ' + text.length);
}
)js";

// Builds the table in `dir`, times every contender and prints the figures.
// Returns the exit status.
int RunBench(const std::filesystem::path& dir, long rows, int runs) {
  vendoria::ManagedStates states;
  states.Manage(vendoria::MakeDesktopState(dir / "data"));
  auto call = [&](const char* command, Json args) {
    auto answer = vendoria::testing::CallSync(command, std::move(args), &states);
    if (!answer.ok) {
      std::fprintf(stderr, "%s failed: %s\n", command, answer.text.c_str());
      std::exit(1);
    }
    return answer.text;
  };

  call("db_open", {{"name", "bench.db"}});
  call("db_exec",
       {{"name", "bench.db"},
        {"sql",
         "CREATE TABLE items(id INTEGER PRIMARY KEY, qty INTEGER, price REAL, label TEXT, note TEXT, "
         "data BLOB, extra TEXT);"
         "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
             std::to_string(rows) +
             ") INSERT INTO items SELECT x, x * 37 % 1000 - 500, x * 0.37 + 0.01, 'item-' || x, "
             "'Caf\u00e9 \u00ab n\u00b0 ' || x || ' \u00bb \u2014 12,50 \u20ac', "
             "CAST(printf('%08x%04x', x * 2654435761 % 4294967296, x % 65536) AS BLOB), NULL FROM c;"}});
  std::string db_file = (dir / "data" / "databases" / "bench.db").string();

  // The command: dispatch, compile, bind, step, convert, reply text; the
  // clock stops when the reply reaches the caller.
  std::vector<double> ours;
  size_t reply_size = 0;
  for (int i = 0; i < runs; ++i) {
    std::promise<std::string> answered;
    vendoria::Invoke invoke;
    invoke.name = "db_all";
    invoke.payload = Json{{"name", "bench.db"}, {"sql", kQuery}, {"params", Json::array({0})}};
    invoke.states = &states;
    invoke.reply = std::make_shared<vendoria::Reply>(
        [&answered](bool ok, std::string text) { answered.set_value(ok ? std::move(text) : std::string()); });
    auto start = Clock::now();
    vendoria::HandleCall(std::move(invoke));
    std::string reply = answered.get_future().get();
    ours.push_back(MillisSince(start));
    reply_size = reply.size();
    if (reply.empty()) return 1;
  }

  // The statement work alone (compile, bind, step, convert) into a reply
  // buffer that is reused, so that no fresh memory is touched: what the
  // command costs apart from moving a large reply about.
  std::vector<double> warm;
  {
    auto connection = vendoria::db::OpenConnection(db_file);
    if (!connection.ok()) return 1;
    std::string buffer;
    Json params = Json::array({0});
    for (int i = 0; i < runs + 1; ++i) {
      buffer.clear();
      auto start = Clock::now();
      if (!vendoria::db::QueryRows(connection.value().get(), kQuery, params, vendoria::db::kNoRowLimit, &buffer).ok()) {
        return 1;
      }
      if (i > 0) warm.push_back(MillisSince(start));
    }
  }

  // sqlite3 -json: the whole process, its output thrown away.
  std::vector<double> cli;
  if (HaveProgram("sqlite3")) {
    std::string command = "sqlite3 -json " + Quote(db_file) + " " + Quote(kCliQuery) + " > /dev/null";
    for (int i = 0; i < runs; ++i) {
      auto start = Clock::now();
      if (std::system(command.c_str()) != 0) break;
      cli.push_back(MillisSince(start));
    }
  }

  // better-sqlite3: timed inside Node, .all() then JSON.stringify.
  std::vector<double> node;
  if (std::getenv("DB_BENCH_SKIP_NODE") == nullptr && HaveProgram("node") && HaveProgram("npm")) {
    std::filesystem::path js = dir / "node";
    std::filesystem::create_directories(js);
    std::ofstream(js / "package.json") << R"({"name":"db-bench","private":true,"allowScripts":{"better-sqlite3":true}})";
    std::ofstream(js / "bench.js") << kNodeScript;
    std::fprintf(stderr, "installing better-sqlite3@12 with npm (may build from source)...\n");
    std::string install = "cd " + Quote(js.string()) +
                          " && npm install --no-save --no-audit --no-fund better-sqlite3@12 > npm.log 2>&1";
    if (std::system(install.c_str()) == 0) {
      std::string run = "cd " + Quote(js.string()) + " && node bench.js " + Quote(db_file) + " " +
                        std::to_string(runs);
      if (FILE* p = popen(run.c_str(), "r")) {
        double ms;
        size_t size;
        while (std::fscanf(p, "%lf %zu", &ms, &size) == 2) node.push_back(ms);
        pclose(p);
      }
    } else {
      std::fprintf(stderr, "npm install failed; see %s\n", (js / "npm.log").c_str());
    }
  }

  double m_ours = Median(ours), m_cli = Median(cli), m_node = Median(node);
  std::printf("db_all of %ld rows (integer, real, text, non-ASCII text, blob, null), median of %d runs\n", rows, runs);
  std::printf("  db_all command              %9.1f ms  (reply %zu bytes)\n", m_ours, reply_size);
  std::printf("  statement work, warm buffer %9.1f ms\n", Median(warm));
  if (!cli.empty()) {
    std::printf("  sqlite3 -json               %9.1f ms  ratio %.2fx  (target >= 1.00x: %s)\n", m_cli, m_cli / m_ours,
                m_cli >= m_ours ? "met" : "missed");
  } else {
    std::printf("  sqlite3 -json               not run (no sqlite3)\n");
  }
  if (!node.empty()) {
    std::printf("  better-sqlite3 + stringify  %9.1f ms  ratio %.2fx  (target >= 2.00x: %s)\n", m_node,
                m_node / m_ours, m_node >= 2 * m_ours ? "met" : "missed");
  } else {
    std::printf("  better-sqlite3 + stringify  not run (no Node.js, or npm install failed)\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 100000;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--rows") rows = std::atol(argv[i + 1]);
    if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  int status = 1;
  {
    vendoria::testing::TempDir dir("vendoria-db-bench");
    if (!dir.path().empty()) status = RunBench(dir.path(), rows, runs);
  }
  std::fflush(stdout);
  std::_Exit(status);  // the shared runtime's workers are not joined
}
