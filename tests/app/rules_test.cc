// The framework's pure rules: asset lookup, Brotli streams, the invoke key,
// the acceptance of bridge calls and the init script's text.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "shell/app/assets.h"
#include "shell/app/bridge.h"
#include "shell/app/init_script.h"
#include "shell/app/startup.h"
#include "shell/common/json_text.h"

namespace vendoria::app {
namespace {

std::vector<uint8_t> Compress(const std::string& text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(Assets, CandidateKeysFollowTheLookupOrder) {
  struct Case {
    std::string path;
    std::vector<std::string> keys;
  } cases[] = {
      {"/app.js", {"/app.js", "/app.js.html", "/app.js/index.html", "/index.html"}},
      {"/ventes", {"/ventes", "/ventes.html", "/ventes/index.html", "/index.html"}},
      {"/ventes/", {"/ventes/", "/ventes.html", "/ventes/index.html", "/index.html"}},
      {"", {"/", "/.html", "/index.html", "/index.html"}},
      {"index.html", {"/index.html", "/index.html.html", "/index.html/index.html", "/index.html"}},
  };
  for (const Case& c : cases) EXPECT_EQ(CandidateKeys(c.path), c.keys) << c.path;
}

TEST(Assets, MimeTypes) {
  std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/_expo/static/js/web/index-abc.js", "text/javascript"},
      {"/assets/icon.ABC.PNG", "image/png"},
      {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/metadata.json", "application/json"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/LICENSE", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (auto [key, type] : cases) EXPECT_EQ(MimeTypeForKey(key), type) << key;
}

TEST(Assets, ServeTriesPathThenHtmlThenIndexThenRootIndex) {
  auto source = MemoryAssetSource({{"/index.html", "root"},
                                   {"/caisse.html", "caisse"},
                                   {"/rapports/index.html", "rapports"},
                                   {"/app.js", "js"}});
  std::tuple<const char*, const char*, const char*> cases[] = {
      {"/app.js", "js", "text/javascript"},
      {"/caisse", "caisse", "text/html"},
      {"/rapports", "rapports", "text/html"},
      {"/rapports/", "rapports", "text/html"},
      {"/ventes/jour/12", "root", "text/html"},  // a screen of the front end
      {"/", "root", "text/html"},
  };
  for (auto [path, body, type] : cases) {
    auto served = ServeAsset(*source, path);
    ASSERT_TRUE(served.ok()) << path;
    ASSERT_TRUE(served.value().has_value()) << path;
    EXPECT_EQ(served.value()->body, body) << path;
    EXPECT_EQ(served.value()->mime_type, type) << path;
  }
}

TEST(Assets, NothingServedWithoutRootIndex) {
  auto source = MemoryAssetSource({{"/app.js", "js"}});
  auto served = ServeAsset(*source, "/missing");
  ASSERT_TRUE(served.ok());
  EXPECT_FALSE(served.value().has_value());
}

TEST(Assets, BrotliSourceDecodesAndReportsDamage) {
  std::string page = "<!doctype html><p>Caisse n’est pas prête</p>";
  std::string big(300000, 'x');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  std::vector<uint8_t> page_stream = Compress(page);
  std::vector<uint8_t> big_stream = Compress(big);
  std::vector<uint8_t> truncated(big_stream.begin(), big_stream.begin() + big_stream.size() / 2);
  std::vector<uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  EmbeddedAsset table[] = {
      {"/index.html", page_stream}, {"/big.txt", big_stream},
      {"/cut.txt", truncated},      {"/bad.txt", garbage},
  };
  auto source = BrotliAssetSource(table);

  auto index = source->Get("/index.html");
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(index.value(), page);
  auto large = source->Get("/big.txt");  // larger than one decoding buffer
  ASSERT_TRUE(large.ok());
  EXPECT_EQ(large.value(), big);
  auto missing = source->Get("/nope");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value().has_value());

  auto cut = source->Get("/cut.txt");
  ASSERT_FALSE(cut.ok());
  EXPECT_NE(cut.error().find("truncated"), std::string::npos) << cut.error();
  auto bad = source->Get("/bad.txt");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("/bad.txt"), std::string::npos) << bad.error();
  auto served = ServeAsset(*source, "/bad.txt");
  EXPECT_FALSE(served.ok());
}

TEST(Assets, ExecutableHoldsEveryFileOfWebDist) {
  std::ifstream in(std::string(VENDORIA_WEB_DIST) + "/index.html", std::ios::binary);
  std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(expected.empty());
  auto index = EmbeddedAssets()->Get("/index.html");
  ASSERT_TRUE(index.ok()) << index.error();
  ASSERT_TRUE(index.value().has_value());
  EXPECT_EQ(*index.value(), expected);
}

TEST(InvokeKey, Z85MatchesTheReferenceVector) {
  const uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(Z85Encode(hello), "HelloWorld");
  const uint8_t zeros[4] = {}, ones[4] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(Z85Encode(zeros), "00000");
  EXPECT_EQ(Z85Encode(ones), "%nSc0");
}

TEST(InvokeKey, TwentyCharactersNewEachTime) {
  std::set<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    std::string key = MakeInvokeKey();
    EXPECT_EQ(key.size(), 20u);
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 50u);
}

BridgeRequest GoodRequest() {
  BridgeRequest r;
  r.method = "POST";
  r.path = "/__vendoria_invoke__/db_open";
  r.key = "k3y-k3y-k3y-k3y-k3y!";
  r.origin = "vendoria://localhost";
  r.content_type = "application/json";
  r.page_uri = "vendoria://localhost/index.html";
  r.window_label = "main";
  r.body = R"({"name":"ventes"})";
  return r;
}

TEST(BridgeCall, AcceptsTheProgramsOwnPageWithTheKey) {
  auto call = ReadBridgeCall(GoodRequest(), "k3y-k3y-k3y-k3y-k3y!");
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call.value().name, "db_open");
  EXPECT_EQ(std::get<Json>(call.value().payload), Json({{"name", "ventes"}}));
  EXPECT_EQ(call.value().window_label, "main");
}

