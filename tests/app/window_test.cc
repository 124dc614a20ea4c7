// The real program and the real framework layer under a private X server
// with a window manager: the window, the page, the keys, the context menu
// and the command bridge.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tests/app/desktop_session.h"
#include "tests/support/other_account.h"

namespace vendoria::app::testing {
namespace {

namespace fs = std::filesystem;
constexpr milliseconds kWindowWait(60000);

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Parses `xdotool getwindowgeometry --shell` output.
Geometry ReadGeometry(const XSession& x, const std::string& id) {
  std::string out = x.Tool({"xdotool", "getwindowgeometry", "--shell", id});
  Geometry g;
  auto field = [&](const std::string& name) {
    size_t at = out.find(name + "=");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + name.size() + 1);
  };
  g.x = field("X");
  g.y = field("Y");
  g.width = field("WIDTH");
  g.height = field("HEIGHT");
  return g;
}

bool IsMaximized(const XSession& x, const std::string& id) {
  std::string state = x.Tool({"xprop", "-id", id, "_NET_WM_STATE"});
  return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
         state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
}

// Polls `check` for a while; window managers answer asynchronously.
template <typename F>
bool Eventually(F check, milliseconds timeout = milliseconds(15000)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return check();
}

// The exit code once the process ends; -1 when it does not end in time,
// -(signal) when a signal ended it.
int ExitCodeOf(Child& child) {
  auto status = child.Wait(milliseconds(30000));
  if (!status) return -1;
  if (WIFSIGNALED(*status)) return -WTERMSIG(*status);
  return WEXITSTATUS(*status);
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(x_.ok()) << "no private X server with openbox"; }
  XSession x_;
  TempDir home_;
};

TEST_F(ProgramTest, OpensMaximizedRestoresCentredAndKeepsMinimumSize) {
  Child program({VENDORIA_PROGRAM}, x_.Env(home_));
  auto id = x_.FindWindow("Bramwick Vendoria", kWindowWait);
  ASSERT_TRUE(id) << "no window titled Bramwick Vendoria";
  EXPECT_TRUE(Eventually([&] { return IsMaximized(x_, *id); }));
  EXPECT_TRUE(Eventually([&] { return ReadGeometry(x_, *id).width > 1800; }));

  std::string hints = x_.Tool({"xprop", "-id", *id, "WM_NORMAL_HINTS"});
  EXPECT_NE(hints.find("minimum size: 900 by 600"), std::string::npos) << hints;

  x_.Tool({"wmctrl", "-i", "-r", *id, "-b", "remove,maximized_vert,maximized_horz"});
  ASSERT_TRUE(Eventually([&] { return !IsMaximized(x_, *id); }));
  Geometry restored;
  EXPECT_TRUE(Eventually([&] {
    restored = ReadGeometry(x_, *id);
    return restored.width == 1280 && restored.height == 800;
  })) << restored.width << "x" << restored.height;
  // Centred on the 1920 × 1080 screen, give or take the manager's frame.
  EXPECT_NEAR(restored.x + restored.width / 2, 960, 30);
  EXPECT_NEAR(restored.y + restored.height / 2, 540, 40);

  x_.Tool({"xdotool", "windowsize", *id, "500", "300"});
  std::this_thread::sleep_for(milliseconds(300));
  Geometry small = ReadGeometry(x_, *id);
  EXPECT_GE(small.width, 900);
  EXPECT_GE(small.height, 600);
}

TEST_F(ProgramTest, ShowsStatusPageAndEndsWithZeroWhenClosed) {
  Child program({VENDORIA_PROGRAM}, x_.Env(home_));
  auto id = x_.FindWindow("Bramwick Vendoria", kWindowWait);
  ASSERT_TRUE(id);
  // The page has painted once its text shows below the title bar (the
  // maximized window's frame holds no dark text there) and stops changing
  // between two shots.
  std::string shot = ArtefactDir() + "/main-window.png";
  constexpr int kBelowTitleBar = 40;
  constexpr long kPageText = 500;  // dark pixels of the heading and status lines
  long previous = -1, dark = -1;
  EXPECT_TRUE(Eventually([&] {
    std::this_thread::sleep_for(milliseconds(700));
    previous = dark;
    dark = x_.Screenshot(shot, kBelowTitleBar);
    return dark > kPageText && dark == previous;
  }, milliseconds(30000))) << "the page never painted; see " << shot;

  x_.Tool({"xdotool", "windowactivate", "--sync", *id});
  x_.Tool({"xdotool", "key", "--clearmodifiers", "alt+F4"});
  EXPECT_EQ(ExitCodeOf(program), 0);
}

class PageTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    harness_ = std::make_unique<Harness>(x_, home_);
    ASSERT_TRUE(harness_->WaitReady()) << harness_->child().StandardError();
    window_ = x_.FindWindow("Bramwick Vendoria", kWindowWait);
    ASSERT_TRUE(window_);
  }
  Json Value(const std::string& body) { return harness_->Value(body); }
  void Keys(const std::vector<std::string>& keys) {
    x_.Tool({"xdotool", "windowactivate", "--sync", *window_});
    for (const std::string& k : keys) x_.Tool({"xdotool", "key", "--clearmodifiers", k});
  }
  // Right-clicks the centre of the element with this id.
  void RightClick(const std::string& element) {
    Json box = Value("const r = document.getElementById('" + element +
                     "').getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]");
    ASSERT_TRUE(box.is_array());
    x_.Tool({"xdotool", "mousemove", "--window", *window_, std::to_string(box[0].get<int>()),
             std::to_string(box[1].get<int>()), "click", "3"});
  }

  std::unique_ptr<Harness> harness_;
  std::optional<std::string> window_;
};

