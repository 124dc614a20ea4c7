// Test support: runs a shell command line to its end and keeps what it wrote
// on its standard output.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace vendoria::testing {

struct CommandRun {
  std::string output;
  int status = -1;  // as waitpid reports it; -1 when the command could not start
  int exit_code() const { return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// `text` without its trailing line feeds and spaces.
inline std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

inline CommandRun RunShellCommand(const std::string& command) {
  CommandRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[65536];
  while (size_t n = ::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  run.status = ::pclose(pipe);
  return run;
}

}  // namespace vendoria::testing
