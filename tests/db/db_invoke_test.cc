// The database commands as a script drives them: vendoria-invoke, one JSON
// line in and one answer line out per call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

struct Line {
  std::string in;
  std::string out;
};

// Runs the harness over `lines` (the last one without its line end when
// `open_end`), with at most `address_space` bytes of memory when that is not
// 0, and compares every answer line.
void ExpectAnswers(const std::vector<Line>& lines, bool open_end = false, size_t address_space = 0) {
  const char* invoke = std::getenv("VENDORIA_INVOKE");
  ASSERT_NE(invoke, nullptr);
  vendoria::testing::TempDir folder("vendoria-db-invoke");
  ASSERT_FALSE(folder.path().empty());
  const std::filesystem::path dir = folder.path();
  {
    std::ofstream in(dir / "in.jsonl");
    for (size_t i = 0; i < lines.size(); ++i) in << lines[i].in << (open_end && i + 1 == lines.size() ? "" : "\n");
  }
  std::string limit = address_space ? "prlimit --as=" + std::to_string(address_space) + " " : "";
  std::string command = limit + "'" + invoke + "' --data-dir '" + (dir / "data").string() + "' < '" +
                        (dir / "in.jsonl").string() + "' > '" + (dir / "out.jsonl").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);

  std::ifstream out(dir / "out.jsonl");
  std::string got;
  for (const auto& l : lines) {
    ASSERT_TRUE(std::getline(out, got)) << "no answer to " << l.in.substr(0, 200);
    EXPECT_EQ(got, l.out) << l.in.substr(0, 200);
  }
  EXPECT_FALSE(std::getline(out, got)) << got;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "data" / "databases" / "pos.db"));
}

TEST(DbInvoke, SessionOfEveryCommand) {
  // A page's worst `params`: 100,000 arrays deep.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::vector<Line> lines = {
      {R"j({"cmd":"db_open","args":{"name":"pos.db"}})j", R"j({"ok":null})j"},
      {R"j({"cmd":"db_exec","args":{"name":"pos.db","sql":"CREATE TABLE sale(id INTEGER PRIMARY KEY, label TEXT, total REAL, raw BLOB)"}})j",
       R"j({"ok":null})j"},
      {R"j({"cmd":"db_run","args":{"name":"pos.db","sql":"INSERT INTO sale(label, total, raw) VALUES (?, ?, x'00FF')","params":["caf\u00e9 \u00ab 2 \u00bb",2.0]}})j",
       R"j({"ok":{"changes":1,"lastInsertRowId":1}})j"},
      {R"j({"cmd":"db_run","args":{"name":"pos.db","sql":"INSERT INTO sale(label, total) VALUES (:label, :total)","params":{":total":18446744073709551615,":label":{"b":1,"a":[true,null]}}}})j",
       R"j({"ok":{"changes":1,"lastInsertRowId":2}})j"},
      {R"j({"cmd":"db_all","args":{"name":"pos.db","sql":"SELECT * FROM sale ORDER BY id","params":null}})j",
       R"j({"ok":[{"id":1,"label":"café « 2 »","raw":[0,255],"total":2.0},{"id":2,"label":"{\"a\":[true,null],\"b\":1}","raw":null,"total":1.8446744073709552e19}]})j"},
      {R"j({"cmd":"db_first","args":{"name":"pos.db","sql":"SELECT id FROM sale WHERE id > ?","params":[5]}})j",
       R"j({"ok":null})j"},
      {R"j({"cmd":"db_first","args":{"name":"pos.db","sql":"SELECT id FROM sale WHERE id = ?","params":[5,6]}})j",
       R"j({"err":"1 paramètre(s) attendu(s), 2 reçu(s)."})j"},
      {R"j({"cmd":"db_all","args":{"name":"pos.db","sql":"SELECT 1"}})j",
       R"j({"err":"invalid args `params` for command `db_all`: command db_all missing required key params"})j"},
      {R"j({"cmd":"db_all","args":{"name":"pos.db","sql":"SELECT ?","params":)j" + deep + "}}",
       R"j({"err":"invalid args `params` for command `db_all`: recursion limit exceeded"})j"},
      {R"j({"cmd":"db_first","args":{"name":"pos.db","sql":"SELECT typeof(?) AS t","params":[-0]}})j",
       R"j({"ok":{"t":"real"}})j"},
      {R"j({"cmd":"db_open","args":{"name":"../pos.db"}})j", R"j({"err":"Nom de base invalide : ../pos.db"})j"},
      {R"j({"cmd":"db_close","args":{"name":"pos.db"}})j", R"j({"ok":null})j"},
      {R"j({"cmd":"db_run","args":{"name":"pos.db","sql":"DELETE FROM sale","params":[]}})j",
       R"j({"err":"La base « pos.db » n’est pas ouverte."})j"},
  };
  ExpectAnswers(lines);
}

