// vault_crash_writer DATA_DIR KEY_DIR MACHINE_ID_FILE FIRST
//
// Runs secret_set of "n" to CrashPayload(n) for n = FIRST, FIRST + 1, ...,
// and after each answered write prints n on a line of its own. It runs until
// it is killed, its parent ends, or a bound of writes is reached.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/common/desktop_state.h"
#include "shell/vault/vault_service.h"
#include "tests/vault/crash_payload.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: vault_crash_writer DATA_DIR KEY_DIR MACHINE_ID_FILE FIRST\n");
    return 2;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  auto desktop = vendoria::MakeDesktopState(argv[1]);
  auto env = vendoria::vault::NewPosixVaultEnv({argv[2], {argv[3]}});
  const long first = std::strtol(argv[4], nullptr, 10);
  for (long n = first; n < first + 100000; ++n) {
    auto r = vendoria::vault::SecretSet(*env, *desktop, vendoria::vault::testing::kCrashKey,
                                        vendoria::vault::testing::CrashPayload(n));
    if (!r.ok()) {
      std::fprintf(stderr, "write %ld failed: %s\n", n, r.error().c_str());
      return 1;
    }
    std::string line = std::to_string(n) + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  }
  return 0;
}
