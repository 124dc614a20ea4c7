/*
 * Builds the French texts of the web-view runtime check and drives the check itself.
 * ensure_webview_runtime asks for consent, downloads the bootstrapper, writes it to the temporary
 * folder, has the environment verify it, runs it with /install, deletes it and looks for the
 * runtime again. Every system step goes through a BootstrapEnv; the overload without arguments
 * plugs in the Linux one built from environment settings. Downloads run on the shared runtime
 * while the caller waits, and signatures are checked with libsodium's detached Ed25519
 * verification.
 */
#include "shell/app/webview2.h"

#include <sodium.h>

#include <cstdlib>
#include <future>
#include <utility>

#include "shell/common/runtime.h"
#include "shell/common/text.h"

namespace vendoria::app {

std::string HelpParagraph() {
  return std::string("Vous pouvez aussi installer « Microsoft Edge WebView2 Runtime » (programme d’installation "
                     "autonome x64) depuis ") +
         kWebviewPageUrl + ", ou le réparer dans Paramètres › Applications, puis relancer Vendoria.";
}

std::string ConsentText() {
  return "Vendoria a besoin de Microsoft Edge WebView2 pour afficher sa fenêtre. Ce composant de Windows est absent "
         "ou endommagé sur cet ordinateur.\n\nL’installer maintenant ? Il faut une connexion internet ; cela prend "
         "une à deux minutes.";
}

std::string FailureText(std::string_view reason) {
  return "WebView2 n’a pas pu être installé : " + std::string(reason) + "\n\n" + HelpParagraph();
}

std::string StillMissingText() {
  return "WebView2 n’est toujours pas disponible. Redémarrez l’ordinateur puis relancez Vendoria.\n\n" +
         HelpParagraph();
}

std::string DownloadFailedReason() { return "téléchargement impossible. Vérifiez la connexion internet."; }

std::string InstallerExitReason(int32_t exit_code) {
  return "l’installateur de Microsoft a échoué (code " + std::to_string(exit_code) + ").";
}

std::string InstallerUnverifiedReason() {
  return "le fichier téléchargé n’est pas l’installateur signé de Microsoft ; il a été supprimé sans être lancé.";
}

std::string InstallerPath(std::string_view temp_dir) {
  std::string path(temp_dir);
  // Adds a separator only when one is missing: "/tmp" and "/tmp/" both give
  // "/tmp/MicrosoftEdgeWebview2Setup.exe".
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path + kInstallerFileName;
}

BootstrapSettings BootstrapSettingsFromEnvironment() {
  BootstrapSettings s;
  // An unset variable leaves its field empty, and LinuxBootstrapEnv::VerifyInstaller then rejects
  // every installer.
  if (const char* url = std::getenv("VENDORIA_INSTALLER_SIGNATURE_URL")) s.signature_url = url;
  if (const char* key = std::getenv("VENDORIA_INSTALLER_PUBLIC_KEY")) s.installer_public_key = key;
  return s;
}

Status VerifyInstallerSignature(std::string_view installer, std::string_view signature,
                                std::string_view public_key_base64) {
  if (sodium_init() < 0) return Status::Error("libsodium unavailable");
  std::optional<std::string> key = Base64DecodeStrict(public_key_base64);
  // The key must decode to exactly crypto_sign_PUBLICKEYBYTES (32) bytes.
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) return Status::Error("no valid installer key");
  std::string sig(signature);
  // A signature of exactly 64 bytes is taken as raw. Any other length is trimmed and read as
  // Base64, so 88 Base64 characters followed by a newline decode to the 64 bytes.
  if (sig.size() != crypto_sign_BYTES) {
    std::optional<std::string> decoded = Base64DecodeStrict(TrimUnicodeWhitespace(signature));
    if (!decoded) return Status::Error("signature unreadable");
    sig = std::move(*decoded);
  }
  if (sig.size() != crypto_sign_BYTES) return Status::Error("signature unreadable");
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                  reinterpret_cast<const unsigned char*>(installer.data()), installer.size(),
                                  reinterpret_cast<const unsigned char*>(key->data())) != 0) {
    return Status::Error("bad signature");
  }
  return Status::Ok();
}

namespace {

StartupStep Fail(BootstrapEnv* env, std::string_view reason) {
  env->ShowMessageBox(FailureText(reason), kMbOk | kMbIconError);
  return StartupStep::kStop;
}

}  // namespace

StartupStep ensure_webview_runtime(BootstrapEnv* env, const BootstrapSettings& settings) {
  if (env->RuntimePresent()) return StartupStep::kContinue;
  // A box that cannot be shown returns 0, which is not kIdYes, so without a display the check
  // stops without installing anything.
  if (env->ShowMessageBox(ConsentText(), kMbYesNo | kMbIconInformation) != kIdYes) {
    return StartupStep::kStop;
  }
  const std::string path = InstallerPath(env->TempDir());

  Result<std::string> bytes = env->Download(settings.bootstrapper_url);
  if (!bytes.ok()) return Fail(env, DownloadFailedReason());

  Status written = env->WriteFile(path, bytes.value());
  if (!written.ok()) return Fail(env, written.message());

  // Downloaded code runs only once it is known to be the vendor's installer.
  Status verified = env->VerifyInstaller(path);
  // A rejected file is deleted before the failure box, so it does not stay in the temporary
  // folder.
  if (!verified.ok()) {
    env->RemoveFile(path);
    return Fail(env, verified.message());
  }

  Result<int32_t> exit_code = env->RunAndWait(path, "/install");
  if (!exit_code.ok()) return Fail(env, exit_code.error());
  // The installer is deleted once it has run, whatever its exit code.
  env->RemoveFile(path);
  if (exit_code.value() != 0) return Fail(env, InstallerExitReason(exit_code.value()));

  // A zero exit code is not taken as proof: the runtime is looked for again, and if it is still
  // missing the check ends with a warning box.
  if (env->RuntimePresent()) return StartupStep::kContinue;
  env->ShowMessageBox(StillMissingText(), kMbOk | kMbIconWarning);
  return StartupStep::kStop;
}

StartupStep ensure_webview_runtime() {
  BootstrapSettings settings = BootstrapSettingsFromEnvironment();
  LinuxBootstrapEnv env(settings);
  return ensure_webview_runtime(&env, settings);
}

Result<std::string> download_webview_bootstrapper(const std::string& url) {
  // The promise is shared with the task so that it stays alive for as long as the task needs it.
  // get() blocks this thread until FetchBody's result, success or error, is set on the runtime.
  auto done = std::make_shared<std::promise<Result<std::string>>>();
  std::future<Result<std::string>> result = done->get_future();
  Runtime::Shared().Spawn([url, done] { done->set_value(FetchBody(url)); });
  return result.get();
}

}  // namespace vendoria::app
