/*
 * Encodes and decodes the single-instance hand-over: the lock and socket names, the text a later
 * start sends, and the little-endian frame and answer around it. The plugin then picks the role: a
 * later copy sends its working folder and arguments and exits, and the first copy listens and runs
 * each received hand-over on the main thread.
 */
#include "shell/app/single_instance.h"

#include <future>
#include <utility>

#include "shell/app/app.h"
#include "shell/common/text.h"

namespace vendoria::app {

SingleInstanceNames MakeSingleInstanceNames(std::string_view identifier) {
  return {std::string(identifier) + "-sim", std::string(identifier) + "-siw"};
}

std::string HandOverText(std::string_view working_folder, const std::vector<std::string>& arguments) {
  std::string text = Utf8Lossy(working_folder);
  for (const auto& argument : arguments) {
    text.push_back('\0');
    AppendUtf8Lossy(&text, argument);
  }
  return text;
}

// With code 1543 and bytes "/home\0app\0-x", the folder is "/home" and the arguments are "app" and
// "-x"; text with no separator is all folder, and a trailing separator adds an empty argument.
std::optional<HandOver> DecodeHandOver(uint64_t code, std::string_view bytes) {
  char separator;
  if (code == kHandOverCode) {
    separator = '\0';
  } else if (code == kPipeHandOverCode) {
    // The older form drops everything from the first NUL onward.
    bytes = bytes.substr(0, bytes.find('\0'));
    separator = '|';
  } else {
    return std::nullopt;
  }
  const std::string text = Utf8Lossy(bytes);
  HandOver out;
  size_t start = text.find(separator);
  out.working_folder = text.substr(0, start);
  while (start != std::string::npos) {
    size_t next = text.find(separator, start + 1);
    out.arguments.push_back(text.substr(start + 1, next == std::string::npos ? std::string::npos : next - start - 1));
    start = next;
  }
  return out;
}

namespace {

void PutLittleEndian(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t GetLittleEndian(const unsigned char* p, int bytes) {
  uint64_t value = 0;
  // Reads from the highest byte down, so the bytes 01 02 give 0x0201.
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

std::string EncodeFrame(uint64_t code, std::string_view bytes) {
  std::string frame;
  PutLittleEndian(&frame, code, 8);
  PutLittleEndian(&frame, bytes.size(), 4);
  frame.append(bytes);
  return frame;
}

FrameHeader DecodeFrameHeader(const unsigned char (&header)[kFrameHeaderSize]) {
  return {GetLittleEndian(header, 8), static_cast<uint32_t>(GetLittleEndian(header + 8, 4))};
}

std::string EncodeAnswer(int64_t value) {
  std::string out;
  // A negative value travels as two's complement and comes back through DecodeAnswer's cast.
  PutLittleEndian(&out, static_cast<uint64_t>(value), 8);
  return out;
}

int64_t DecodeAnswer(const unsigned char (&answer)[kAnswerSize]) {
  return static_cast<int64_t>(GetLittleEndian(answer, 8));
}

void on_second_instance(AppHandle& app, const std::vector<std::string>&, const std::string&) {
  // Unminimizes, shows and focuses the window; a missing window (the setup
  // hook has not run yet) leaves everything as it is.
  app.ShowAndFocus("main");
}

namespace {

class SingleInstancePlugin : public Plugin {
 public:
  std::string_view name() const override { return "single-instance"; }

  Status Initialize(AppHandle& app) override {
    Result<std::string> folder = UserRuntimeFolder();
    if (!folder.ok()) return Status::Ok();  // no private folder: a first copy on its own
    instance_ = std::make_unique<SingleInstance>(folder.value(), MakeSingleInstanceNames(app.config().identifier));
    // A later copy hands over, then asks for exit; returning Ok lets the builder end the process
    // before any window exists.
    if (!instance_->is_first()) {
      instance_->Send(kHandOverCode, HandOverText(CurrentWorkingFolder(), CurrentArguments()));
      app.Exit(0);
      return Status::Ok();
    }
    AppHandle* handle = &app;
    // A failure to listen leaves a first copy that nobody can reach, as a
    // copy whose hidden window could not be made.
    instance_->Listen([handle](HandOver hand_over) {
      // The promise holds this connection's thread until the callback has run on the main thread,
      // so Serve answers 1 only after the window was brought back.
      auto done = std::make_shared<std::promise<void>>();
      std::future<void> finished = done->get_future();
      handle->RunOnMainThread([handle, done, h = std::move(hand_over)] {
        on_second_instance(*handle, h.arguments, h.working_folder);
        done->set_value();
      });
      finished.wait();
    });
    return Status::Ok();
  }

 private:
  // Kept for the plugin's lifetime; its destructor stops the listener and releases the lock.
  std::unique_ptr<SingleInstance> instance_;
};

}  // namespace

std::unique_ptr<Plugin> MakeSingleInstancePlugin() { return std::make_unique<SingleInstancePlugin>(); }

}  // namespace vendoria::app
