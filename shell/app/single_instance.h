// One copy of the program per user: the first start holds a lock and listens
// for hand-overs; a later start hands its working folder and arguments to it
// and ends with exit code 0 before any window, setup hook or data file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/app/plugin.h"
#include "shell/common/status.h"

namespace vendoria::app {

// Hand-over codes: the working folder then NUL-separated arguments, and the
// older "|"-separated form.
inline constexpr uint64_t kHandOverCode = 1543;
inline constexpr uint64_t kPipeHandOverCode = 1542;

// The names of the lock file and the socket, from the application identifier.
struct SingleInstanceNames {
  std::string lock;    // identifier + "-sim"
  std::string socket;  // identifier + "-siw"
};
SingleInstanceNames MakeSingleInstanceNames(std::string_view identifier);

// The hand-over text: the working folder, then for every argument (program
// path first) one NUL byte and the argument; UTF-8 with replacement
// characters for anything that is not.
std::string HandOverText(std::string_view working_folder, const std::vector<std::string>& arguments);

struct HandOver {
  std::string working_folder;
  std::vector<std::string> arguments;
};

// Decodes a received hand-over as the first copy does: 1543 takes all the
// bytes with NUL as separator; 1542 takes the bytes up to the first NUL with
// "|" as separator; any other code gives nullopt (answered, then ignored).
std::optional<HandOver> DecodeHandOver(uint64_t code, std::string_view bytes);

// One message on the socket: the code (8 bytes), the byte count (4 bytes),
// both little-endian, then the bytes. The answer is 8 bytes: 1, little-endian.
inline constexpr size_t kFrameHeaderSize = 12;
inline constexpr size_t kMaxHandOverBytes = 16u << 20;
inline constexpr size_t kAnswerSize = 8;
std::string EncodeFrame(uint64_t code, std::string_view bytes);
struct FrameHeader {
  uint64_t code;
  uint32_t length;
};
FrameHeader DecodeFrameHeader(const unsigned char (&header)[kFrameHeaderSize]);
std::string EncodeAnswer(int64_t value);
int64_t DecodeAnswer(const unsigned char (&answer)[kAnswerSize]);

// How long a later start looks for the first copy and waits for its answer.
struct HandOverTiming {
  int tries = 40;
  std::chrono::milliseconds pause{25};
  std::chrono::milliseconds answer_wait{10000};
};

// The outcome of a hand-over, for diagnostics and tests.
struct SendResult {
  int tries = 0;           // connection attempts made
  bool delivered = false;  // the message was written
  std::optional<int64_t> answer;
};

// How many hand-over connections the first copy serves at once.
inline constexpr size_t kMaxConnections = 64;

// The per-user facility (single_instance_linux.cc).
class SingleInstance {
 public:
  // Called for every recognised hand-over, on the thread that serves its
  // connection (calls for several connections may overlap); it returns
  // once the hand-over has been dealt with.
  using Receiver = std::function<void(HandOver)>;

  // The start-up check in `folder`: the lock decides first or later copy.
  // A folder or lock that cannot be had makes this start a first copy that
  // listens for nothing.
  SingleInstance(std::string folder, const SingleInstanceNames& names);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool is_first() const { return first_; }

  // First copy: listens on the socket (an old one left by a copy that
  // crashed is replaced) and hands every recognised message to `receiver`,
  // answering 1 to every message. Each connection is served on its own,
  // given 10 s to send its message; at most kMaxConnections at once, any
  // further one is closed unanswered.
  Status Listen(Receiver receiver);

  // Later copy: sends `code` and `bytes` to the first copy.
  SendResult Send(uint64_t code, std::string_view bytes, const HandOverTiming& timing = {}) const;

 private:
  void AcceptLoop();
  void Serve(int fd);

  std::mutex connections_mu_;
  std::set<int> connections_;  // descriptors being served
  std::condition_variable connections_done_;

  std::string socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  bool first_ = true;
  Receiver receiver_;
  std::thread listener_;  // joinable while listening
};

// The places where the user's runtime folder may be, in order of
// preference.
struct RuntimeFolderPlaces {
  std::string xdg_runtime_dir;    // XDG_RUNTIME_DIR; empty when unset
  std::string login_runtime_dir;  // the login manager's folder of the user, which
                                  // sessions that set XDG_RUNTIME_DIR name
  std::string cache_folder;       // a folder of the program's own in the user's
                                  // cache folder; empty when no home is known
};

// XDG_RUNTIME_DIR, /run/user/<uid>, and the cache folder (XDG_CACHE_HOME,
// else ~/.cache) joined with the identifier and ".instance".
RuntimeFolderPlaces DefaultRuntimeFolderPlaces();

// The user's runtime folder: the first of `places` that exists and is
// private to the user (a folder, not a link, the user's own, closed to
// everyone else); the cache folder is made (0700) when missing. A folder
// that another account made, or that others may enter, is never used:
// fails when none is private.
Result<std::string> UserRuntimeFolder(const RuntimeFolderPlaces& places = DefaultRuntimeFolderPlaces());

// Whether a folder with this owner and mode is private to `uid`.
bool IsPrivateFolder(uint32_t owner, uint32_t mode, uint32_t uid);

// The working folder of this process ("" when it cannot be read) and its
// command line, program path first.
std::string CurrentWorkingFolder();
std::vector<std::string> CurrentArguments();

// The shell's callback: brings the window "main" back (unminimized, then
// focused); the arguments and the working folder are not used. Does nothing
// while no such window exists.
class AppHandle;
void on_second_instance(AppHandle& app, const std::vector<std::string>& arguments,
                        const std::string& working_folder);

// The builder plugin: a later start hands over and ends the process with
// exit code 0; the first start listens and calls `on_second_instance` on
// the main thread.
std::unique_ptr<Plugin> MakeSingleInstancePlugin();

}  // namespace vendoria::app