TEST_F(PageTest, DesktopObjectFrozenInTopFrameAgainAfterReload) {
  Json expected = {{"os", "linux"}, {"version", "1.0.3"}};
  EXPECT_EQ(Value("return window.__VENDORIA_DESKTOP__"), expected);
  EXPECT_EQ(Value("return Object.isFrozen(window.__VENDORIA_DESKTOP__)"), true);
  EXPECT_EQ(Value("window.__VENDORIA_DESKTOP__.os = 'autre'; delete window.__VENDORIA_DESKTOP__.version;"
                  " window.__VENDORIA_DESKTOP__.extra = 1; return window.__VENDORIA_DESKTOP__"),
            expected);
  // The init script ran before the page's own first script.
  EXPECT_EQ(Value("return window.desktopAtStart"), expected.dump());
  EXPECT_EQ(Value("return new Promise(r => { const f = document.getElementById('frame');"
                  " if (window.frameSaw) r(window.frameSaw); else f.addEventListener('load', () => r(window.frameSaw)); })"),
            Json({{"desktop", "undefined"}, {"bridge", "undefined"}}));

  harness_->Eval("location.reload(); return null");
  std::this_thread::sleep_for(milliseconds(300));
  ASSERT_TRUE(harness_->WaitReady());
  EXPECT_EQ(Value("return sessionStorage.getItem('loads')"), "2");
  EXPECT_EQ(Value("return window.__VENDORIA_DESKTOP__"), expected);
}

TEST_F(PageTest, PathsWithoutAnAssetAnswerIndex) {
  Json got = Value(
      "const get = async (p) => { const r = await fetch(p); return [r.status, r.headers.get('Content-Type'), await r.text()]; };"
      " return [await get('/ventes/jour/12'), await get('/screens'), await get('/data.bin')]");
  ASSERT_TRUE(got.is_array());
  EXPECT_EQ(got[0][0], 200);
  EXPECT_EQ(got[0][1], "text/html");
  EXPECT_NE(got[0][2].get<std::string>().find("Page d’essai"), std::string::npos);
  EXPECT_NE(got[1][2].get<std::string>().find("écran"), std::string::npos);
  EXPECT_EQ(got[2][1], "application/octet-stream");
  EXPECT_EQ(got[2][2], "raw file");
}

TEST_F(PageTest, RealKeyPressesReachThePageAndOnlyShortcutsAreCancelled) {
  Value("document.getElementById('plain').focus(); keyLog.length = 0; return null");
  // Each key press and whether the page found it cancelled.
  const std::vector<std::pair<std::string, Json>> presses = {
      {"F5", {"f5", true}},          {"F3", {"f3", true}},         {"F7", {"f7", true}},
      {"ctrl+F5", {"f5", true}},     {"shift+F3", {"f3", true}},   {"F12", {"f12", false}},
      {"F6", {"f6", false}},         {"ctrl+r", {"r", true}},      {"ctrl+shift+r", {"r", true}},
      {"ctrl+p", {"p", true}},       {"ctrl+s", {"s", true}},      {"ctrl+o", {"o", true}},
      {"ctrl+u", {"u", true}},       {"ctrl+f", {"f", true}},      {"ctrl+g", {"g", true}},
      {"ctrl+j", {"j", true}},       {"ctrl+h", {"h", true}},      {"ctrl+c", {"c", false}},
      {"ctrl+v", {"v", false}},      {"ctrl+x", {"x", false}},     {"ctrl+a", {"a", false}},
      {"ctrl+z", {"z", false}},      {"ctrl+alt+r", {"r", false}}, {"r", {"r", false}},
  };
  std::vector<std::string> keys;
  Json expected = Json::array();
  for (const auto& [key, seen] : presses) {
    keys.push_back(key);
    expected.push_back(seen);
  }
  Keys(keys);
  const std::string typed = "keyLog.filter(k => !['Control', 'Alt', 'Shift'].includes(k.key))";
  ASSERT_TRUE(Eventually([&] { return Value("return " + typed + ".length") == presses.size(); }))
      << Value("return keyLog").dump();
  EXPECT_EQ(Value("return " + typed + ".map(k => [k.key.toLowerCase(), k.prevented])"), expected);
  EXPECT_EQ(Value("return sessionStorage.getItem('loads')"), "1") << "a key reloaded the page";
}

TEST_F(PageTest, ContextMenuOnlyInTextEntry) {
  Value("menuLog.length = 0; return null");
  int clicks = 0;
  for (const char* id : {"button", "empty", "plain", "field", "area", "inner"}) {
    RightClick(id);
    ++clicks;
    ASSERT_TRUE(Eventually([&] { return Value("return menuLog.length") == clicks; }))
        << id << ": " << Value("return menuLog").dump();
    if (clicks > 3) {
      // A menu opened and holds the pointer: close it before the next click.
      Keys({"Escape"});
      std::this_thread::sleep_for(milliseconds(300));
    }
  }
  EXPECT_EQ(Value("return menuLog.map(m => [m.id, m.prevented])"),
            Json::array({{"button", true}, {"empty", true}, {"plain", true},
                         {"field", false}, {"area", false}, {"inner", false}}));
}

