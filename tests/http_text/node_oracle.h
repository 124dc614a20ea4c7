// Test support: runs a short Node.js script over a list of inputs and reads
// back one JSON value per input. Node implements the URL and Encoding
// Standards, so it serves as an oracle where it is installed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shell/common/json_text.h"
#include "tests/support/temp_dir.h"

namespace vendoria::testing {

inline bool NodeAvailable() { return std::system("node --version >/dev/null 2>&1") == 0; }

// `script` reads the JSON array in the file named by process.argv[2] and
// prints one JSON line per element. Returns the parsed lines, or nullopt
// when node fails or prints another number of lines.
inline std::optional<std::vector<Json>> RunNode(const std::string& script, const Json& inputs) {
  const TempDir dir("vendoria-node");
  if (dir.path().empty()) return std::nullopt;
  const std::string input_path = dir.path() + "/inputs.json";
  const std::string script_path = dir.path() + "/oracle.js";
  std::ofstream(input_path) << inputs.dump();
  std::ofstream(script_path) << script;
  const std::string command = "node " + script_path + " " + input_path;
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
  return result;
}

}  // namespace vendoria::testing
