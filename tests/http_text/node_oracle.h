// Test support: runs a short Node.js script over a list of inputs and reads
// back one JSON value per input. Node implements the URL and Encoding
// Standards, so it serves as an oracle where it is installed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "shell/common/json_text.h"

namespace vendoria::testing {

inline bool NodeAvailable() { return std::system("node --version >/dev/null 2>&1") == 0; }

// `script` reads the JSON array in the file named by process.argv[2] and
// prints one JSON line per element. Returns the parsed lines, or nullopt
// when node fails or prints another number of lines.
inline std::optional<std::vector<Json>> RunNode(const std::string& script, const Json& inputs) {
  char dir_template[] = "/tmp/vendoria-node-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return std::nullopt;
  const std::filesystem::path dir(dir_template);
  const auto input_path = dir / "inputs.json";
  const auto script_path = dir / "oracle.js";
  std::ofstream(input_path) << inputs.dump();
  std::ofstream(script_path) << script;
  const std::string command = "node " + script_path.string() + " " + input_path.string();
  std::optional<std::vector<Json>> result;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::string out;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
    if (pclose(pipe) == 0) {
      std::vector<Json> lines;
      size_t start = 0;
      while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        lines.push_back(Json::parse(out.substr(start, end - start)));
        start = end + 1;
      }
      if (lines.size() == inputs.size()) result = std::move(lines);
    }
  }
  std::filesystem::remove_all(dir);
  return result;
}

}  // namespace vendoria::testing