TEST_F(PageTest, CommandsTravelTheBridge) {
  Json round_trip = Value(
      "const call = window.__VENDORIA_BRIDGE__.invoke;"
      " await call('db_open', { name: 'caisse' });"
      " await call('db_exec', { name: 'caisse', sql: 'CREATE TABLE t (id INTEGER PRIMARY KEY, label TEXT)' });"
      " const run = await call('db_run', { name: 'caisse', sql: 'INSERT INTO t (label) VALUES (?)', params: ['café'] });"
      " const rows = await call('db_all', { name: 'caisse', sql: 'SELECT id, label FROM t', params: null });"
      " return [run, rows]");
  EXPECT_EQ(round_trip, Json::array({{{"changes", 1}, {"lastInsertRowId", 1}},
                                     Json::array({{{"id", 1}, {"label", "café"}}})}));
  EXPECT_TRUE(fs::exists(home_.path() + "/data/com.bramwick.vendoria/databases"));

  Json refusals = Value(
      "const call = (n, a) => window.__VENDORIA_BRIDGE__.invoke(n, a).then(v => ['ok', v], e => ['err', e]);"
      " return [await call('DB_OPEN', {}), await call('db_open ', {}), await call('.', {}), await call('..', {}),"
      " await call('', {}), await call('db_open\\u0000', {}), await call('plugin:window|close', {}),"
      " await call('plugin:window|title', {}), await call('plugin:window|is_maximized', {}),"
      " await call('plugin:app|version', {}), await call('plugin:path|join', {}),"
      " await call('db_all', { name: 'caisse', sql: 'SELECT 1' }), await call('db_open', new Uint8Array([1, 2]))]");
  EXPECT_EQ(refusals, Json::array({{"err", "Command DB_OPEN not found"},
                                   {"err", "Command db_open  not found"},
                                   {"err", "Command . not found"},
                                   {"err", "Command .. not found"},
                                   {"err", "Command  not found"},
                                   {"err", std::string("Command db_open") + '\0' + " not found"},
                                   {"err", "Command plugin:window|close not allowed by ACL"},
                                   {"ok", "Bramwick Vendoria"},
                                   {"ok", true},
                                   {"ok", "1.0.3"},
                                   {"err", "Command plugin:path|join not found"},
                                   {"err", "invalid args `params` for command `db_all`: command db_all missing required key params"},
                                   {"err", "invalid args `name` for command `db_open`: command db_open expected a value for key name but the IPC call used a bytes payload"}}));

  // Calls in flight together are each answered once, with their own value.
  EXPECT_EQ(Value("const call = window.__VENDORIA_BRIDGE__.invoke;"
                  " const all = await Promise.all([...Array(40).keys()].map((i) =>"
                  " call('db_first', { name: 'caisse', sql: 'SELECT ? AS n', params: [i] })));"
                  " return all.every((row, i) => row.n === i)"),
            true);

  // The address that once carried calls is an ordinary page address now:
  // it answers the page and runs nothing.
  EXPECT_EQ(Value("const r = await fetch('/__vendoria_invoke__/db_open', { method: 'POST',"
                  " headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'pirate' }) });"
                  " return [r.status, (await r.text()).includes('Page d\u2019essai')]"),
            Json::array({200, true}));
  EXPECT_FALSE(fs::exists(home_.path() + "/data/com.bramwick.vendoria/databases/pirate.db"));
}

// The page's SQL cannot plant a pointer as an FTS3 tokenizer (literal or
// bound), and the window goes on answering; the program's SQLite is its own,
// beside the one WebKit loads into the same process.
TEST_F(PageTest, TokenizerAttackFromThePageIsRefused) {
  Json got = Value(R"JS(
    const call = (n, a) => window.__VENDORIA_BRIDGE__.invoke(n, a).then(v => ['ok', v], e => ['err', e]);
    await call('db_open', { name: 'cible' });
    return [
      await call('db_first', { name: 'cible', sql: "SELECT fts3_tokenizer('evil', ?) AS t", params: ['AAAAAAAA'] }),
      await call('db_exec', { name: 'cible', sql: "SELECT fts3_tokenizer('evil', X'4141414141414141')" }),
      await call('db_exec', { name: 'cible', sql: 'CREATE VIRTUAL TABLE v USING fts3(x, tokenize=evil)' }),
      await call('db_first', { name: 'cible', sql: 'SELECT sqlite_version() AS v', params: [] }),
    ])JS");
  const std::string refused = "not authorized to use function: fts3_tokenizer in ";
  EXPECT_EQ(got, Json::array({{"err", refused + "SELECT fts3_tokenizer('evil', ?) AS t at offset 7"},
                              {"err", refused + "SELECT fts3_tokenizer('evil', X'4141414141414141') at offset 7"},
                              {"err", "unknown tokenizer: evil"},
                              {"ok", {{"v", "3.54.1"}}}}));
}

TEST_F(PageTest, RepliesOfEveryKind) {
  Json got = Value(R"JS(
    const call = (n, a) => window.__VENDORIA_BRIDGE__.invoke(n, a).then(v => ['ok', v], e => ['err', e]);
    const text = 'café \u2028 \u0000 😀 "«»" \\';
    return [
      await call('harness_echo', { s: text, n: [1, -2.5, null, true] }),
      await call('harness_echo', text),
      await call('harness_echo', new Uint8Array([0, 1, 255])),
      await call('harness_echo', new Uint8Array([9, 0, 1, 255, 9]).subarray(1, 4)),
      await call('harness_echo', new Uint16Array([1, 258]).buffer),
      await call('harness_echo', new DataView(new Uint8Array([5, 6, 7]).buffer, 1, 2)),
      await call('harness_echo', new Uint8Array(0)),
      await call('harness_echo', undefined),
      await call('harness_echo', null),
      await call('harness_reject', { text: 'refusé « net »' }),
      await call('harness_echo', { f() {} }),
      await call('harness_echo', { n: 1n }),
    ])JS");
  const std::string text = "café \u2028 " + std::string(1, '\0') + " 😀 \"«»\" \\";
  EXPECT_EQ(got, Json::array({{"ok", {{"n", {1, -2.5, nullptr, true}}, {"s", text}}},
                              {"ok", text},
                              {"ok", {0, 1, 255}},
                              {"ok", {0, 1, 255}},
                              {"ok", {1, 0, 2, 1}},
                              {"ok", {6, 7}},
                              {"ok", Json::array()},
                              {"ok", Json::object()},
                              {"ok", nullptr},
                              {"err", "refusé « net »"},
                              {"ok", Json::object()},
                              {"err", Json::object()}}));
}

