/*
 * Sets up the pieces for driving the app under a private X display. XSession starts Xvfb and
 * learns its display number through an inherited pipe. It then starts a window manager, waits
 * until that answers, and runs command-line tools with an environment naming that display and a
 * temporary home. Child spawns a process with piped standard streams and reads its output line by
 * line without blocking; RunTool, Harness and the window manager all rest on it. Harness sends one
 * numbered script per line and matches answers by id, while LoopbackPage serves one fixed HTML
 * page on a loopback port from its own thread.
 */
#include "tests/app/desktop_session.h"

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

extern char** environ;

namespace vendoria::app::testing {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  // Clamped at zero so that poll treats a passed deadline as an immediate check; a negative
  // timeout would mean waiting forever.
  return left < 0 ? 0 : static_cast<int>(left);
}

// Copies the current environment into a map sorted by key and lets `extra` override it; entries
// without '=' are dropped. An empty value, as for XAUTHORITY, is kept as "KEY=".
std::vector<std::string> MergedEnv(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) all[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

// The pointers point into `strings`, which must outlive them unchanged; the trailing null ends the
// list as exec expects.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Reads what is there now (non-blocking) into `buffer`; false at end.
bool Drain(int fd, std::string* buffer) {
  char chunk[65536];
  while (true) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buffer->append(chunk, static_cast<size_t>(n));
      continue;
    }
    // Returns true when the descriptor is only empty for now (EAGAIN, or an interrupted read). It
    // returns false at end of file or on another error, which callers take as the stream having
    // ended.
    return n < 0 && (errno == EAGAIN || errno == EINTR);
  }
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             bool capture_stderr) {
  int in[2], out[2], err[2] = {-1, -1};
  // Close-on-exec keeps these pipe ends out of the child; dup2 onto 0, 1 and 2 makes copies
  // without that flag, so the child keeps only those.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
  if (capture_stderr && pipe2(err, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (capture_stderr) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = MergedEnv(env);
  std::vector<char*> arg_ptrs = Pointers(args);
  std::vector<char*> env_ptrs = Pointers(envs);
  pid_t pid;
  if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, arg_ptrs.data(), env_ptrs.data()) == 0) {
    pid_ = pid;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends, so it sees end of file once the child closes its output.
  close(in[0]);
  close(out[1]);
  if (capture_stderr) close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // Non-blocking, so that Drain empties what is buffered and stops instead of waiting.
  fcntl(out_, F_SETFL, O_NONBLOCK);
  if (err_ >= 0) fcntl(err_, F_SETFL, O_NONBLOCK);
  // Process-wide: writing to a child that has exited then fails in WriteLine instead of killing
  // the test process.
  signal(SIGPIPE, SIG_IGN);
}

Child::~Child() {
  // A child already reaped by Wait or Kill is left alone; otherwise it is killed and reaped so
  // that no zombie remains.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

bool Child::WriteLine(const std::string& line) {
  std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(in_, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> Child::ReadLine(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    size_t nl = out_buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = out_buffer_.substr(0, nl);
      out_buffer_.erase(0, nl + 1);
      return line;
    }
    pollfd p{out_, POLLIN, 0};
    int r = poll(&p, 1, RemainingMs(deadline));
    if (r <= 0) return std::nullopt;
    // Complete lines already buffered are returned before any further read. At end of output, a
    // trailing part without a line feed stays in the buffer and the call gives nullopt.
    if (!Drain(out_, &out_buffer_) && out_buffer_.find('\n') == std::string::npos) return std::nullopt;
  }
}

std::optional<int> Child::Wait(milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  auto deadline = Clock::now() + timeout;
  while (true) {
    // Draining standard error on every round keeps a child that writes a lot there from blocking
    // on a full pipe and never exiting.
    if (err_ >= 0) Drain(err_, &err_buffer_);
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
      if (err_ >= 0) Drain(err_, &err_buffer_);
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    // waitpid with WNOHANG never waits, so the deadline is kept by polling every 20 ms.
    std::this_thread::sleep_for(milliseconds(20));
  }
}

void Child::Kill() {
  if (pid_ <= 0 || status_) return;
  kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
  status_ = status;
}

std::string Child::StandardError() {
  if (err_ >= 0) Drain(err_, &err_buffer_);
  return err_buffer_;
}

// Returns standard output as complete lines joined by line feeds. It is empty unless the tool
// exits with 0 within 10 s, and reading stops after 10 s without a line.
std::string RunTool(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  Child child(argv, env, /*capture_stderr=*/true);
  std::string out;
  while (auto line = child.ReadLine(milliseconds(10000))) out += *line + "\n";
  auto status = child.Wait(milliseconds(10000));
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return "";
  return out;
}

XSession::XSession() {
  int fds[2];
  if (pipe(fds) != 0) return;
  // The server writes its display number on the inherited descriptor 3.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24",
                                   "-nolisten", "tcp", "-noreset"};
  std::vector<std::string> envs = MergedEnv({});
  auto arg_ptrs = Pointers(args);
  auto env_ptrs = Pointers(envs);
  pid_t pid;
  bool spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, arg_ptrs.data(), env_ptrs.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy closed, a server that dies before writing ends the read below instead
  // of leaving it to the deadline.
  close(fds[1]);
  if (!spawned) {
    close(fds[0]);
    return;
  }
  server_pid_ = pid;
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  auto deadline = Clock::now() + milliseconds(10000);
  while (number.find('\n') == std::string::npos && poll(&p, 1, RemainingMs(deadline)) > 0) {
    char c[16];
    ssize_t n = read(fds[0], c, sizeof c);
    if (n <= 0) break;
    number.append(c, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Without a whole line the constructor returns before display_ is set.
  if (number.find('\n') == std::string::npos) return;
  display_ = ":" + number.substr(0, number.find('\n'));

  wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox"}, Env(wm_home_));
  // Ready once the manager answers as such.
  for (int i = 0; i < 200; ++i) {
    if (!Tool({"wmctrl", "-m"}).empty()) return;
    std::this_thread::sleep_for(milliseconds(25));
  }
  display_.clear();
}

XSession::~XSession() {
  // The window manager is stopped before the server it draws on.
  wm_.reset();
  if (server_pid_ > 0) {
    kill(server_pid_, SIGTERM);
    int status;
    waitpid(server_pid_, &status, 0);
  }
}

// Puts a GTK program's home and XDG directories under `home`; the empty XAUTHORITY overrides any
// inherited value.
std::map<std::string, std::string> XSession::Env(const TempDir& home) const {
  return {{"DISPLAY", display_},
          {"HOME", home.path()},
          {"XDG_DATA_HOME", home.path() + "/data"},
          {"XDG_CACHE_HOME", home.path() + "/cache"},
          {"XDG_CONFIG_HOME", home.path() + "/config"},
          {"XDG_RUNTIME_DIR", home.path()},
          {"XAUTHORITY", ""},
          {"GDK_BACKEND", "x11"},
          {"NO_AT_BRIDGE", "1"}};
}

std::string XSession::Tool(const std::vector<std::string>& argv) const {
  return RunTool(argv, Env(wm_home_));
}

std::optional<std::string> XSession::FindWindow(const std::string& title, milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  // The search runs at least once, even with a zero timeout.
  do {
    // The pattern is anchored, so only a whole-title match counts; of several windows, the first
    // one listed is returned.
    std::string ids = Tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    if (!ids.empty()) return ids.substr(0, ids.find('\n'));
    std::this_thread::sleep_for(milliseconds(50));
  } while (Clock::now() < deadline);
  return std::nullopt;
}

long XSession::Screenshot(const std::string& png_path, int skip_top_rows) const {
  Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy) return -1;
  ::Window root = DefaultRootWindow(dpy);
  XWindowAttributes attrs;
  XGetWindowAttributes(dpy, root, &attrs);
  XImage* image = XGetImage(dpy, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  bool saved = false;
  long dark = 0;
  if (image) {
    std::vector<guchar> rgb(static_cast<size_t>(attrs.width) * attrs.height * 3);
    for (int y = 0; y < attrs.height; ++y) {
      for (int x = 0; x < attrs.width; ++x) {
        unsigned long px = XGetPixel(image, x, y);
        guchar* o = &rgb[(static_cast<size_t>(y) * attrs.width + x) * 3];
        // Takes red, green and blue from bits 16–23, 8–15 and 0–7 of each pixel.
        o[0] = (px >> 16) & 0xff;
        o[1] = (px >> 8) & 0xff;
        o[2] = px & 0xff;
        // A pixel is dark when all three channels are under 0x80; rows above skip_top_rows are
        // left out of the count but not out of the picture.
        if (y >= skip_top_rows && o[0] < 0x80 && o[1] < 0x80 && o[2] < 0x80) ++dark;
      }
    }
    XDestroyImage(image);
    // The pixbuf borrows `rgb` without a destroy function, so it is released before the vector
    // goes out of scope.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, attrs.width,
                                                 attrs.height, attrs.width * 3, nullptr, nullptr);
    saved = gdk_pixbuf_save(pixbuf, png_path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
  }
  XCloseDisplay(dpy);
  // Returns -1 when the display cannot be opened, the image cannot be read or the file cannot be
  // written.
  return saved ? dark : -1;
}

std::string XSession::CopyPageText(const std::string& window) const {
  Tool({"xdotool", "windowactivate", "--sync", window});
  // Clicking inside the window puts focus in the page, so the keys below reach its content.
  Tool({"xdotool", "mousemove", "--window", window, "300", "300", "click", "1"});
  Tool({"xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c"});
  // The clipboard's text need not end with a line feed.
  return Tool({"sh", "-c", "xclip -o -selection clipboard && echo"});
}

Harness::Harness(const XSession& x, const TempDir& home, std::map<std::string, std::string> extra_env,
                 std::string program)
    : child_({program.empty() ? std::string(VENDORIA_APP_HARNESS) : program}, [&] {
        auto env = x.Env(home);
        for (auto& [k, v] : extra_env) env[k] = v;
        return env;
      }(), /*capture_stderr=*/true) {}

Json Harness::Eval(const std::string& body, milliseconds timeout) {
  // Ids grow with every call, so an answer can be told apart from a late answer to an earlier
  // call.
  std::string id = std::to_string(++last_id_);
  // One script a line: line breaks become spaces.
  std::string line = body;
  std::replace(line.begin(), line.end(), '\n', ' ');
  // A failed write, as when the harness has exited, gives an answer at once.
  if (!child_.WriteLine(id + " " + line)) return {{"ok", false}, {"error", "harness gone"}};
  auto deadline = Clock::now() + timeout;
  while (true) {
    // Late answers to earlier scripts that timed out are skipped.
    auto line = child_.ReadLine(milliseconds(RemainingMs(deadline)));
    if (!line) return {{"ok", false}, {"error", "no answer"}};
    Json answer = Json::parse(*line, nullptr, false);
    // Lines that are not JSON parse to a non-object and are skipped like answers with another id;
    // each read gets only the time left, so the whole wait keeps to `timeout`.
    if (answer.is_object() && answer.value("id", "") == id) return answer;
  }
}

Json Harness::Value(const std::string& body) {
  Json answer = Eval(body);
  // Anything but "ok" exactly true records a non-fatal test failure and returns null, so the test
  // carries on.
  if (!answer.is_object() || answer.value("ok", false) != true) {
    ADD_FAILURE() << "script failed: " << body << "\n  -> " << answer.dump();
    return nullptr;
  }
  return answer["value"];
}

bool Harness::WaitReady(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    Json answer = Eval(
        "return document.readyState === 'complete' && typeof window.__VENDORIA_BRIDGE__ === 'object'",
        milliseconds(10000));
    if (answer.is_object() && answer.value("ok", false) && answer["value"] == true) return true;
    // A harness that has exited can never become ready, so waiting stops at once.
    if (child_.Wait(milliseconds(0))) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

LoopbackPage::LoopbackPage(std::string html) : html_(std::move(html)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port lets the kernel pick a free one, which getsockname reads back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    // On failure no serving thread is started.
    return;
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

LoopbackPage::~LoopbackPage() {
  // Shutting the listener down makes the blocked accept in Serve fail, so the thread returns. The
  // socket is closed only after the join, so its descriptor is not reused while the thread may
  // still hold it.
  if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
}

void LoopbackPage::Serve() {
  while (true) {
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::string request;
    char buffer[4096];
    // The request is read only to the end of its headers and never looked at: every request gets
    // the same page.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                         std::to_string(html_.size()) + "\r\nConnection: close\r\n\r\n" + html_;
    size_t done = 0;
    while (done < answer.size()) {
      ssize_t n = write(client, answer.data() + done, answer.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(client);
  }
}

std::string ArtefactDir() {
  std::string dir = VENDORIA_APP_ARTEFACTS;
  // Creates the directory and its parents on each call; an existing directory is left as it is.
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace vendoria::app::testing
