// The web-view runtime check that runs before any window exists: when the
// runtime is missing, the user is asked to install it, the vendor's
// bootstrapper is downloaded, verified, run and deleted, and the runtime is
// looked for again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/common/status.h"

namespace vendoria::app {

// Message-box styles and answers, with the system's values.
inline constexpr uint32_t kMbOk = 0x0;
inline constexpr uint32_t kMbOkCancel = 0x1;
inline constexpr uint32_t kMbYesNoCancel = 0x3;
inline constexpr uint32_t kMbYesNo = 0x4;
inline constexpr uint32_t kMbIconError = 0x10;
inline constexpr uint32_t kMbIconQuestion = 0x20;
inline constexpr uint32_t kMbIconWarning = 0x30;
inline constexpr uint32_t kMbIconInformation = 0x40;
inline constexpr uint32_t kMbSetForeground = 0x10000;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

inline constexpr char kMessageBoxCaption[] = "Bramwick Vendoria";
inline constexpr char kInstallerFileName[] = "MicrosoftEdgeWebview2Setup.exe";
inline constexpr char kBootstrapperUrl[] = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
inline constexpr char kWebviewPageUrl[] = "https://developer.microsoft.com/microsoft-edge/webview2/";

// The box texts.
std::string ConsentText();
std::string FailureText(std::string_view reason);
std::string StillMissingText();
std::string HelpParagraph();
// Failure reasons of the program's own.
std::string DownloadFailedReason();
std::string InstallerExitReason(int32_t exit_code);
std::string InstallerUnverifiedReason();

// Where the bootstrapper comes from and how it is recognised. The vendor's
// public key is a setting, never part of the program: with none configured no
// downloaded installer is ever run.
struct BootstrapSettings {
  std::string bootstrapper_url = kBootstrapperUrl;
  std::string signature_url;         // the installer's detached signature
  std::string installer_public_key;  // standard Base64 of an Ed25519 public key
};

// The settings of this start: the link above, the signature link and key from
// VENDORIA_INSTALLER_SIGNATURE_URL and VENDORIA_INSTALLER_PUBLIC_KEY.
BootstrapSettings BootstrapSettingsFromEnvironment();

// Checks a detached Ed25519 signature (64 bytes, raw or standard Base64) of
// `installer` under `public_key_base64`.
Status VerifyInstallerSignature(std::string_view installer, std::string_view signature,
                                std::string_view public_key_base64);

// The system pieces the check relies on.
class BootstrapEnv {
 public:
  virtual ~BootstrapEnv() = default;
  // Whether a web-view runtime is present (any version, even a damaged one).
  virtual bool RuntimePresent() = 0;
  // show_message_box below: the caption above, `style` with kMbSetForeground
  // added; returns the button, 0 when no box can be shown.
  virtual int ShowMessageBox(const std::string& text, uint32_t style) = 0;
  virtual std::string TempDir() = 0;
  // One GET with default client settings; the final body, or a failure for a
  // transport error or a final status from 400 to 599.
  virtual Result<std::string> Download(const std::string& url) = 0;
  // Creates or empties `path` and writes all of `bytes`; the error is the
  // system's text.
  virtual Status WriteFile(const std::string& path, std::string_view bytes) = 0;
  // Whether the file at `path` is the vendor's signed installer; the error is
  // the failure reason.
  virtual Status VerifyInstaller(const std::string& path) = 0;
  // Runs `path` with the one argument `argument`, waits for it and returns
  // its exit code; the error is the system's text.
  virtual Result<int32_t> RunAndWait(const std::string& path, const std::string& argument) = 0;
  // Deletes `path`, read-only or not; failures are ignored.
  virtual void RemoveFile(const std::string& path) = 0;
};

// The system's implementation (webview2_linux.cc).
class LinuxBootstrapEnv : public BootstrapEnv {
 public:
  explicit LinuxBootstrapEnv(BootstrapSettings settings);
  bool RuntimePresent() override;
  int ShowMessageBox(const std::string& text, uint32_t style) override;
  std::string TempDir() override;
  Result<std::string> Download(const std::string& url) override;
  Status WriteFile(const std::string& path, std::string_view bytes) override;
  Status VerifyInstaller(const std::string& path) override;
  Result<int32_t> RunAndWait(const std::string& path, const std::string& argument) override;
  void RemoveFile(const std::string& path) override;

 private:
  BootstrapSettings settings_;
};

enum class StartupStep { kContinue, kStop };

// The whole check: continue when the runtime is present (at once, or after
// a successful installation); stop (exit code 0) in every other outcome,
// after a box that says why unless the user declined.
StartupStep ensure_webview_runtime(BootstrapEnv* env, const BootstrapSettings& settings);

// The same with the system's implementation and this start's settings.
StartupStep ensure_webview_runtime();

// Shows a native message box with the caption "Bramwick Vendoria" and
// `style` plus kMbSetForeground; returns the button, 0 when no box can be
// shown. Must run on the main thread.
int show_message_box(const std::string& text, uint32_t style);

// Downloads the bootstrapper from `url` on the shared runtime, the calling
// thread waiting; the body, or the client's error.
Result<std::string> download_webview_bootstrapper(const std::string& url);

// One blocking GET of `url` with the HTTP client's default settings
// (webview2_linux.cc): no time limit, no user agent, "Accept: */*", the
// system's proxies, up to 10 redirects followed; a final status from 400 to
// 599 is a failure.
Result<std::string> FetchBody(const std::string& url);

// The installer's path: `temp_dir` joined with kInstallerFileName.
std::string InstallerPath(std::string_view temp_dir);

}  // namespace vendoria::app