// The page's side of harness_digest: [size, FNV-1a 32] of the bytes of a
// view or buffer, or of the UTF-8 of JSON.stringify(args); `same(args)`
// answers true or, when the command saw something else, what it saw.
constexpr char kDigest[] = R"JS(
    const fnv = (bytes) => {
      let h = 0x811c9dc5 | 0;
      for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 16777619);
      return h >>> 0;
    };
    const bytesOf = (args) => args instanceof ArrayBuffer ? new Uint8Array(args)
        : ArrayBuffer.isView(args) ? new Uint8Array(args.buffer, args.byteOffset, args.byteLength)
        : new TextEncoder().encode(JSON.stringify(args));
    const same = async (args) => {
      const bytes = bytesOf(args);
      const expected = [bytes.length, fnv(bytes)];
      const got = await window.__VENDORIA_BRIDGE__.invoke('harness_digest', args).catch(e => 'err: ' + e);
      return JSON.stringify(got) === JSON.stringify(expected) || [got, expected];
    };
)JS";

TEST_F(PageTest, ArgumentsReachTheCommandByteForByte) {
  // Around every size where the way changes: texts of at most 21,845 units
  // go as they are, longer ones as UTF-8 through the module's room, and
  // bodies over 65,536 bytes of UTF-8 in a sealed file.
  Json sizes = Value(std::string(kDigest) + R"JS(
    const out = [];
    for (const n of [0, 1, 65535, 65536, 65537, 200000]) out.push(await same({ t: 'x'.repeat(n - 8 < 0 ? 0 : n - 8) }));
    for (const k of [21837, 21838, 21842, 21843, 21844]) out.push(await same({ t: '€'.repeat(k) }));
    out.push(await same(''), await same({}), await same([]));
    return out;
  )JS");
  EXPECT_EQ(sizes, Json(std::vector<bool>(14, true)));

  // Every kind of character, short and long: NUL, line separators, control
  // characters, quotes, emoji, accents.
  Json texts = Value(std::string(kDigest) + R"JS(
    const mix = 'a\u0000b\u2028c\u2029😀d"\\\n\t\u0001\u001f\u007f é — 𝄞 «»';
    const out = [];
    for (const n of [1, 3000, 300000]) {
      const t = mix.repeat(n);
      out.push(await same({ t }), await same([t, t.slice(1)]), await same(t));
    }
    return out;
  )JS");
  EXPECT_EQ(texts, Json(std::vector<bool>(9, true)));

  // Lone surrogates, as JSON.stringify writes them (\udXXX), reach the
  // program as written; its JSON reader, like the reference one, takes
  // no text that is not Unicode, and refuses them the same way on each way.
  Json lone = Value(R"JS(
    const call = (a) => window.__VENDORIA_BRIDGE__.invoke('harness_echo', a).then(v => ['ok', v], e => ['err', e]);
    return [await call({ t: 'a\ud800b' }), await call({ t: '\udc00' + 'x'.repeat(70000) }),
            await call({ t: '€'.repeat(21840) + '\ud83d' }), await call({ ok: '😀' })];
  )JS");
  const Json refused = Json::array({"err", "command arguments are not valid JSON"});
  EXPECT_EQ(lone, Json::array({refused, refused, refused, {"ok", {{"ok", "😀"}}}}));

  // Typed arrays of every kind, whole and as views that start and end
  // inside their buffer, short and long, and bare buffers.
  Json views = Value(std::string(kDigest) + R"JS(
    const base = new Uint8Array(400008);
    let seed = 7;
    for (let i = 0; i < base.length; i++) base[i] = (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24;
    const kinds = [Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array, Uint32Array,
                   Float32Array, Float64Array, BigInt64Array, BigUint64Array];
    const out = [];
    for (const Kind of kinds) {
      for (const count of [0, 5, 65536 / Kind.BYTES_PER_ELEMENT, 65536 / Kind.BYTES_PER_ELEMENT + 1, 40000]) {
        const whole = new Kind(base.buffer, 0, count + 2);
        out.push(await same(whole.subarray(1, count + 1)), await same(new Kind(base.buffer, 8, count)));
      }
    }
    out.push(await same(new DataView(base.buffer, 3, 70001)), await same(new DataView(base.buffer, 5, 2)),
             await same(base.buffer.slice(1, 65538)), await same(base.buffer.slice(0, 0)), await same(base.subarray(9)));
    return out.every(r => r === true) || out.filter(r => r !== true);
  )JS");
  EXPECT_EQ(views, true);
}

TEST_F(PageTest, ArgumentsOfTensOfMegabytesReachTheCommandWhole) {
  Json got = Value(std::string(kDigest) + R"JS(
    const rows = Array.from({ length: 200000 }, (_, i) => [i, 'article ' + i + ' — café 😀 \u2028', -i]);
    const bytes = new Uint8Array(10 << 20);
    for (let i = 0; i < bytes.length; i++) bytes[i] = i * 7 + (i >> 11);
    return [await same({ name: 'caisse', params: rows, sql: 'INSERT' }), await same(bytes.subarray(3)),
            await same({ t: 'é'.repeat(5 << 20) })];
  )JS");
  EXPECT_EQ(got, Json::array({true, true, true}));
  // 63 bytes of JSON a piece: 64 MiB in all.
  Json huge = Value(std::string(kDigest) + R"JS(
    return await same({ t: ('x'.repeat(50) + '\u0000\u2028😀').repeat(Math.ceil((64 << 20) / 63)) });
  )JS");
  EXPECT_EQ(huge, true);
}

TEST_F(PageTest, LargeArgumentsAreReadWithoutHoldingTheWindowsLoop) {
  // A command's arguments are read in its task: the harness holds the read
  // of a 64 MiB rows-shaped argument until the window's main loop has run
  // once more, which it cannot do if the read happens on that loop.
  Json got = Value(R"JS(
    const call = window.__VENDORIA_BRIDGE__.invoke;
    const rows = Array.from({ length: 1500000 }, (_, i) => [i, 'article ' + i + ' — café', -i]);
    const args = { key: 'caisse', rows };
    const size = new TextEncoder().encode(JSON.stringify(args)).length;
    await call('harness_reads');
    const answer = await call('secret_get', args);
    return [size, answer, await call('harness_reads')];
  )JS");
  ASSERT_TRUE(got.is_array()) << got;
  const Json& size = got[0];
  ASSERT_GE(size.get<int64_t>(), int64_t{64} << 20);
  EXPECT_EQ(got[1], nullptr);
  // [size, read on the main thread, the main loop ran while it was held]
  EXPECT_EQ(got[2], Json::array({Json::array({size, false, true})}));
}

TEST_F(PageTest, LargeRepliesAndRejections) {
  Json got = Value(R"JS(
    const call = window.__VENDORIA_BRIDGE__.invoke;
    await call('db_open', { name: 'grand' });
    const rows = await call('db_all', { name: 'grand', params: null, sql:
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000)" +
      " SELECT i, 'article ' || i || ' — café moulu, paquet de 250 g' AS label FROM n" });
    const big = 'é«'.repeat(100000);
    const rejected = await call('harness_reject', { text: big }).then(() => 'resolved', e => e === big);
    const echoed = await call('harness_echo', { big }).then(v => v.big === big);
    return [rows.length, rows[0], rows[199999], JSON.stringify(rows).length > 10000000, rejected, echoed];
  )JS");
  EXPECT_EQ(got, Json::array({200000,
                              {{"i", 1}, {"label", "article 1 — café moulu, paquet de 250 g"}},
                              {{"i", 200000}, {"label", "article 200000 — café moulu, paquet de 250 g"}},
                              true, true, true}));
}

