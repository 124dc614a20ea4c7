// Peak memory of http_fetch answering a large body: 64 MiB of text, of
// random bytes as Base64, and of control bytes (each escaped to six
// characters). The server runs in this process; each fetch runs in a child
// of its own, which reports its peak resident set above what it held before
// the call.
//
//   http_memory_bench [MiB]     (default 64)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <string>

#include "shell/common/app_identity.h"
#include "shell/common/desktop_state.h"
#include "shell/common/managed_states.h"
#include "shell/http/http_service.h"
#include "tests/http/local_server.h"
#include "shell/dispatch.h"
#include "tests/support/temp_dir.h"

using namespace vendoria;  // NOLINT

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// The child: one fetch; prints "reply_bytes before_kib peak_kib".
int Fetch(const std::string& url, bool binary, const std::string& data_dir) {
  ManagedStates states;
  auto desktop = MakeDesktopState(data_dir);
  auto client = http::MakeClient({UserAgent(), "", http::MakeDesktopProxyResolver()});
  if (!client.ok()) return 1;
  desktop->http_client = client.value();
  states.Manage(std::move(desktop));
  long before = StatusKiB("VmRSS");
  // The answer is measured where the page's bridge would receive it.
  std::promise<std::pair<size_t, long>> answered;
  Invoke call;
  call.name = "http_fetch";
  call.payload = Json{{"request", {{"method", "GET"}, {"url", url}, {"binary", binary}, {"timeoutMs", 120000}}}};
  call.states = &states;
  call.reply = std::make_shared<Reply>([&](bool ok, std::string text) {
    if (!ok) std::fprintf(stderr, "http_fetch failed: %s\n", text.c_str());
    answered.set_value({ok ? text.size() : 0, StatusKiB("VmHWM")});
  });
  HandleCall(std::move(call));
  auto [reply, peak] = answered.get_future().get();
  if (reply == 0) return 1;
  std::printf("%zu %ld %ld\n", reply, before, peak);
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--fetch") return Fetch(argv[2], std::string(argv[3]) == "1", argv[4]);
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const size_t size = mib << 20;

  struct Kind {
    const char* name;
    bool binary;
    std::string body;
  };
  std::vector<Kind> kinds;
  {
    std::string text(size, 'a');
    const char kSentence[] = "Caf\xC3\xA9 cr\xC3\xA8me, 3.50 EUR; ticket n\xC2\xB0 42.\n";
    for (size_t i = 0; i + sizeof(kSentence) - 1 <= size; i += sizeof(kSentence) - 1) {
      text.replace(i, sizeof(kSentence) - 1, kSentence);
    }
    kinds.push_back({"text", false, std::move(text)});
    std::string bytes(size, '\0');
    std::mt19937_64 rng(42);
    for (char& c : bytes) c = static_cast<char>(rng());
    kinds.push_back({"base64", true, std::move(bytes)});
    kinds.push_back({"control", false, std::string(size, '\x01')});
  }

  testing::TempDir dir;
  std::printf("%-8s %9s %11s %11s %9s  %s\n", "body", "body MiB", "reply MiB", "peak MiB", "bodies", "(peak - reply) / body");
  for (const Kind& k : kinds) {
    testing::LocalServer server([&](const testing::ReceivedRequest&) {
      return testing::Respond(200, k.body, {"Content-Type: text/plain; charset=utf-8"});
    });
    const std::string url = server.Url("/body");
    std::string cmd = "'" + std::string(argv[0]) + "' --fetch '" + url + "' " + (k.binary ? "1" : "0") + " '" +
                      dir.path() + "'";
    FILE* child = popen(cmd.c_str(), "r");
    size_t reply = 0;
    long before = 0, peak = 0;
    if (!child || std::fscanf(child, "%zu %ld %ld", &reply, &before, &peak) != 3) {
      std::fprintf(stderr, "the fetch of %s failed\n", k.name);
      return 1;
    }
    pclose(child);
    const double body_mib = k.body.size() / 1048576.0, reply_mib = reply / 1048576.0;
    const double peak_mib = (peak - before) / 1024.0;
    std::printf("%-8s %9.1f %11.1f %11.1f %9.2f  (target <= 3)\n", k.name, body_mib, reply_mib, peak_mib,
                (peak_mib - reply_mib) / body_mib);
  }
  return 0;
}