TEST(BridgeCall, Refusals) {
  const std::string key = "k3y-k3y-k3y-k3y-k3y!";
  struct Case {
    const char* what;
    std::function<void(BridgeRequest&)> change;
    const char* error;
  } cases[] = {
      {"no key", [](BridgeRequest& r) { r.key.reset(); }, "invoke key missing or invalid"},
      {"wrong key", [](BridgeRequest& r) { r.key = "k3y-k3y-k3y-k3y-k3y?"; }, "invoke key missing or invalid"},
      {"key prefix", [](BridgeRequest& r) { r.key = "k3y-k3y"; }, "invoke key missing or invalid"},
      {"other window", [](BridgeRequest& r) { r.window_label = "popup"; },
       "calls are only accepted from the window main"},
      {"no window", [](BridgeRequest& r) { r.window_label = ""; },
       "calls are only accepted from the window main"},
      {"remote page", [](BridgeRequest& r) { r.page_uri = "https://example.invalid/"; },
       "calls are only accepted from the program's own pages"},
      {"look-alike host", [](BridgeRequest& r) { r.page_uri = "vendoria://localhost.evil/x"; },
       "calls are only accepted from the program's own pages"},
      {"foreign frame", [](BridgeRequest& r) { r.origin = "null"; },
       "calls are only accepted from the program's own pages"},
      {"GET", [](BridgeRequest& r) { r.method = "GET"; }, "calls must use POST"},
      {"bad escape", [](BridgeRequest& r) { r.path = "/__vendoria_invoke__/db%2"; }, "malformed command name"},
      {"bad JSON", [](BridgeRequest& r) { r.body = "{\"name\":"; }, "command arguments are not valid JSON"},
  };
  for (const Case& c : cases) {
    BridgeRequest r = GoodRequest();
    c.change(r);
    auto call = ReadBridgeCall(std::move(r), key);
    ASSERT_FALSE(call.ok()) << c.what;
    EXPECT_EQ(call.error(), c.error) << c.what;
  }
}