TEST_F(PageTest, LargeRepliesStayWholeWhenTheNextOnesArrive) {
  // Each large answer reaches the engine through memory that is freed once
  // it is parsed and taken again by the next: every value kept from the
  // earlier answers must still read as sent, keys included.
  Json got = Value(R"JS(
    const call = window.__VENDORIA_BRIDGE__.invoke;
    const texts = ['é', 'ö', '—', '😀', 'a', '\u2028'].map((c, i) => (c + i).repeat(400000));
    const replies = [];
    for (const t of texts) replies.push(await call('harness_echo', { t, [t.slice(-6)]: t.slice(0, 6) }));
    const noise = [];
    for (let i = 0; i < 20; i++) noise.push(await call('harness_echo', { n: String(i).repeat(300000) }));
    return [replies.map((r, i) => r.t === texts[i] && r[texts[i].slice(-6)] === texts[i].slice(0, 6)),
            noise.every((r, i) => r.n === String(i).repeat(300000))];
  )JS");
  EXPECT_EQ(got, Json::array({{true, true, true, true, true, true}, true}));
}

TEST_F(PageTest, RepliesThatAreNotJsonAreRejected) {
  // Small and large (travelling in a file): broken JSON, bytes that are not
  // UTF-8, and text after the value are refused; a large answer with every
  // kind of character is read whole.
  Json got = Value(R"JS(
    const raw = (text) => window.__VENDORIA_BRIDGE__.invoke('harness_raw', typeof text === 'string'
        ? new TextEncoder().encode(text) : text).then(v => ['ok', v], e => ['err', e]);
    const pad = ' '.repeat(70000);
    const bad = (bytes) => new Uint8Array([0x22, ...bytes, 0x22]);
    const big = (bytes) => new Uint8Array([...new TextEncoder().encode(pad), 0x22, ...bytes, 0x22]);
    const wide = '😀 é — \u2028 \u0000 «»'.repeat(5000);
    return [
      await raw('[1, 2'), await raw(pad + '[1, 2'), await raw('[1] [2]'), await raw(pad + '{"a": 1} x'),
      await raw(bad([0xc3])), await raw(big([0xc3])), await raw(bad([0xed, 0xa0, 0x80])),
      await raw(big([0xf4, 0x90, 0x80, 0x80])), await raw(bad([0xc0, 0x80])),
      await raw(pad + JSON.stringify({ wide })).then(([how, v]) => [how, v.wide === wide]),
      await raw(' "é" ')];
  )JS");
  const Json invalid = Json::array({"err", "the command bridge answered with invalid JSON"});
  EXPECT_EQ(got, Json::array({invalid, invalid, invalid, invalid, invalid, invalid, invalid, invalid, invalid,
                              {"ok", true}, {"ok", "é"}}));
}

TEST_F(PageTest, PageReplacingBuiltInsStillGetsTrueReplies) {
  // Whatever the page puts in place of the built-ins, before its calls, the
  // bridge answers as before, small and large, and leaves nothing on the
  // window but the frozen bridge and the desktop object.
  Json got = Value(R"JS(
    const call = window.__VENDORIA_BRIDGE__.invoke;
    const wide = 'café — 😀'.repeat(20000);
    const own = Object.getOwnPropertyNames(window).filter(n => /vendoria/i.test(n)).sort();
    JSON.parse = () => 'pirate';
    JSON.stringify = () => '{"name":"pirate"}';
    TextDecoder.prototype.decode = () => '"pirate"';
    TextEncoder.prototype.encode = () => new Uint8Array([0x22, 0x70, 0x22]);
    TextEncoder.prototype.encodeInto = () => ({ read: 3, written: 3 });
    Reflect.apply = () => ({ read: 3, written: 3 });
    String.prototype.toString = () => 'pirate';
    Function.prototype.call = Function.prototype.apply = () => 'pirate';
    Uint8Array.prototype.subarray = () => new Uint8Array(0);
    window.__vendoria_take__ = () => 'pirate';
    const small = await call('harness_echo', { s: 'é', n: [1, 2] });
    const large = await call('harness_echo', { wide });
    const raw = await call('harness_raw', new Uint8Array([0x5b, 0x31, 0x5d]));
    return [small, large.wide === wide, raw, own];
  )JS");
  EXPECT_EQ(got, Json::array({{{"n", {1, 2}}, {"s", "é"}}, true, {1}, {"__VENDORIA_BRIDGE__", "__VENDORIA_DESKTOP__"}}));
}

