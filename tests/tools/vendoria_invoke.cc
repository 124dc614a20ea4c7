// vendoria-invoke: drives the shell's command dispatch and services without a
// window, one JSON line per call on standard input, one answer line out.
//
//   vendoria-invoke --data-dir DIR [--ca-file FILE] [--concurrent]
//
// Input line: {"cmd": NAME, "args": VALUE}; "args" defaults to {}.
// Output line: {"ok": VALUE} or {"err": TEXT}; with --concurrent also "id",
// the input line's number from 1, in the order the answers arrive.
#include <fcntl.h>
#include <malloc.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/common/app_identity.h"
#include "shell/common/desktop_state.h"
#include "shell/common/fd_limit.h"
#include "shell/common/json_text.h"
#include "shell/common/managed_states.h"
#include "shell/common/out_of_memory.h"
#include "shell/dispatch.h"
#include "shell/http/http_service.h"

using vendoria::Json;

namespace {

// Writes head, body and "}\n" to standard output in full.
void WriteLine(std::string_view head, std::string_view body) {
  static const char kTail[] = "}\n";
  iovec parts[3] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(body.data()), body.size()},
                    {const_cast<char*>(kTail), 2}};
  iovec* next = parts;
  int count = 3;
  while (count > 0) {
    ssize_t n = ::writev(STDOUT_FILENO, next, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(1);  // the reader is gone
    size_t moved = static_cast<size_t>(n);
    while (count > 0 && moved >= next->iov_len) {
      moved -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + moved;
      next->iov_len -= moved;
    }
  }
}

// Standard input, line by line, read in large blocks: a line of many
// megabytes costs a few reads and one search, not a call per character.
class LineReader {
 public:
  // A pipe on standard input carries up to a block at a time where the
  // system allows: fewer wake-ups for the writer and for us.
  LineReader() { fcntl(STDIN_FILENO, F_SETPIPE_SZ, static_cast<int>(kBlock)); }

  // The next line without its end, valid until the next call; false at the
  // end of input (a last line without an end counts).
  bool Next(std::string_view* line) {
    for (;;) {
      const char* start = buffer_.data() + begin_;
      if (const void* end = std::memchr(start + scanned_, '\n', end_ - begin_ - scanned_)) {
        scanned_ = 0;
        size_t length = static_cast<const char*>(end) - start;
        *line = std::string_view(start, length);
        begin_ += length + 1;
        return true;
      }
      if (eof_) {
        if (begin_ == end_) return false;
        *line = std::string_view(start, end_ - begin_);
        begin_ = end_;
        scanned_ = 0;
        return true;
      }
      scanned_ = end_ - begin_;
      Fill();
    }
  }

 private:
  // Moves the unread part to the front and reads one more block after it.
  void Fill() {
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (buffer_.size() - end_ < kBlock) buffer_.resize(std::max(buffer_.size() * 2, end_ + kBlock));
    ssize_t n;
    do {
      n = ::read(STDIN_FILENO, buffer_.data() + end_, buffer_.size() - end_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      eof_ = true;
    } else {
      end_ += static_cast<size_t>(n);
    }
  }

  static constexpr size_t kBlock = 1 << 20;
  std::string buffer_;
  size_t begin_ = 0, end_ = 0;  // the unread bytes
  bool eof_ = false;
  size_t scanned_ = 0;  // of the unread bytes, known to hold no line end
};

int Usage() {
  std::fprintf(stderr, "usage: vendoria-invoke --data-dir DIR [--ca-file FILE] [--concurrent]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data_dir;
  std::string ca_file;
  bool concurrent = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (a == "--ca-file" && i + 1 < argc) {
      ca_file = argv[++i];
    } else if (a == "--concurrent") {
      concurrent = true;
    } else {
      return Usage();
    }
  }
  if (data_dir.empty()) return Usage();
  vendoria::RaiseOpenFileLimit();

  // A reply of many megabytes is made on whichever worker runs the command.
  // With one heap for every thread, the room one reply leaves is the next
  // one's, and the memory stays that of one reply over any number of calls
  // instead of one reply per worker.
  mallopt(M_ARENA_MAX, 1);

  vendoria::ManagedStates states;
  auto desktop = vendoria::MakeDesktopState(data_dir);
  auto client = vendoria::http::MakeClient({vendoria::UserAgent(), ca_file, vendoria::http::MakeDesktopProxyResolver()});
  if (!client.ok()) {
    std::fprintf(stderr, "vendoria-invoke: %s\n", client.error().c_str());
    return 1;
  }
  desktop->http_client = client.value();
  states.Manage(std::move(desktop));

  std::mutex out_mu;
  std::condition_variable done_cv;
  size_t pending = 0;

  // The answer goes out as it is, between its small head and tail, in one
  // gathered write: a reply of many megabytes is never copied.
  auto emit = [&](long id, bool ok, const std::string& text) {
    std::string head = "{";
    if (id > 0) head += "\"id\":" + std::to_string(id) + ",";
    head += ok ? "\"ok\":" : "\"err\":";
    std::string err;
    if (!ok) err = vendoria::JsonString(text);
    const std::string& body = ok ? text : err;
    WriteLine(head, body);
  };

  LineReader input_lines;
  std::string_view line;
  long number = 0;
  while (input_lines.Next(&line)) {
    ++number;
    // "args" is the call's arguments object: each of its values is held to
    // the depth limit on its own, as the bridge holds them.
    Json input;
    if (!vendoria::RunsWithinMemory([&] {
          vendoria::Result<Json> read = vendoria::ReadJson(line, /*envelope=*/2);
          if (read.ok()) input = std::move(read).value();
        })) {
      std::lock_guard<std::mutex> l(out_mu);
      emit(concurrent ? number : 0, false, vendoria::kOutOfMemoryText);
      continue;
    }
    if (!input.is_object() || !input.contains("cmd") || !input["cmd"].is_string()) {
      std::lock_guard<std::mutex> l(out_mu);
      emit(concurrent ? number : 0, false, "bad input line");
      continue;
    }
    vendoria::Invoke invoke;
    invoke.name = input["cmd"].get<std::string>();
    invoke.payload = input.contains("args") ? std::move(input["args"]) : Json::object();
    invoke.states = &states;
    long id = concurrent ? number : 0;
    {
      std::lock_guard<std::mutex> l(out_mu);
      ++pending;
    }
    invoke.reply = std::make_shared<vendoria::Reply>([&, id](bool ok, std::string text) {
      std::lock_guard<std::mutex> l(out_mu);
      emit(id, ok, text);
      --pending;
      done_cv.notify_all();
    });
    vendoria::HandleCall(std::move(invoke));
    if (!concurrent) {
      std::unique_lock<std::mutex> l(out_mu);
      done_cv.wait(l, [&] { return pending == 0; });
    }
  }
  std::unique_lock<std::mutex> l(out_mu);
  done_cv.wait(l, [&] { return pending == 0; });
  std::fflush(stdout);
  std::_Exit(0);  // worker threads of the shared runtime are not joined
}
