// The setup hook and the built-in commands, over an in-memory application.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "shell/app/builtins.h"
#include "shell/app/context.h"
#include "shell/app/init_script.h"
#include "shell/app/setup.h"
#include "tests/app/fake_app.h"
#include "tests/support/call_sync.h"
#include "tests/support/temp_dir.h"

namespace vendoria::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using vendoria::testing::Answer;

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder must exist before its path goes into HOME and XDG_DATA_HOME, or the
    // hook would derive its paths from an empty base.
    ASSERT_FALSE(home_.path().empty());
    // The overwrite flag 1 replaces any HOME inherited from the runner, so every path the hook
    // derives lands inside this test's own folder.
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  }

  // home_ is declared before dir_ so that it is constructed first, because members initialise in
  // declaration order and dir_ copies home_'s path.
  vendoria::testing::TempDir home_{"vendoria-setup"};
  fs::path dir_ = home_.path();
};

TEST_F(SetupTest, RegistersStateThenOpensMainWithInitScript) {
  FakeApp app(build_context(MemoryAssetSource({})));
  ASSERT_TRUE(setup_app(app).ok());

  DesktopState* state = app.states().Get<DesktopState>();
  ASSERT_NE(state, nullptr);
  // The data folder is XDG_DATA_HOME joined with the identifier, and both DesktopState paths sit
  // inside it.
  fs::path data = dir_ / "data" / "com.bramwick.vendoria";
  EXPECT_EQ(state->databases_dir, data / "databases");
  EXPECT_EQ(state->vault_path, data / "secrets.bin");
  EXPECT_FALSE(fs::exists(dir_ / "data")) << "the hook creates no folder";

  ASSERT_EQ(app.opened.size(), 1u);
  EXPECT_TRUE(app.state_before_window);
  const WindowConfig& main = app.opened[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Bramwick Vendoria");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 800);
  EXPECT_EQ(main.min_width, 900);
  EXPECT_EQ(main.min_height, 600);
  EXPECT_TRUE(main.center);
  EXPECT_TRUE(main.maximized);
  EXPECT_FALSE(main.create) << "only the setup hook opens the window";
  // The main window gets exactly one init script, built from the platform and version as JSON.
  EXPECT_EQ(app.windows["main"]->scripts,
            std::vector<std::string>{InitScript(R"({"os":"linux","version":"1.0.3"})")});
}

// The state is registered before the window is looked up in the configuration, so a failing hook
// still leaves the state managed and opens no window.
TEST_F(SetupTest, NoWindowInConfigurationFailsAfterRegisteringState) {
  Context context = build_context(MemoryAssetSource({}));
  context.config.windows.clear();
  FakeApp app(std::move(context));
  Status status = setup_app(app);
  EXPECT_EQ(status.message(), "Fenêtre Vendoria absente de la configuration.");
  EXPECT_NE(app.states().Get<DesktopState>(), nullptr);
  EXPECT_TRUE(app.opened.empty());
}

// A DesktopState managed before the hook runs is the one that remains, with its own paths
// untouched, and the window still opens.
TEST_F(SetupTest, EarlierStateStaysAndWindowIsStillBuilt) {
  FakeApp app(build_context(MemoryAssetSource({})));
  auto first = std::make_unique<DesktopState>();
  first->databases_dir = "/elsewhere/databases";
  DesktopState* registered = first.get();
  ASSERT_TRUE(app.Manage(std::move(first)));
  ASSERT_TRUE(setup_app(app).ok());
  EXPECT_EQ(app.states().Get<DesktopState>(), registered);
  EXPECT_EQ(registered->databases_dir, "/elsewhere/databases");
  EXPECT_EQ(app.opened.size(), 1u);
}

TEST_F(SetupTest, WindowFailureIsTheHooksFailure) {
  FakeApp app(build_context(MemoryAssetSource({})));
  // Taking the "main" label beforehand makes opening the window fail, and the hook returns that
  // failure's message unchanged.
  app.windows["main"] = std::make_unique<testing::FakeWindow>("");
  EXPECT_EQ(setup_app(app).message(), "label taken");
}

TEST_F(SetupTest, NoHomeFolderFails) {
  // With both variables unset, no data folder can be derived, so the hook fails before it opens
  // any window.
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  FakeApp app(build_context(MemoryAssetSource({})));
  EXPECT_FALSE(setup_app(app).ok());
  EXPECT_TRUE(app.opened.empty());
}

// The reply callback writes into a shared Answer, which stays alive even if the Reply outlives
// this call. The copy returned only holds what was replied before HandleBuiltinCall returned;
// count stays 0 when no reply came and exceeds 1 on a duplicate.
Answer CallBuiltin(AppHandle& app, const std::string& name, Json args = Json::object(),
                   std::string_view label = "main") {
  auto answer = std::make_shared<Answer>();
  Invoke invoke;
  invoke.name = name;
  invoke.payload = std::move(args);
  invoke.reply = std::make_shared<Reply>([answer](bool ok, std::string text) {
    answer->ok = ok;
    answer->text = std::move(text);
    ++answer->count;
  });
  HandleBuiltinCall(app, label, /*local_origin=*/true, std::move(invoke));
  return *answer;
}

// Read-only queries answer with JSON text, such as a quoted string or true. Commands that change
// the window or app are refused by the ACL, and commands not offered are reported as not found.
TEST(Builtins, QueriesRefusalsAndUnofferedCommands) {
  FakeApp app(build_context(MemoryAssetSource({})));
  auto main = std::make_unique<testing::FakeWindow>("Bramwick Vendoria");
  main->maximized = true;
  app.windows["main"] = std::move(main);

  struct Case {
    std::string name;
    bool ok;
    std::string text;
  } cases[] = {
      {"plugin:window|title", true, "\"Bramwick Vendoria\""},
      {"plugin:window|is_maximized", true, "true"},
      {"plugin:app|name", true, "\"Vendoria\""},
      {"plugin:app|version", true, "\"1.0.3\""},
      {"plugin:app|identifier", true, "\"com.bramwick.vendoria\""},
      {"plugin:window|close", false, "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|set_title", false, "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:app|exit", false, "Command plugin:app|exit not allowed by ACL"},
      {"plugin:path|join", false, "Command plugin:path|join not found"},
      {"plugin:window|inner_size", false, "Command plugin:window|inner_size not found"},
  };
  for (const Case& c : cases) {
    Answer a = CallBuiltin(app, c.name);
    // A count of exactly 1 checks that each call is answered once, whether it was accepted or
    // refused.
    EXPECT_EQ(a.count, 1) << c.name;
    EXPECT_EQ(a.ok, c.ok) << c.name;
    EXPECT_EQ(a.text, c.text) << c.name;
  }
}

TEST(Builtins, WindowQueriesNameTheirWindow) {
  FakeApp app(build_context(MemoryAssetSource({})));
  app.windows["main"] = std::make_unique<testing::FakeWindow>("Bramwick Vendoria");
  // A "label" argument picks the window to query, so an unknown label fails. A call made from the
  // "popup" window is refused by the ACL before any lookup.
  Answer other = CallBuiltin(app, "plugin:window|title", {{"label", "absente"}});
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.text, "window not found");
  Answer from_popup = CallBuiltin(app, "plugin:window|title", Json::object(), "popup");
  EXPECT_FALSE(from_popup.ok);
  EXPECT_EQ(from_popup.text, "Command plugin:window|title not allowed by ACL");
}

}  // namespace
}  // namespace vendoria::app