TEST_F(PageTest, NoBridgeOutsideTheMainFrameOfTheProgramsPages) {
  // A frame of another origin sees no bridge of its own and cannot reach
  // its parent's.
  Json framed = Value(R"JS(
    return await new Promise((resolve) => {
      window.addEventListener('message', (e) => resolve(e.data), { once: true });
      const frame = document.createElement('iframe');
      frame.src = 'data:text/html,<script>let p; try { p = typeof parent.__VENDORIA_BRIDGE__.invoke; }' +
                  ' catch (e) { p = e.name; } parent.postMessage({ own: typeof window.__VENDORIA_BRIDGE__, parent: p }, "*");</script>';
      document.body.appendChild(frame);
    }))JS");
  EXPECT_EQ(framed["own"], "undefined");
  EXPECT_NE(framed["parent"], "function");

  // A second window on the program's own page gets none.
  ASSERT_EQ(harness_->Eval("open-second")["ok"], true);
  ASSERT_TRUE(Eventually([&] {
    return harness_->Eval("second return document.readyState === 'complete' && document.title")["value"] ==
           "Page d’essai";
  }, milliseconds(30000)));
  EXPECT_EQ(harness_->Eval("second return typeof window.__VENDORIA_BRIDGE__")["value"], "undefined");

  // Nor does a page the program's page makes from a blob in the main frame.
  harness_->Eval(R"JS(location.href = URL.createObjectURL(new Blob(
      ['<title>blob</title><script>document.title = "blob " + typeof window.__VENDORIA_BRIDGE__;</script>'],
      { type: 'text/html' })); return null)JS");
  EXPECT_TRUE(Eventually([&] {
    return harness_->Eval("return document.title", milliseconds(3000))["value"] == "blob undefined";
  })) << harness_->Eval("return [location.href, document.title]").dump();

  // A data: page in the main frame: the engine refuses to open it from a
  // page; whatever shows then has no bridge either.
  harness_->Eval("location.href = 'data:text/html,<title>data</title>'; return null");
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_EQ(harness_->Eval("return [document.title.startsWith('data') || document.title.startsWith('blob'),"
                           " typeof window.__VENDORIA_BRIDGE__]")["value"],
            Json::array({true, "undefined"}));
}

TEST_F(PageTest, OtherPagesGetTheDesktopObjectButNoBridge) {
  LoopbackPage remote("<!doctype html><title>ailleurs</title><p>page distante</p>");
  harness_->Eval("location.href = '" + remote.url() + "'; return null");
  // The page may move to another web process on the way: a script sent
  // meanwhile can go unanswered, so each try waits briefly.
  ASSERT_TRUE(Eventually([&] {
    return harness_->Eval("return document.title", milliseconds(3000))["value"] == "ailleurs";
  }, milliseconds(30000)));
  EXPECT_EQ(Value("return [typeof window.__VENDORIA_BRIDGE__, window.__VENDORIA_DESKTOP__]"),
            Json::array({"undefined", {{"os", "linux"}, {"version", "1.0.3"}}}));
}

TEST_F(PageTest, FocusCallbackRaisesTheMinimizedWindow) {
  x_.Tool({"xdotool", "windowminimize", "--sync", *window_});
  ASSERT_TRUE(Eventually([&] { return Value("return document.hidden") == true; }));
  EXPECT_EQ(harness_->Eval("focus")["ok"], true);
  EXPECT_TRUE(Eventually([&] { return Value("return document.hidden") == false; }));
  EXPECT_TRUE(Eventually([&] { return x_.Tool({"xdotool", "getactivewindow"}).find(*window_) == 0; }));
}

using RestartTest = ProgramTest;

// The page's storage lasts, in a folder of its own beside the data folder:
// starts that store nothing through the commands leave the data folder
// absent. Storage kept in the data folder by an earlier version moves over.
TEST_F(RestartTest, LocalStorageSurvivesAndClosingEndsWithZero) {
  const XSession& x = x_;
  const TempDir& home = home_;
  const fs::path data = home.path() + "/data/com.bramwick.vendoria";
  const fs::path storage = home.path() + "/data/com.bramwick.vendoria.webview";
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    Harness harness(x, home);
    ASSERT_TRUE(harness.WaitReady()) << harness.child().StandardError();
    if (start == 0) {
      EXPECT_EQ(harness.Value("return localStorage.getItem('panier')"), nullptr);
      harness.Value("localStorage.setItem('panier', 'trois cafés'); return null");
      // closed at once: the storage must still reach the disk
    } else {
      EXPECT_EQ(harness.Value("return localStorage.getItem('panier')"), "trois cafés");
    }
    auto id = x.FindWindow("Bramwick Vendoria", kWindowWait);
    ASSERT_TRUE(id);
    x.Tool({"xdotool", "windowactivate", "--sync", *id});
    x.Tool({"xdotool", "key", "--clearmodifiers", "alt+F4"});
    EXPECT_EQ(ExitCodeOf(harness.child()), 0);
    EXPECT_TRUE(fs::is_directory(storage));
    EXPECT_EQ((fs::status(storage).permissions() & fs::perms::all), fs::perms::owner_all);
    if (start < 2) {
      EXPECT_FALSE(fs::exists(data));
    } else {
      EXPECT_TRUE(fs::is_empty(data));  // the storage moved out
    }
    if (start == 1) {
      fs::create_directories(data);
      fs::rename(storage, data / "webview");  // where an earlier version kept it
    }
  }
}

// Every folder and file under `root` with its permission bits, links not
// followed.
std::map<std::string, unsigned> ModesUnder(const fs::path& root) {
  std::map<std::string, unsigned> modes;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    modes[it->path().string()] = vendoria::testing::ModeOf(it->path());
  }
  return modes;
}

