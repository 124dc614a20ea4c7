/*
 * Tests the WebView2 start-up bootstrap: the French message texts, the steps of
 * ensure_webview_runtime over a scripted in-memory BootstrapEnv, the libsodium detached-signature
 * check of the installer, and the real Linux BootstrapEnv run end to end against a loopback HTTP
 * server that serves shell-script installers and their signatures. The fake and scripted
 * environments take runtime-check answers from a list whose last answer repeats. They answer yes
 * to the first message box and OK to every later one, so each case is fixed by its setup alone.
 * Cases compare the ordered call log, the boxes with their style flags, and the final StartupStep.
 */
#include "shell/app/webview2.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "shell/common/text.h"
#include "tests/http/local_server.h"

namespace vendoria::app {
namespace {

namespace fs = std::filesystem;

// Expected value of HelpParagraph(); the failure and still-missing boxes end with it after a blank
// line.
const std::string kHelp =
    "Vous pouvez aussi installer « Microsoft Edge WebView2 Runtime » (programme d’installation autonome x64) depuis "
    "https://developer.microsoft.com/microsoft-edge/webview2/, ou le réparer dans Paramètres › Applications, puis "
    "relancer Vendoria.";
// The whole box for a failed download, built by FailureText(DownloadFailedReason()); the
// end-to-end cases expect it for any non-success HTTP status, a redirect loop or a closed port.
const std::string kDownloadBox =
    "WebView2 n’a pas pu être installé : téléchargement impossible. Vérifiez la connexion internet.\n\n" + kHelp;

TEST(BootstrapTextsTest, BoxesReadAsTheSystemWritesThem) {
  EXPECT_EQ(HelpParagraph(), kHelp);
  EXPECT_EQ(ConsentText(),
            "Vendoria a besoin de Microsoft Edge WebView2 pour afficher sa fenêtre. Ce composant de Windows est "
            "absent ou endommagé sur cet ordinateur.\n\nL’installer maintenant ? Il faut une connexion internet ; "
            "cela prend une à deux minutes.");
  EXPECT_EQ(FailureText(DownloadFailedReason()), kDownloadBox);
  EXPECT_EQ(StillMissingText(),
            "WebView2 n’est toujours pas disponible. Redémarrez l’ordinateur puis relancez Vendoria.\n\n" + kHelp);
  EXPECT_EQ(InstallerExitReason(1), "l’installateur de Microsoft a échoué (code 1).");
  EXPECT_EQ(InstallerExitReason(-1), "l’installateur de Microsoft a échoué (code -1).");
  // 0x80070002 as unsigned is 2147942402; read as int32_t it is 2147942402 - 4294967296 =
  // -2147024894, so the reason prints the signed value.
  EXPECT_EQ(InstallerExitReason(static_cast<int32_t>(0x80070002u)),
            "l’installateur de Microsoft a échoué (code -2147024894).");
  EXPECT_EQ(InstallerPath("/tmp"), "/tmp/MicrosoftEdgeWebview2Setup.exe");
  // A trailing slash on the folder is not doubled: both /tmp and /var/tmp/ join the file name with
  // a single separator.
  EXPECT_EQ(InstallerPath("/var/tmp/"), "/var/tmp/MicrosoftEdgeWebview2Setup.exe");
}

// The next of the scripted answers of the runtime check; the last one stays.
bool NextPresent(std::vector<bool>* answers) {
  // answers must hold at least one element, since front() on an empty vector is undefined; erasing
  // only while more than one remains makes {false, true} answer false once, then true on every
  // later check.
  bool p = answers->front();
  if (answers->size() > 1) answers->erase(answers->begin());
  return p;
}

// An in-memory system: every answer scripted, every call logged.
class FakeBootstrapEnv : public BootstrapEnv {
 public:
  // Default {false}: the runtime is missing on the first check and on every later one unless a
  // case replaces this.
  std::vector<bool> present = {false};  // successive answers of the runtime check
  // Answer to the first box only, the consent question; later boxes get kIdOk.
  int consent = kIdYes;
  bool download_ok = true;
  // Empty means success; any other text becomes the Status error, and the same holds for
  // verify_error and run_error.
  std::string write_error;
  std::string verify_error;
  std::string run_error;
  // Returned by RunAndWait when run_error is empty; a nonzero value stands for a failed install.
  int32_t exit_code = 0;
  // Each call appends one entry such as "check" or "write /t/..."; the cases compare the whole
  // vector, so both order and count matter.
  std::vector<std::string> log;
  std::vector<std::pair<std::string, uint32_t>> boxes;

