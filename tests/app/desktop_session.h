// Test support for the real window: child processes with pipes, a private X
// server with a window manager, a throw-away home, and the test harness
// driven line by line.
#pragma once

#include <chrono>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace vendoria::app::testing {

using Json = nlohmann::json;
using std::chrono::milliseconds;

// A child process; killed and reaped by the destructor if still running.
class Child {
 public:
  // Starts argv[0] (searched in PATH) with the environment of this process
  // plus `env`. Standard input and output are pipes; standard error is kept
  // in memory when `capture_stderr`, else inherited.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        bool capture_stderr = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  bool WriteLine(const std::string& line);
  // One line of standard output without its line feed; nullopt on time-out
  // or end of output.
  std::optional<std::string> ReadLine(milliseconds timeout);
  // The wait status (as waitpid gives it), nullopt on time-out.
  std::optional<int> Wait(milliseconds timeout);
  // Standard error so far (when captured); call after Wait.
  std::string StandardError();
  // Ends the process at once with SIGKILL and reaps it.
  void Kill();
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
  std::optional<int> status_;
};

// Runs a tool to its end and returns its standard output (empty on failure).
std::string RunTool(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);

using vendoria::testing::TempDir;

// A private X server (1920 × 1080) with the openbox window manager.
class XSession {
 public:
  XSession();
  ~XSession();
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  // DISPLAY and a home of its own for every tool and program started.
  std::map<std::string, std::string> Env(const TempDir& home) const;
  std::string Tool(const std::vector<std::string>& argv) const;
  // The id of the visible window titled exactly `title`, waiting for it.
  std::optional<std::string> FindWindow(const std::string& title, milliseconds timeout) const;
  // Saves the whole screen as a PNG; returns how many pixels below the first
  // `skip_top_rows` rows are dark (every channel below 0x80), or -1 when it
  // cannot.
  long Screenshot(const std::string& png_path, int skip_top_rows = 0) const;
  // The text of the page in `window` as a user copies it: a click in the
  // page, select all, copy, then the clipboard's text; empty when there is
  // none yet.
  std::string CopyPageText(const std::string& window) const;

 private:
  int server_pid_ = -1;
  std::unique_ptr<Child> wm_;
  std::string display_;
  TempDir wm_home_;
};

// The application harness: the real framework, setup hook and dispatch over
// the test pages, driven by script lines.
class Harness {
 public:
  // `program` replaces the harness built beside the program (a copy of it in
  // another tree, say).
  Harness(const XSession& x, const TempDir& home, std::map<std::string, std::string> extra_env = {},
          std::string program = {});
  // Runs the body of an async function in the window "main" (line breaks
  // read as spaces); the answer line.
  Json Eval(const std::string& body, milliseconds timeout = milliseconds(30000));
  // The page's value, failing the test when the script failed.
  Json Value(const std::string& body);
  // Waits until the page has loaded (document complete, bridge present).
  bool WaitReady(milliseconds timeout = milliseconds(60000));
  Child& child() { return child_; }

 private:
  Child child_;
  int last_id_ = 0;
};

// A plain HTTP server on 127.0.0.1 that answers every request with one
// HTML page: a page that is not the program's own.
class LoopbackPage {
 public:
  explicit LoopbackPage(std::string html);
  ~LoopbackPage();
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void Serve();
  std::string html_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Where tests keep their artefacts (screenshots).
std::string ArtefactDir();

}  // namespace vendoria::app::testing
