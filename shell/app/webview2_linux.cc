// The web-view runtime check's system layer on Linux: the linked web
// engine, GtkMessageDialog, libcurl, POSIX files and processes, libsodium.
#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "shell/app/display_linux.h"
#include "shell/app/webview2.h"
#include "shell/common/app_identity.h"
#include "shell/common/fd_io.h"
#include "shell/common/regular_file.h"
#include "shell/common/text.h"

extern char** environ;

namespace vendoria::app {
namespace {

struct CurlCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

size_t AppendBody(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The buttons a style asks for.
GtkButtonsType ButtonsOf(uint32_t style) {
  switch (style & 0xF) {
    case kMbOkCancel:
      return GTK_BUTTONS_OK_CANCEL;
    case kMbYesNo:
      return GTK_BUTTONS_YES_NO;
    case kMbYesNoCancel:
      return GTK_BUTTONS_NONE;  // buttons added one by one below
    default:
      return GTK_BUTTONS_OK;
  }
}

GtkMessageType IconOf(uint32_t style) {
  switch (style & 0xF0) {
    case kMbIconError:
      return GTK_MESSAGE_ERROR;
    case kMbIconQuestion:
      return GTK_MESSAGE_QUESTION;
    case kMbIconWarning:
      return GTK_MESSAGE_WARNING;
    case kMbIconInformation:
      return GTK_MESSAGE_INFO;
    default:
      return GTK_MESSAGE_OTHER;
  }
}

// The first button of the box, the one Enter answers: Yes where there is
// one, else OK.
GtkResponseType DefaultResponse(uint32_t style) {
  switch (style & 0xF) {
    case kMbYesNo:
    case kMbYesNoCancel:
      return GTK_RESPONSE_YES;
    default:
      return GTK_RESPONSE_OK;
  }
}

// The button a closed box answers, as the system's boxes do: Cancel where
// there is one, OK for a box with OK alone, else No.
int ClosedAnswer(uint32_t style) {
  switch (style & 0xF) {
    case kMbOk:
      return kIdOk;
    case kMbOkCancel:
    case kMbYesNoCancel:
      return kIdCancel;
    default:
      return kIdNo;
  }
}

}  // namespace

int show_message_box(const std::string& text, uint32_t style) {
  if (!OpenDisplay(kIdentifier)) return 0;
  const std::string body = Utf8Lossy(text);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, IconOf(style), ButtonsOf(style), "%s",
                                             body.c_str());
  if (!dialog) return 0;
  if ((style & 0xF) == kMbYesNoCancel) {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Oui", GTK_RESPONSE_YES, "_Non", GTK_RESPONSE_NO, "_Annuler",
                           GTK_RESPONSE_CANCEL, nullptr);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), DefaultResponse(style));
  gtk_window_set_title(GTK_WINDOW(dialog), kMessageBoxCaption);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // Every box is brought to the foreground (kMbSetForeground is always added).
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_present(GTK_WINDOW(dialog));
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  switch (response) {
    case GTK_RESPONSE_YES:
      return kIdYes;
    case GTK_RESPONSE_NO:
      return kIdNo;
    case GTK_RESPONSE_OK:
      return kIdOk;
    case GTK_RESPONSE_CANCEL:
      return kIdCancel;
    default:
      return ClosedAnswer(style);
  }
}

Result<std::string> FetchBody(const std::string& url) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
  if (!curl) return Result<std::string>::Error("HTTP client unavailable");
  std::string body;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return Result<std::string>::Error(curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400 && status <= 599) {
    return Result<std::string>::Error("HTTP status " + std::to_string(status));
  }
  return body;
}

LinuxBootstrapEnv::LinuxBootstrapEnv(BootstrapSettings settings) : settings_(std::move(settings)) {}

bool LinuxBootstrapEnv::RuntimePresent() {
  // The web engine is linked into the program: it is present whenever the
  // program could start.
  return webkit_get_major_version() > 0;
}

int LinuxBootstrapEnv::ShowMessageBox(const std::string& text, uint32_t style) {
  return show_message_box(text, style);
}

std::string LinuxBootstrapEnv::TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

Result<std::string> LinuxBootstrapEnv::Download(const std::string& url) {
  return download_webview_bootstrapper(url);
}

Status LinuxBootstrapEnv::WriteFile(const std::string& path, std::string_view bytes) {
  // A FIFO someone left at this name in a shared temporary folder would hold
  // the open until a reader came: only a regular file is written.
  struct stat st;
  int fd = OpenRegularFile(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0700, AT_FDCWD, &st).Release();
  if (fd < 0) return Status::Error(OsErrorText(errno));
  // The installer is run from this file, so it must be this user's own and
  // only its owner may run or change it: in a shared temporary folder an
  // earlier file of another user could be swapped after the check.
  Status written = st.st_uid != ::geteuid() ? Status::Error(OsErrorText(EPERM))
                   : ::fchmod(fd, 0700) != 0  ? Status::Error(OsErrorText(errno))
                                              : WriteAll(fd, bytes);
  if (::close(fd) != 0 && written.ok()) return Status::Error(OsErrorText(errno));
  return written;
}

Status LinuxBootstrapEnv::VerifyInstaller(const std::string& path) {
  if (settings_.installer_public_key.empty() || settings_.signature_url.empty()) {
    return Status::Error(InstallerUnverifiedReason());
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::Error(InstallerUnverifiedReason());
  std::string installer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Result<std::string> signature = Download(settings_.signature_url);
  if (!signature.ok() ||
      !VerifyInstallerSignature(installer, signature.value(), settings_.installer_public_key).ok()) {
    return Status::Error(InstallerUnverifiedReason());
  }
  return Status::Ok();
}

Result<int32_t> LinuxBootstrapEnv::RunAndWait(const std::string& path, const std::string& argument) {
  std::string program = path;
  std::string arg = argument;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int err = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
  if (err != 0) return Result<int32_t>::Error(OsErrorText(err));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Result<int32_t>::Error(OsErrorText(errno));
  }
  if (WIFEXITED(status)) return static_cast<int32_t>(WEXITSTATUS(status));
  // Ended by a signal: the shell's convention, 128 + the signal number.
  return static_cast<int32_t>(128 + WTERMSIG(status));
}

void LinuxBootstrapEnv::RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace vendoria::app
