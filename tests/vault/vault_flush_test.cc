// The order of the vault's file calls as the kernel sees them, traced with
// strace on the command harness: a power cut at any moment after a change
// was answered must leave the new vault on the disk, so the new file is
// flushed before it is renamed over the vault and its folder after.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/other_account.h"
#include "tests/support/shell_command.h"
#include "tests/vault/vault_test_support.h"

namespace vendoria::vault {
namespace {

namespace fs = std::filesystem;

// The lines strace wrote to `log`.
std::vector<std::string> LinesOf(const fs::path& log) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool IsFlushOf(const std::string& line, const fs::path& path) {
  // strace -y writes each descriptor with its path: fsync(5</a/b>).
  return (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos) &&
         line.find("<" + path.string() + ">)") != std::string::npos;
}

TEST(VaultFlush, NewFileFlushedBeforeTheRenameAndItsFolderAfter) {
  const char* harness = std::getenv("VENDORIA_INVOKE");
  ASSERT_NE(harness, nullptr);
  ASSERT_EQ(vendoria::testing::RunShellCommand("command -v strace >/dev/null").exit_code(), 0) << "strace is not installed";
  testing::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());  // strace shows descriptors by their real paths
  const fs::path data = root / "data";
  const fs::path log = root / "trace.log";
  // A first write, which makes the folder, and one that replaces the vault.
  testing::WriteBytes(root / "in.jsonl",
                      "{\"cmd\":\"secret_set\",\"args\":{\"key\":\"a\",\"value\":\"1\"}}\n"
                      "{\"cmd\":\"secret_set\",\"args\":{\"key\":\"b\",\"value\":\"2\"}}\n");
  using vendoria::testing::ShellQuote;
  const std::string command =
      "XDG_CONFIG_HOME=" + ShellQuote((root / "config").string()) + " strace -f -y -qq -e signal=none" +
      " -e trace=openat,fsync,fdatasync,rename,renameat,renameat2 -o " + ShellQuote(log.string()) + " " +
      ShellQuote(harness) + " --data-dir " + ShellQuote(data.string()) + " < " +
      ShellQuote((root / "in.jsonl").string());
  vendoria::testing::CommandRun run = vendoria::testing::RunShellCommand(command);
  ASSERT_EQ(run.exit_code(), 0);
  ASSERT_EQ(run.output, "{\"ok\":null}\n{\"ok\":null}\n");

  const std::vector<std::string> lines = LinesOf(log);
  const std::string target = "\"" + (data / "secrets.bin").string() + "\")";
  std::vector<size_t> renames;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("rename") != std::string::npos && lines[i].find(target) != std::string::npos) renames.push_back(i);
  }
  ASSERT_EQ(renames.size(), 2u) << "renames onto the vault";
  for (size_t n = 0; n < renames.size(); ++n) {
    SCOPED_TRACE("write " + std::to_string(n + 1));
    const std::string& rename = lines[renames[n]];
    // rename("/…/secrets.tmp.XXXX", "/…/secrets.bin") = 0, or renameat's form.
    const size_t from_start = rename.find("\"") + 1;
    const fs::path from = rename.substr(from_start, rename.find("\"", from_start) - from_start);
    EXPECT_EQ(from.parent_path(), data);
    EXPECT_TRUE(from.filename().string().starts_with("secrets.tmp.")) << rename;
    EXPECT_NE(rename.find(" = 0"), std::string::npos) << rename;
    const size_t previous = n == 0 ? 0 : renames[n - 1];
    const size_t next = n + 1 < renames.size() ? renames[n + 1] : lines.size();
    bool file_flushed = false, folder_flushed = false;
    for (size_t i = previous; i < renames[n]; ++i) file_flushed |= IsFlushOf(lines[i], from);
    for (size_t i = renames[n] + 1; i < next; ++i) folder_flushed |= IsFlushOf(lines[i], data);
    EXPECT_TRUE(file_flushed) << "the new file is not flushed before the rename";
    EXPECT_TRUE(folder_flushed) << "the folder is not flushed after the rename";
  }
}

}  // namespace
}  // namespace vendoria::vault