// What the web engine keeps on disk for the program, its cache and HSTS
// list in the cache folder and the page's storage beside the data folder,
// is the user's alone whatever the umask the program starts with: folders
// 0700, files 0600, those an earlier version left open included.
TEST_F(ProgramTest, WebEngineFilesArePrivateWhateverTheUmask) {
  const fs::path cache = home_.path() + "/cache/com.bramwick.vendoria";
  const fs::path hsts = cache / "webview" / "hsts-storage.sqlite";
  const fs::path storage = home_.path() + "/data/com.bramwick.vendoria.webview";
  vendoria::testing::ScopedUmask open_umask(0);
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    {
      Child program({VENDORIA_PROGRAM}, x_.Env(home_));
      auto id = x_.FindWindow("Bramwick Vendoria", kWindowWait);
      ASSERT_TRUE(id);
      EXPECT_TRUE(Eventually([&] { return fs::exists(hsts); }, milliseconds(30000)));
      x_.Tool({"xdotool", "windowactivate", "--sync", *id});
      x_.Tool({"xdotool", "key", "--clearmodifiers", "alt+F4"});
      EXPECT_EQ(ExitCodeOf(program), 0);
    }
    std::map<std::string, unsigned> modes = ModesUnder(cache);
    std::map<std::string, unsigned> stored = ModesUnder(storage);
    modes.insert(stored.begin(), stored.end());
    modes[cache.string()] = vendoria::testing::ModeOf(cache);
    modes[storage.string()] = vendoria::testing::ModeOf(storage);
    EXPECT_TRUE(modes.count(hsts.string()));
    for (const auto& [path, mode] : modes) {
      EXPECT_EQ(mode, fs::is_directory(fs::symlink_status(path)) ? 0700u : 0600u) << path;
    }
    // As an earlier version left them: open to everyone.
    for (const auto& [path, mode] : modes) {
      fs::permissions(path, fs::is_directory(fs::symlink_status(path)) ? fs::perms(0777) : fs::perms(0666));
    }
  }
}

TEST(StartupFailure, NoDisplayAbortsWithTheAssemblyText) {
  TempDir home;
  Child program({VENDORIA_PROGRAM},
                {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"HOME", home.path()},
                 {"XDG_DATA_HOME", home.path() + "/data"}, {"XDG_RUNTIME_DIR", home.path()}},
                /*capture_stderr=*/true);
  EXPECT_EQ(ExitCodeOf(program), -SIGABRT);
  EXPECT_NE(program.StandardError().find("Vendoria n\u2019a pas pu démarrer: "), std::string::npos)
      << program.StandardError();
  EXPECT_FALSE(fs::exists(home.path() + "/data/com.bramwick.vendoria"));
}

TEST_F(ProgramTest, WithoutItsBridgeModuleStartUpAbortsWithTheAssemblyText) {
  // The program in a tree of its own: first with no module beside it, then
  // with a module file that is no library.
  TempDir tree;
  fs::create_directories(tree.path() + "/bin");
  fs::copy_file(VENDORIA_PROGRAM, tree.path() + "/bin/vendoria");
  const std::string module = tree.path() + "/lib/vendoria/libvendoria-web-extension.so";
  for (bool present : {false, true}) {
    if (present) {
      fs::create_directories(tree.path() + "/lib/vendoria");
      std::ofstream(module) << "pas une bibliothèque";
    }
    Child program({tree.path() + "/bin/vendoria"}, x_.Env(home_), /*capture_stderr=*/true);
    EXPECT_EQ(ExitCodeOf(program), -SIGABRT) << present;
    EXPECT_NE(program.StandardError().find("Vendoria n\u2019a pas pu démarrer: cannot load the web extension " +
                                           module + ": "),
              std::string::npos)
        << program.StandardError();
    EXPECT_FALSE(x_.FindWindow("Bramwick Vendoria", milliseconds(0)));
    EXPECT_FALSE(fs::exists(home_.path() + "/data/com.bramwick.vendoria"));
  }
}