  bool RuntimePresent() override {
    log.push_back("check");
    return NextPresent(&present);
  }
  int ShowMessageBox(const std::string& text, uint32_t style) override {
    log.push_back("box");
    boxes.emplace_back(text, style);
    // Counting after the append gives the first box the scripted consent and every later box
    // kIdOk.
    return boxes.size() == 1 ? consent : kIdOk;
  }
  // A fixed folder, so InstallerPath yields /t/MicrosoftEdgeWebview2Setup.exe, the exe path the
  // cases expect.
  std::string TempDir() override { return "/t"; }
  Result<std::string> Download(const std::string& url) override {
    log.push_back("download " + url);
    if (!download_ok) return Result<std::string>::Error("Couldn't connect to server");
    // Any body will do: the fake writer and verifier never read it.
    return std::string("MZ");
  }
  Status WriteFile(const std::string& path, std::string_view bytes) override {
    log.push_back("write " + path);
    return write_error.empty() ? Status::Ok() : Status::Error(write_error);
  }
  Status VerifyInstaller(const std::string& path) override {
    log.push_back("verify " + path);
    return verify_error.empty() ? Status::Ok() : Status::Error(verify_error);
  }
  Result<int32_t> RunAndWait(const std::string& path, const std::string& argument) override {
    log.push_back("run " + path + " " + argument);
    if (!run_error.empty()) return Result<int32_t>::Error(run_error);
    return exit_code;
  }
  void RemoveFile(const std::string& path) override { log.push_back("remove " + path); }
};

TEST(EnsureWebviewRuntimeTest, EveryOutcomeOverAFakeSystem) {
  const std::string exe = "/t/MicrosoftEdgeWebview2Setup.exe";
  const std::string consent_box = ConsentText();
  // The calls of a run that gets that far, in their order.
  const std::string download = "download " + std::string(kBootstrapperUrl);
  const std::string write = "write " + exe;
  const std::string verify = "verify " + exe;
  // The installer gets exactly one argument, /install.
  const std::string run = "run " + exe + " /install";
  const std::string remove = "remove " + exe;
  using Boxes = std::vector<std::pair<std::string, uint32_t>>;
  // One scenario: setup changes a default fake, then the result, the full call log and the boxes
  // after consent are checked.
  struct Case {
    const char* name;
    void (*setup)(FakeBootstrapEnv*);
    StartupStep want;
    std::vector<std::string> log;
    Boxes boxes;  // after the consent box, which every case past the first shows
  };
  // Most cases fail one step later than the one before, so a log is the earlier log plus the calls
  // reached. The file is removed after a failed verification or once the installer has run and
  // returned; a failed write or a failed start leaves no remove in the log.
  const std::vector<Case> cases = {
      {"runtime present: nothing else happens", [](FakeBootstrapEnv* e) { e->present = {true}; },
       StartupStep::kContinue, {"check"}, {}},
      {"consent declined", [](FakeBootstrapEnv* e) { e->consent = kIdNo; }, StartupStep::kStop,
       {"check", "box"}, {}},
      {"consent box cannot be shown", [](FakeBootstrapEnv* e) { e->consent = 0; }, StartupStep::kStop,
       {"check", "box"}, {}},
      {"download fails: no file is written", [](FakeBootstrapEnv* e) { e->download_ok = false; },
       StartupStep::kStop, {"check", "box", download, "box"}, {{kDownloadBox, 0x10}}},
      {"write fails: the system's text, the file stays",
       [](FakeBootstrapEnv* e) { e->write_error = "Permission denied (os error 13)"; }, StartupStep::kStop,
       {"check", "box", download, write, "box"},
       {{FailureText("Permission denied (os error 13)"), 0x10}}},
      {"installer not the vendor's: deleted, never run",
       [](FakeBootstrapEnv* e) { e->verify_error = InstallerUnverifiedReason(); }, StartupStep::kStop,
       {"check", "box", download, write, verify, remove, "box"},
       {{FailureText(InstallerUnverifiedReason()), 0x10}}},
      {"installer cannot start: the file stays",
       [](FakeBootstrapEnv* e) { e->run_error = "Exec format error (os error 8)"; }, StartupStep::kStop,
       {"check", "box", download, write, verify, run, "box"},
       {{FailureText("Exec format error (os error 8)"), 0x10}}},
      {"installer exit code 1: deleted, failure box", [](FakeBootstrapEnv* e) { e->exit_code = 1; },
       StartupStep::kStop,
       {"check", "box", download, write, verify, run, remove, "box"},
       {{FailureText("l’installateur de Microsoft a échoué (code 1)."), 0x10}}},
      {"installer exit code -1", [](FakeBootstrapEnv* e) { e->exit_code = -1; }, StartupStep::kStop,
       {"check", "box", download, write, verify, run, remove, "box"},
       {{FailureText("l’installateur de Microsoft a échoué (code -1)."), 0x10}}},
      {"installed but still missing", [](FakeBootstrapEnv* e) { e->present = {false, false}; },
       StartupStep::kStop,
       {"check", "box", download, write, verify, run, remove, "check", "box"},
       {{StillMissingText(), 0x30}}},
      {"installed and found: start-up goes on", [](FakeBootstrapEnv* e) { e->present = {false, true}; },
       StartupStep::kContinue,
       {"check", "box", download, write, verify, run, remove, "check"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake per case, so scripted answers and logs never carry over.
    FakeBootstrapEnv env;
    c.setup(&env);
    // The fake's VerifyInstaller replaces the real signature check, so default settings are enough
    // here.
    EXPECT_EQ(ensure_webview_runtime(&env, BootstrapSettings{}), c.want);
    EXPECT_EQ(env.log, c.log);
    Boxes want;
    // A log longer than the lone "check" means the runtime was missing and the consent box (style
    // 0x44) came first, so it is put ahead of the case's expected boxes.
    if (c.log.size() > 1) want.emplace_back(consent_box, 0x44);
    want.insert(want.end(), c.boxes.begin(), c.boxes.end());
    EXPECT_EQ(env.boxes, want);
  }
}

// Signs installers like the vendor would, with a key made for the test.
struct TestSigner {
  // Raw key pair from libsodium's crypto_sign API, made fresh in each constructor, so the vendor
  // and stranger signers hold different keys.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  TestSigner() {
    // sodium_init returns a negative value only when the library cannot be set up; 0 and 1 both
    // mean ready, so only < 0 aborts.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
  }
  // The public key is handed out base64-encoded, the form the settings and
  // VerifyInstallerSignature take.
  std::string PublicKey() const { return Base64Encode(std::string(reinterpret_cast<const char*>(pk), sizeof pk)); }
  // Returns the raw crypto_sign_BYTES signature, not base64; the signature test expects the
  // verifier to take both forms.
  std::string Sign(const std::string& bytes) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sk);
    return sig;
  }
};

TEST(VerifyInstallerSignatureTest, AcceptsOnlyTheKeyHoldersSignature) {
  const TestSigner vendor;
  const TestSigner other;
  const std::string installer = "installer bytes";
  const std::string sig = vendor.Sign(installer);
  const std::string key = vendor.PublicKey();
  const std::string other_key = other.PublicKey();
  struct Case {
    std::string installer, signature, key;
    bool ok;
  };
  // Raw and base64-plus-newline signatures pass. A changed installer, another signer's key, a
  // signature cut by one byte, an empty signature or key, a key that is not base64 and a base64
  // key of the wrong length all fail.
  const Case cases[] = {
      {installer, sig, key, true},
      {installer, Base64Encode(sig) + "\n", key, true},
      {installer + "!", sig, key, false},
      {installer, sig, other_key, false},
      {installer, sig.substr(1), key, false},
      {installer, "", key, false},
      {installer, sig, "", false},
      {installer, sig, "not base64", false},
      {installer, sig, Base64Encode("short"), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The case index is streamed so a failure names its row.
    EXPECT_EQ(VerifyInstallerSignature(cases[i].installer, cases[i].signature, cases[i].key).ok(), cases[i].ok)
        << i;
  }
}

// The system's implementation with the runtime check and the boxes played.
class ScriptedLinuxEnv : public LinuxBootstrapEnv {
 public:
  // Only the runtime check, the boxes and the temp folder are scripted; download, write, verify,
  // run and remove stay the real Linux implementation built from the settings.
  ScriptedLinuxEnv(BootstrapSettings s, std::string temp, std::vector<bool> present)
      : LinuxBootstrapEnv(std::move(s)), temp_(std::move(temp)), present_(std::move(present)) {}
  bool RuntimePresent() override { return NextPresent(&present_); }
  int ShowMessageBox(const std::string& text, uint32_t style) override {
    boxes.emplace_back(text, style);
    // Yes to the consent box and OK to every later box, as in the fake.
    return boxes.size() == 1 ? kIdYes : kIdOk;
  }
  std::string TempDir() override { return temp_; }
  // Every box shown, with its style, in order; the test reads it after each run.
  std::vector<std::pair<std::string, uint32_t>> boxes;

 private:
  std::string temp_;
  std::vector<bool> present_;
};

using testing::TempDir;

// A missing file reads as an empty string, so an installer that never ran leaves "" for the
// marker.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EnsureWebviewRuntimeLinuxTest, DownloadWriteVerifyRunDeleteAgainstALoopbackServer) {
  TempDir work;
  // Each run of an installer script appends one line here; it is removed before every case.
  const std::string marker = work.path() + "/ran";
  // An installer that records how it was started, then ends with `code`.
  auto installer = [&](const std::string& tail) {
    // Appends "$#:$1", the argument count and the first argument, so a run with the single
    // argument /install records "1:/install".
    return "#!/bin/sh\necho \"$#:$1\" >> '" + marker + "'\n" + tail + "\n";
  };
  const std::string ok_installer = installer("exit 0");
  const std::string failing_installer = installer("exit 1");
  // The shell kills itself with signal 9, so no exit code is returned; the case expects the reason
  // for code 137, which is 128 plus that signal number.
  const std::string killed_installer = installer("kill -9 $$");
  TestSigner vendor;
  TestSigner stranger;
  // Answers by path: {status, body, Location}.
  const std::map<std::string, std::array<std::string, 3>> answers = {
      {"/ok", {"200", ok_installer, ""}},
      {"/ok.sig", {"200", vendor.Sign(ok_installer), ""}},
      {"/redirect", {"302", "", "/hop"}},
      {"/hop", {"301", "", "/ok"}},
      {"/odd-status", {"399", ok_installer, ""}},
      {"/failing", {"200", failing_installer, ""}},
      {"/failing.sig", {"200", vendor.Sign(failing_installer), ""}},
      {"/killed", {"200", killed_installer, ""}},
      {"/killed.sig", {"200", vendor.Sign(killed_installer), ""}},
      {"/forged.sig", {"200", stranger.Sign(ok_installer), ""}},
      {"/not-a-program", {"200", std::string("MZ\x90\0\3", 5), ""}},
      {"/not-a-program.sig", {"200", vendor.Sign(std::string("MZ\x90\0\3", 5)), ""}},
      {"/404", {"404", "no", ""}},
      {"/503", {"503", "busy", ""}},
      {"/400", {"400", ok_installer, ""}},
      {"/599", {"599", ok_installer, ""}},
      {"/loop", {"302", "", "/loop"}},
  };
  // Unknown paths get 404, which also serves the /nothing.sig case; a non-empty Location is sent
  // as a header for the redirect entries.
  testing::LocalServer server([&answers](const testing::ReceivedRequest& request) {
    auto it = answers.find(request.target);
    if (it == answers.end()) return testing::Respond(404, "missing");
    const auto& [status, body, location] = it->second;
    std::vector<std::string> fields;
    if (!location.empty()) fields.push_back("Location: " + location);
    return testing::Respond(std::stoi(status), body, fields);
  });
  // Port 1 on loopback is expected to refuse the connection, so the download fails without any
  // server involved.
  const std::string closed_port = "http://127.0.0.1:1/ok";

  struct Case {
    const char* name;
    std::string url;
    std::string signature_path;  // "" = none configured
    std::string temp;            // "" = the test folder
    std::vector<bool> present;
    StartupStep want;
    std::string box;  // the box after consent ("" = none)
    uint32_t style;
    std::string ran;  // what the installer recorded
    // Whether the installer must still exist afterwards; it is checked only in the test folder.
    bool file_left;
  };
  // Temp folders that make the write fail in distinct ways: a path that does not exist, a regular
  // file used as a folder, a folder with another user's file at the installer's name, and a FIFO
  // there.
  const std::string missing_dir = work.path() + "/missing";
  const std::string file_as_dir = work.path() + "/plain-file";
  std::ofstream(file_as_dir) << "x";
  const std::string foreign_dir = work.path() + "/foreign";
  fs::create_directory(foreign_dir);
  // Plants a file at the installer's name before any run.
  std::ofstream(InstallerPath(foreign_dir)) << "someone else's";
  // Only root can give a file away; elsewhere that case is left out.
  const bool foreign_file = ::chown(InstallerPath(foreign_dir).c_str(), 65534, 65534) == 0;
  // A FIFO planted at the installer's name, as anyone could in /tmp.
  const std::string fifo_dir = work.path() + "/fifo";
  fs::create_directory(fifo_dir);
  // mkfifo must succeed, else the FIFO case would test an ordinary write.
  ASSERT_EQ(::mkfifo(InstallerPath(fifo_dir).c_str(), 0666), 0);
  // Local failures expect the system's error text, any HTTP or connection failure expects
  // kDownloadBox, and an absent, forged or unconfigured signature expects the unverified reason.
  // ran is non-empty only where the script actually started, and a 399 with a body counts as a
  // successful download.
  std::vector<Case> cases = {
      {"200: written, verified, run with /install, deleted, found", server.Url("/ok"), "/ok.sig", "",
       {false, true}, StartupStep::kContinue, "", 0, "1:/install\n", false},
      {"redirects followed to a final 200", server.Url("/redirect"), "/ok.sig", "", {false, true},
       StartupStep::kContinue, "", 0, "1:/install\n", false},
      {"a 3xx that is not followed is accepted", server.Url("/odd-status"), "/ok.sig", "", {false, true},
       StartupStep::kContinue, "", 0, "1:/install\n", false},
      {"exit 0 but still missing", server.Url("/ok"), "/ok.sig", "", {false, false}, StartupStep::kStop,
       StillMissingText(), 0x30, "1:/install\n", false},
      {"exit 1", server.Url("/failing"), "/failing.sig", "", {false}, StartupStep::kStop,
       FailureText(InstallerExitReason(1)), 0x10, "1:/install\n", false},
      {"installer killed by a signal", server.Url("/killed"), "/killed.sig", "", {false}, StartupStep::kStop,
       FailureText(InstallerExitReason(137)), 0x10, "1:/install\n", false},
      {"status 404", server.Url("/404"), "/ok.sig", "", {false}, StartupStep::kStop, kDownloadBox, 0x10, "",
       false},
      {"status 503", server.Url("/503"), "/ok.sig", "", {false}, StartupStep::kStop, kDownloadBox, 0x10, "",
       false},
      {"status 400", server.Url("/400"), "/ok.sig", "", {false}, StartupStep::kStop, kDownloadBox, 0x10, "",
       false},
      {"status 599", server.Url("/599"), "/ok.sig", "", {false}, StartupStep::kStop, kDownloadBox, 0x10, "",
       false},
      {"too many redirects", server.Url("/loop"), "/ok.sig", "", {false}, StartupStep::kStop, kDownloadBox, 0x10,
       "", false},
      {"nothing listens", closed_port, "/ok.sig", "", {false}, StartupStep::kStop, kDownloadBox, 0x10, "", false},
      {"temporary folder missing", server.Url("/ok"), "/ok.sig", missing_dir, {false}, StartupStep::kStop,
       FailureText("No such file or directory (os error 2)"), 0x10, "", false},
      {"temporary folder is a file", server.Url("/ok"), "/ok.sig", file_as_dir, {false}, StartupStep::kStop,
       FailureText("Not a directory (os error 20)"), 0x10, "", false},
      {"signature by someone else: deleted, never run", server.Url("/ok"), "/forged.sig", "", {false},
       StartupStep::kStop, FailureText(InstallerUnverifiedReason()), 0x10, "", false},
      {"signature missing on the server", server.Url("/ok"), "/nothing.sig", "", {false}, StartupStep::kStop,
       FailureText(InstallerUnverifiedReason()), 0x10, "", false},
      {"no key configured", server.Url("/ok"), "", "", {false}, StartupStep::kStop,
       FailureText(InstallerUnverifiedReason()), 0x10, "", false},
      {"a FIFO at the installer's name: refused at once, nothing run", server.Url("/ok"), "/ok.sig", fifo_dir,
       {false}, StartupStep::kStop, FailureText("No such device or address (os error 6)"), 0x10, "", false},
      {"not a program: cannot start, the file stays", server.Url("/not-a-program"), "/not-a-program.sig", "",
       {false}, StartupStep::kStop, FailureText("Exec format error (os error 8)"), 0x10, "", true},
  };
  // Added only when the chown above worked; the write must then be refused with the permission
  // error instead of writing into the other account's file.
  if (foreign_file) {
    cases.push_back({"an earlier file of another user is not written to", server.Url("/ok"), "/ok.sig", foreign_dir,
                     {false}, StartupStep::kStop, FailureText("Operation not permitted (os error 1)"), 0x10, "",
                     false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's record so ran reflects this run alone.
    fs::remove(marker);
    BootstrapSettings settings;
    settings.bootstrapper_url = c.url;
    // Signature URL and public key are set together or not at all; an empty signature_path leaves
    // both unset, which the no-key case relies on.
    if (!c.signature_path.empty()) {
      settings.signature_url = server.Url(c.signature_path);
      settings.installer_public_key = vendor.PublicKey();
    }
    const std::string temp = c.temp.empty() ? work.path() : c.temp;
    // An earlier file of the same name is overwritten, not appended to.
    if (c.file_left) std::ofstream(InstallerPath(temp)) << std::string(10000, 'o');
    // The settings go both to the environment, whose real download and verify use them, and to
    // ensure_webview_runtime.
    ScriptedLinuxEnv env(settings, temp, c.present);
    EXPECT_EQ(ensure_webview_runtime(&env, settings), c.want);
    // Every case starts with present false, so each run reaches the consent box and it is always
    // the first box.
    ASSERT_GE(env.boxes.size(), 1u);
    EXPECT_EQ(env.boxes[0], std::make_pair(ConsentText(), 0x44u));
    if (c.box.empty()) {
      EXPECT_EQ(env.boxes.size(), 1u);
    } else {
      ASSERT_EQ(env.boxes.size(), 2u);
      EXPECT_EQ(env.boxes[1].first, c.box);
      EXPECT_EQ(env.boxes[1].second, c.style);
    }
    EXPECT_EQ(ReadAll(marker), c.ran);
    // Existence is checked only in the test folder, where no other setup places files at the
    // installer's name.
    if (c.temp.empty()) {
      EXPECT_EQ(fs::exists(InstallerPath(temp)), c.file_left);
    }
    if (c.file_left) {
      // Exactly the five downloaded bytes: had the 10000-byte file been appended to, 10005 bytes
      // would be found.
      EXPECT_EQ(ReadAll(InstallerPath(temp)), std::string("MZ\x90\0\3", 5));
    }
    // The error_code form keeps paths that cannot exist, such as one below a regular file, from
    // throwing between cases.
    std::error_code ignored;
    fs::remove(InstallerPath(temp), ignored);
  }
}

TEST(EnsureWebviewRuntimeLinuxTest, DownloadSendsTheClientDefaultsOnly) {
  testing::LocalServer server([](const testing::ReceivedRequest&) { return testing::Respond(200, "body"); });
  // A single 200 answer comes back as the body unchanged.
  Result<std::string> body = download_webview_bootstrapper(server.Url("/setup"));
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(body.value(), "body");
  std::vector<testing::ReceivedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/setup");
  EXPECT_EQ(requests[0].Header("accept"), "*/*");
  EXPECT_FALSE(requests[0].HasHeader("user-agent"));
}

TEST(EnsureWebviewRuntimeLinuxTest, LinkedEngineIsFoundWithoutAnyBox) {
  TempDir work;
  ::setenv("TMPDIR", work.path().c_str(), 1);
  LinuxBootstrapEnv env(BootstrapSettings{});
  EXPECT_EQ(env.TempDir(), work.path());
  // The runtime check reports the engine present, so ensure_webview_runtime returns before any
  // box.
  EXPECT_TRUE(env.RuntimePresent());
  // No box can open here without a display, and none is needed.
  EXPECT_EQ(ensure_webview_runtime(&env, BootstrapSettings{}), StartupStep::kContinue);
  // An empty folder shows nothing was downloaded or written.
  EXPECT_TRUE(fs::is_empty(work.path()));
  ::unsetenv("TMPDIR");
  // With TMPDIR unset, TempDir falls back to /tmp.
  EXPECT_EQ(env.TempDir(), "/tmp");
}

}  // namespace
}  // namespace vendoria::app
