// vault_crash_writer DATA_DIR KEY_DIR MACHINE_ID_FILE FIRST [PREFIX COUNT]
//
// Runs secret_set of "n" to CrashPayload(n) for n = FIRST, FIRST + 1, ...,
// and after each answered write prints n on a line of its own. It runs until
// it is killed, its parent ends, or a bound of writes is reached.
//
// With PREFIX and COUNT it makes COUNT writes, each of its own key: PREFIX
// followed by n, set to SmallPayload(n), then ends with status 0.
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
  if (argc != 5 && argc != 7) {
    std::fprintf(stderr, "usage: vault_crash_writer DATA_DIR KEY_DIR MACHINE_ID_FILE FIRST [PREFIX COUNT]\n");
    return 2;
  }
  const bool own_keys = argc == 7;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  auto desktop = vendoria::MakeDesktopState(argv[1]);
  auto env = vendoria::vault::NewPosixVaultEnv({argv[2], {argv[3]}});
  const long first = std::strtol(argv[4], nullptr, 10);
  const long count = own_keys ? std::strtol(argv[6], nullptr, 10) : 100000;
  for (long n = first; n < first + count; ++n) {
    using namespace vendoria::vault::testing;
    auto r = own_keys ? vendoria::vault::SecretSet(*env, *desktop, argv[5] + std::to_string(n), SmallPayload(n))
                      : vendoria::vault::SecretSet(*env, *desktop, kCrashKey, CrashPayload(n));
    if (!r.ok()) {
      std::fprintf(stderr, "write %ld failed: %s\n", n, r.error().c_str());
      return 1;
    }
    std::string line = std::to_string(n) + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  }
  return 0;
}