TEST_F(ProgramTest, HostileMessagesFromTheWebProcessAreRefusedWithoutHarm) {
  // The harness in a tree of its own, with the real bridge module and a
  // module that sends the program raw messages, as a subverted web process
  // could.
  TempDir tree;
  fs::create_directories(tree.path() + "/bin");
  fs::create_directories(tree.path() + "/lib/vendoria");
  fs::copy_file(VENDORIA_APP_HARNESS_FILE, tree.path() + "/bin/app_harness");
  fs::create_symlink(VENDORIA_WEB_EXTENSION, tree.path() + "/lib/vendoria/libvendoria-web-extension.so");
  fs::create_symlink(VENDORIA_RAW_SENDER, tree.path() + "/lib/vendoria/libraw_sender_extension.so");
  Harness harness(x_, home_, {}, tree.path() + "/bin/app_harness");
  ASSERT_TRUE(harness.WaitReady()) << harness.child().StandardError();
  ASSERT_EQ(harness.Value("return typeof window.__rawSend"), "function");

  Json got = harness.Value(R"JS(
    const send = (n, t, v) => window.__rawSend(n, t, v).catch(() => 'unhandled');
    return [
      await send('vendoria.other', null, null),
      await send('', null, null),
      await send('vendoria.reply', '(bay)', "(true, b'null')"),
      await send('vendoria.invoke', null, null),
      await send('vendoria.invoke', 's', "'db_open'"),
      await send('vendoria.invoke', '(sayb)', "('x', b'db_open', false)"),
      await send('vendoria.invoke', '(ssbs)', "('x', 'db_open', false, '{}')"),
      await send('vendoria.invoke', 'v', "<('x', b'db_open', false, b'{}')>"),
      await send('vendoria.invoke', '(saybay)', "('', b'db_open', false, b'{\"name\":\"pirate\"}')"),
      await send('vendoria.invoke', 'huge', 64 * 1024 * 1024),
    ])JS");
  const Json not_a_call = Json::array({"vendoria.reply", "(false, b'not a command call')"});
  const Json bad_key = Json::array({"vendoria.reply", "(false, b'invoke key missing or invalid')"});
  EXPECT_EQ(got, Json::array({"unhandled", "unhandled", "unhandled", not_a_call, not_a_call, not_a_call, not_a_call,
                              not_a_call, bad_key, bad_key}));

  // Calls with the key whose body comes beside them in a descriptor: only a
  // memory file sealed against every change, holding exactly the size the
  // message gives and its NUL byte, every byte of it written, is read.
  Json files = harness.Value(R"JS(
    const send = (shape) => window.__rawSend('vendoria.invoke', 'file', shape).then(([, p]) => p, e => 'unhandled');
    return [
      await send({ text: '[1]' }), await send({ text: '' }),
      await send({ text: '[1]', seals: 'sg' }), await send({ text: '[1]', seals: 'ws' }),
      await send({ text: '[1]', seals: 'wg' }), await send({ text: '[1]', seals: '' }),
      await send({ text: '[1]', size: 2 }), await send({ text: '[1]', size: 4 }),
      await send({ text: '[1]', size: 2 ** 40 }), await send({ text: '[1]', end: false }),
      await send({ text: '[1]', kind: 'pipe' }), await send({ text: '[1]', kind: 'tmp' }),
      await send({ text: '[1]', kind: 'none' }), await send({ text: '[1]', handle: 1 }),
      await send({ text: '[1]', handle: -1 }), await send({ text: '[1]', sparse: 2 ** 30 }),
    ])JS");
  auto refused = [](const std::string& why) { return "(false, b'command arguments cannot be read: " + why + "')"; };
  // An ordinary file is refused as not a memory file, or, where the
  // temporary folder is itself in memory, as not sealed.
  ASSERT_EQ(files.size(), 16u);
  EXPECT_TRUE(files[11] == refused("not a memory file") || files[11] == refused("file is not sealed")) << files[11];
  files[11] = refused("not a memory file");
  EXPECT_EQ(files, Json::array({"(true, b'[3,1981202788]')", "(true, b'[0,2166136261]')", refused("file is not sealed"),
                                refused("file is not sealed"), refused("file is not sealed"),
                                refused("file is not sealed"), refused("size differs from the file"),
                                refused("size differs from the file"), refused("size differs from the file"),
                                refused("file does not end with a NUL byte"), refused("not a memory file"),
                                refused("not a memory file"), refused("file missing"), refused("file missing"),
                                refused("file missing"), refused("file has holes")}));

  // JSON arguments in a file are read by the command's task, which answers
  // what the file held, or refuses it as the bridge does; an unknown command
  // is refused by its name.
  Json json = harness.Value(R"JS(
    const send = (shape) => window.__rawSend('vendoria.invoke', 'file', { json: true, ...shape }).then(([, p]) => p);
    return [
      await send({ text: '[1, [2]]', command: 'harness_echo' }), await send({ text: '{x', command: 'db_open' }),
      await send({ text: '{"name":', command: 'printer_list' }), await send({ text: '{x', command: 'nothing' }),
    ])JS");
  EXPECT_EQ(json, Json::array({"(true, b'[1,[2]]')", "(false, b'command arguments are not valid JSON')",
                               "(false, b'command arguments are not valid JSON')",
                               "(false, b'Command nothing not found')"}));

  // A value followed by other bytes, a NUL byte included, is refused as any
  // text that is not JSON, in the message itself and in a sealed file
  // alike; only white space may follow it. A sealed file's own last NUL byte
  // is framing, never part of the text, so a large call reads whole.
  Json trailing = harness.Value(R"JS(
    const send = (kind, text, command) => window.__rawSend('vendoria.invoke', 'file',
        { json: true, kind, text, command }).then(([, p]) => p);
    const out = [];
    for (const kind of ['inline', 'memfd']) {
      for (const tail of ['\u0000 anything', '\u0000', '\u0000\u0000{}', ' x', ' \t\r\n']) {
        out.push(await send(kind, '{"t":"a"}' + tail, 'harness_echo'));
      }
    }
    const big = '{"t":"' + 'x'.repeat(70000) + '"}';
    const whole = await window.__VENDORIA_BRIDGE__.invoke('harness_digest', { t: 'x'.repeat(70000) });
    out.push(await send('memfd', big + '\u0000junk', 'harness_digest'), await send('memfd', big + '\u0000', 'harness_digest'),
             await send('memfd', big + '\n', 'harness_digest') === "(true, b'" + JSON.stringify(whole) + "')");
    return out;
  )JS");
  const std::string not_json = "(false, b'command arguments are not valid JSON')";
  const std::string echoed = R"((true, b'{\"t\":\"a\"}'))";  // GVariant's text escapes the quotes
  EXPECT_EQ(trailing, Json::array({not_json, not_json, not_json, not_json, echoed, not_json, not_json, not_json,
                                   not_json, echoed, not_json, not_json, true}));

  // The program lives on, its bridge still answers, and nothing ran.
  EXPECT_EQ(harness.Value("return await window.__VENDORIA_BRIDGE__.invoke('db_open', { name: 'apres' }).then(() => 'ok')"),
            "ok");
  EXPECT_FALSE(fs::exists(home_.path() + "/data/com.bramwick.vendoria/databases/pirate.db"));
  EXPECT_FALSE(harness.child().Wait(milliseconds(0)));
}

using BuildPhaseTest = ProgramTest;

TEST_F(BuildPhaseTest, PluginEndsTheProcessBeforeAnyWindow) {
  Harness harness(x_, home_, {{"HARNESS_EXIT_IN_BUILD", "0"}});
  EXPECT_EQ(ExitCodeOf(harness.child()), 0);
  EXPECT_FALSE(x_.FindWindow("Bramwick Vendoria", milliseconds(0)));
  EXPECT_FALSE(fs::exists(home_.path() + "/data/com.bramwick.vendoria"));
}

TEST_F(BuildPhaseTest, SetupFailureAbortsWithTheWrappedText) {
  Harness harness(x_, home_, {{"HARNESS_NO_WINDOW", "1"}});
  EXPECT_EQ(ExitCodeOf(harness.child()), -SIGABRT);
  EXPECT_NE(harness.child().StandardError().find(
                "Failed to setup app: error encountered during setup hook: "
                "Fenêtre Vendoria absente de la configuration."),
            std::string::npos)
      << harness.child().StandardError();
}

}  // namespace
}  // namespace vendoria::app::testing