TEST(BridgeCall, NamesAndPayloadKinds) {
  const std::string key = "k3y-k3y-k3y-k3y-k3y!";
  BridgeRequest spaced = GoodRequest();
  spaced.path = "/__vendoria_invoke__/DB_OPEN%20";
  EXPECT_EQ(ReadBridgeCall(std::move(spaced), key).value().name, "DB_OPEN ");

  BridgeRequest builtin = GoodRequest();
  builtin.path = "/__vendoria_invoke__/plugin%3Awindow%7Ctitle";
  EXPECT_EQ(ReadBridgeCall(std::move(builtin), key).value().name, "plugin:window|title");

  BridgeRequest bytes = GoodRequest();
  bytes.content_type = "application/octet-stream";
  bytes.body = std::string("\x00\x01\xff", 3);
  auto raw = ReadBridgeCall(std::move(bytes), key);
  EXPECT_EQ(std::get<std::vector<uint8_t>>(raw.value().payload), (std::vector<uint8_t>{0, 1, 0xff}));

  BridgeRequest empty = GoodRequest();
  empty.body.clear();
  EXPECT_EQ(std::get<Json>(ReadBridgeCall(std::move(empty), key).value().payload), Json::object());

  // Each argument is held to the reader's depth limit on its own; -0 stays a
  // floating-point number.
  BridgeRequest deep = GoodRequest();
  deep.body = R"({"name":"a.db","zero":-0,"params":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto held = ReadBridgeCall(std::move(deep), key);
  ASSERT_TRUE(held.ok());
  const Json& args = std::get<Json>(held.value().payload);
  EXPECT_TRUE(IsUnreadable(args["params"]));
  EXPECT_EQ(args["name"], "a.db");
  EXPECT_TRUE(args["zero"].is_number_float());

  BridgeRequest no_origin = GoodRequest();  // the page address alone decides then
  no_origin.origin.reset();
  EXPECT_TRUE(ReadBridgeCall(std::move(no_origin), key).ok());
}

TEST(BridgeScript, CarriesTheKeyAndTheEntry) {
  std::string script = BridgeScript("ab\"cd");
  EXPECT_NE(script.find(R"(const key = "ab\"cd";)"), std::string::npos);
  EXPECT_NE(script.find("__VENDORIA_BRIDGE__"), std::string::npos);
  EXPECT_NE(script.find("\"vendoria://localhost/__vendoria_invoke__/\""), std::string::npos);
}

TEST(InitScript, TextAroundTheDesktopObject) {
  std::string desktop = DesktopObjectJson("linux", "1.0.3");
  EXPECT_EQ(desktop, R"({"os":"linux","version":"1.0.3"})");
  EXPECT_EQ(DesktopObjectJson("windows", "2.0.0-rc.1"), R"({"os":"windows","version":"2.0.0-rc.1"})");

  std::string script = InitScript(desktop);
  std::string first = "window.__VENDORIA_DESKTOP__ = Object.freeze({\"os\":\"linux\",\"version\":\"1.0.3\"});\n";
  EXPECT_EQ(script.substr(0, first.size()), first);
  EXPECT_NE(script.find("\nwindow.addEventListener(\"keydown\", function (event) {\n  "), std::string::npos);
  EXPECT_NE(script.find("\nwindow.addEventListener(\"contextmenu\", function (event) {\n  "), std::string::npos);
  EXPECT_EQ(script.substr(script.size() - 9), "}, true);");  // no line feed after the last statement
  EXPECT_EQ(script.find('\r'), std::string::npos);
  EXPECT_EQ(script.find('\t'), std::string::npos);
}

TEST(Startup, FailureReport) {
  EXPECT_EQ(StartupFailureText("cannot open the display"),
            "Vendoria n\u2019a pas pu démarrer: cannot open the display");
}

}  // namespace
}  // namespace vendoria::app