TEST(DbInvoke, LinesOfAnyLength) {
  // Lines far longer than one read of the input, short ones around them,
  // an empty one, and a last one without its line end.
  const std::string long_text(3 << 20, 'x');
  const std::string longer_text((5 << 20) + 7, 'e');
  const std::vector<Line> lines = {
      {R"j({"cmd":"db_open","args":{"name":"pos.db"}})j", R"j({"ok":null})j"},
      {R"j({"cmd":"db_first","args":{"name":"pos.db","sql":"SELECT length(?) AS n","params":[")j" + long_text + "\"]}}",
       R"j({"ok":{"n":3145728}})j"},
      {"", R"j({"err":"bad input line"})j"},
      {R"j({"cmd":"db_first","args":{"name":"pos.db","sql":"SELECT 1 AS n","params":null}})j", R"j({"ok":{"n":1}})j"},
      {R"j({"cmd":"db_first","args":{"name":"pos.db","sql":"SELECT length(?) AS n","params":[")j" +
           longer_text + "\"]}}",
       R"j({"ok":{"n":5242887}})j"},
      {R"j({"cmd":"db_first","args":{"name":"pos.db","sql":"SELECT 2 AS n","params":null}})j", R"j({"ok":{"n":2}})j"},
  };
  ExpectAnswers(lines, /*open_end=*/true);
}

// Work or a reply too large for the memory there is fails alone, with
// SQLite's text, whichever side ran out (the reply's text, or SQLite making
// a value), and the process goes on.
TEST(DbInvoke, OutOfMemoryFailsTheCommandAndTheNextOneAnswers) {
  const std::string one = R"j({"cmd":"db_first","args":{"name":"pos.db","sql":"SELECT 1 AS one","params":[]}})j";
  ExpectAnswers(
      {
          {R"j({"cmd":"db_open","args":{"name":"pos.db"}})j", R"j({"ok":null})j"},
          // 300 MB of blob written as 1.2 GB of JSON.
          {R"j({"cmd":"db_all","args":{"name":"pos.db","sql":"SELECT zeroblob(300000000) AS z","params":[]}})j",
           R"j({"err":"out of memory"})j"},
          {one, R"j({"ok":{"one":1}})j"},
          {R"j({"cmd":"db_first","args":{"name":"pos.db","sql":"SELECT zeroblob(999999999) AS z","params":[]}})j",
           R"j({"err":"out of memory"})j"},
          {one, R"j({"ok":{"one":1}})j"},
          {R"j({"cmd":"db_exec","args":{"name":"pos.db","sql":"CREATE TABLE t(x); INSERT INTO t VALUES (1)"}})j",
           R"j({"ok":null})j"},
          {R"j({"cmd":"db_all","args":{"name":"pos.db","sql":"SELECT x FROM t","params":null}})j",
           R"j({"ok":[{"x":1}]})j"},
      },
      /*open_end=*/false, /*address_space=*/size_t{1} << 30);
}

// A page that tries to read a pointer out of SQLite and plant one as an FTS3
// tokenizer gets refusals, and the process goes on answering.
TEST(DbInvoke, TokenizerAttackLeavesTheProcessAnswering) {
  const std::string refused = "not authorized to use function: fts3_tokenizer in ";
  ExpectAnswers(
                {
                    {R"j({"cmd":"db_open","args":{"name":"pos.db"}})j", R"j({"ok":null})j"},
                    {R"j({"cmd":"db_first","args":{"name":"pos.db","sql":"SELECT hex(fts3_tokenizer(?)) AS h","params":["simple"]}})j",
                     R"j({"err":")j" + refused + R"j(SELECT hex(fts3_tokenizer(?)) AS h at offset 11"})j"},
                    {R"j({"cmd":"db_run","args":{"name":"pos.db","sql":"SELECT fts3_tokenizer('evil', ?)","params":["AAAAAAAA"]}})j",
                     R"j({"err":")j" + refused + R"j(SELECT fts3_tokenizer('evil', ?) at offset 7"})j"},
                    {R"j({"cmd":"db_exec","args":{"name":"pos.db","sql":"SELECT fts3_tokenizer('evil', X'4141414141414141'); CREATE VIRTUAL TABLE v USING fts3(x, tokenize=evil)"}})j",
                     R"j({"err":")j" + refused +
                         R"j(SELECT fts3_tokenizer('evil', X'4141414141414141'); CREATE VIRTUAL TABLE v USING fts3(x, tokenize=evil) at offset 7"})j"},
                    {R"j({"cmd":"db_exec","args":{"name":"pos.db","sql":"CREATE VIRTUAL TABLE v USING fts3(x, tokenize=evil)"}})j",
                     R"j({"err":"unknown tokenizer: evil"})j"},
                    {R"j({"cmd":"db_first","args":{"name":"pos.db","sql":"SELECT load_extension(?) AS x","params":["/nonexistent/evil.so"]}})j",
                     R"j({"err":"not authorized"})j"},
                    {R"j({"cmd":"db_first","args":{"name":"pos.db","sql":"SELECT 1 AS alive","params":[]}})j",
                     R"j({"ok":{"alive":1}})j"},
                });
}

}  // namespace
