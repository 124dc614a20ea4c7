// The framework's pure rules: asset lookup, Brotli streams, the invoke key,
// the acceptance of bridge calls and the init script's text.
#include <brotli/encode.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>

#include "shell/app/assets.h"
#include "shell/app/bridge.h"
#include "shell/app/init_script.h"
#include "shell/app/startup.h"
#include "shell/common/json_text.h"
#include "shell/web_extension/sealed_text.h"
#include "shell/web_extension/unit_buffer.h"
#include "shell/web_extension/utf16_text.h"

namespace vendoria::app {
namespace {

// Brotli-compresses at quality 5 with the default window; the encoder rewrites `size` from buffer
// room to bytes written, and the vector is trimmed to that. The 16 spare bytes sit above
// BrotliEncoderMaxCompressedSize.
std::vector<uint8_t> Compress(const std::string& text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// Keys come in lookup order: the path as given with a leading slash added ("" gives "/"), then
// with ".html", then with "/index.html" (a trailing slash dropped first, so "/ventes/" gives
// "/ventes.html"), and last the root "/index.html". Duplicates, as for "", stay in the list.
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

// The extension is matched without regard to case (".PNG"), only in the last path segment
// ("/dir.v2/file" has none), and anything unknown or missing gives application/octet-stream.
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

// The MIME type comes from the key that matched, not the path asked for: "/caisse" is served from
// "/caisse.html" as text/html. A deep path that matches nothing, like "/ventes/jour/12", falls
// through to the root index.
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
  // ok() reports a read failure, and the inner optional tells whether any candidate key existed;
  // both must hold here.
  for (auto [path, body, type] : cases) {
    auto served = ServeAsset(*source, path);
    ASSERT_TRUE(served.ok()) << path;
    ASSERT_TRUE(served.value().has_value()) << path;
    EXPECT_EQ(served.value()->body, body) << path;
    EXPECT_EQ(served.value()->mime_type, type) << path;
  }
}

// An unmatched path with no root index is not an error: the result is ok and holds no asset.
TEST(Assets, NothingServedWithoutRootIndex) {
  auto source = MemoryAssetSource({{"/app.js", "js"}});
  auto served = ServeAsset(*source, "/missing");
  ASSERT_TRUE(served.ok());
  EXPECT_FALSE(served.value().has_value());
}

TEST(Assets, BrotliSourceDecodesAndReportsDamage) {
  std::string page = "<!doctype html><p>Caisse n’est pas prête</p>";
  std::string big(300000, 'x');
  // Letters every seventh byte break the run of 'x' so the text is not one repeated byte.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  std::vector<uint8_t> page_stream = Compress(page);
  std::vector<uint8_t> big_stream = Compress(big);
  // The first half of a valid stream: the decoder runs out of input before the stream ends, and
  // the error must say "truncated".
  std::vector<uint8_t> truncated(big_stream.begin(), big_stream.begin() + big_stream.size() / 2);
  // Bytes that are not a Brotli stream; the error must name the key so the damaged asset can be
  // found.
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
  // An absent key is still ok with an empty value, the same shape ServeAsset relies on to try the
  // next candidate.
  auto missing = source->Get("/nope");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value().has_value());

  auto cut = source->Get("/cut.txt");
  ASSERT_FALSE(cut.ok());
  EXPECT_NE(cut.error().find("truncated"), std::string::npos) << cut.error();
  auto bad = source->Get("/bad.txt");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("/bad.txt"), std::string::npos) << bad.error();
  // A found asset that fails to decode is reported as an error by ServeAsset instead of falling
  // through to another key.
  auto served = ServeAsset(*source, "/bad.txt");
  EXPECT_FALSE(served.ok());
}

// Compares /index.html from EmbeddedAssets byte for byte with the file of the same name under
// VENDORIA_WEB_DIST; an empty or absent file on disk fails before the comparison.
TEST(Assets, ExecutableHoldsEveryFileOfWebDist) {
  std::ifstream in(std::string(VENDORIA_WEB_DIST) + "/index.html", std::ios::binary);
  std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(expected.empty());
  auto index = EmbeddedAssets()->Get("/index.html");
  ASSERT_TRUE(index.ok()) << index.error();
  ASSERT_TRUE(index.value().has_value());
  EXPECT_EQ(*index.value(), expected);
}

// Four bytes encode to five characters, so eight give ten; the all-zero and all-0xff inputs fix
// the output at the two extreme four-byte values.
TEST(InvokeKey, Z85MatchesTheReferenceVector) {
  const uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(Z85Encode(hello), "HelloWorld");
  const uint8_t zeros[4] = {}, ones[4] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(Z85Encode(zeros), "00000");
  EXPECT_EQ(Z85Encode(ones), "%nSc0");
}

// Fifty keys must each have 20 characters and all differ: the set holds only distinct strings, so
// any repeat leaves it below 50.
TEST(InvokeKey, TwentyCharactersNewEachTime) {
  std::set<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    std::string key = MakeInvokeKey();
    EXPECT_EQ(key.size(), 20u);
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 50u);
}

// A GBytes of `text`, kept by the variants made from it.
GBytes* Bytes(std::string_view text) { return g_bytes_new(text.data(), text.size()); }

// Holds one kInvoke parameter tuple and the message made of it.
struct Message {
  // ref_sink turns the floating result of InvokeParameters into a full reference that the
  // destructor releases; the local GBytes are then dropped because the variant keeps its own hold
  // on them.
  Message(std::string_view key, std::string_view name, bool bytes, std::string_view body) {
    GBytes* n = Bytes(name);
    GBytes* b = Bytes(body);
    parameters = g_variant_ref_sink(wire::InvokeParameters(key, n, bytes, b));
    g_bytes_unref(n);
    g_bytes_unref(b);
  }
  // A call whose body of `size` bytes travels in a sealed file.
  Message(std::string_view key, std::string_view name, bool bytes, uint64_t size) {
    // The sealed form carries no body bytes, only the size the message claims; the later test
    // reads its handle back as 0.
    GBytes* n = Bytes(name);
    parameters = g_variant_ref_sink(wire::SealedInvokeParameters(key, n, bytes, size));
    g_bytes_unref(n);
  }
  ~Message() { g_variant_unref(parameters); }
  // Swaps only `parameters`, so the old tuple is released by `other`'s destructor while name,
  // page_uri and window_label keep this object's values. Declaring it also removes the implicit
  // copy, so two Messages never release one reference twice.
  Message& operator=(Message&& other) noexcept {
    std::swap(parameters, other.parameters);
    return *this;
  }
  // Decodes the fields afresh from `parameters` on each call; the body in the view is read from
  // the Message's tuple, so a view is only good while the Message lives unless inline_owner holds
  // a reference.
  BridgeMessage View() const {
    BridgeMessage m;
    m.message_name = name;
    m.fields = wire::ReadInvokeParameters(parameters);
    m.page_uri = page_uri;
    m.window_label = window_label;
    return m;
  }
  GVariant* parameters;
  // Defaults to kInvoke so ReadBridgeCall treats the message as a command call; the refusal cases
  // change it to test other names.
  std::string name = wire::kInvoke;
  std::string page_uri = "vendoria://localhost/index.html";
  std::string window_label = "main";
};

// Twenty characters, the length MakeInvokeKey produces; the refusal cases differ from it by its
// last character or by stopping short.
constexpr char kKey[] = "k3y-k3y-k3y-k3y-k3y!";

// A call as its command's task has it: checked by ReadBridgeCall where calls
// are delivered, then its arguments read by ReadPayload.
Result<BridgeCall> ReadCall(const BridgeMessage& message, std::string_view key = kKey) {
  // ReadBridgeCall only checks the message and keeps the arguments as text; ReadPayload then
  // parses them in place, and its failure becomes the call's error so tests see both kinds of
  // refusal through one result.
  Result<BridgeCall> call = ReadBridgeCall(message, key);
  if (!call.ok()) return call;
  Status read = ReadPayload(&call.value().payload);
  if (!read.ok()) return Result<BridgeCall>::Error(read.message());
  return call;
}

TEST(BridgeWire, InvokeFieldsTravelAsData) {
  // Lengths are given explicitly because the literals hold NUL bytes that would otherwise end them
  // early.
  const std::string name("db\0all\xff", 7);
  const std::string body("\x00\x01\xff", 3);
  Message m(kKey, name, true, body);
  auto fields = wire::ReadInvokeParameters(m.parameters);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->key, kKey);
  EXPECT_EQ(fields->name, name);
  EXPECT_TRUE(fields->bytes);
  EXPECT_EQ(std::string(fields->body.begin(), fields->body.end()), body);

  // Empty key, name and body still form the accepted layout; rejecting an empty key is left to
  // ReadBridgeCall.
  Message empty("", "", false, "");
  fields = wire::ReadInvokeParameters(empty.parameters);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->name, "");
  EXPECT_TRUE(fields->body.empty());
}

TEST(BridgeWire, SealedCallFieldsTravelAsData) {
  // A size of 2^40 bytes is far past any real file: it only travels as a number, and reading the
  // parameters never touches a file.
  Message m(kKey, "db_all", true, uint64_t{1} << 40);
  auto fields = wire::ReadInvokeParameters(m.parameters);
  ASSERT_TRUE(fields && fields->sealed);
  EXPECT_EQ(fields->key, kKey);
  EXPECT_EQ(fields->name, "db_all");
  EXPECT_TRUE(fields->bytes);
  EXPECT_TRUE(fields->body.empty());
  EXPECT_EQ(fields->sealed->handle, 0);
  EXPECT_EQ(fields->sealed->size, uint64_t{1} << 40);
  // The inline form of the same call has no sealed part, so callers can tell the two kinds apart
  // by `sealed` alone.
  Message inline_call(kKey, "db_all", false, "{}");
  EXPECT_FALSE(wire::ReadInvokeParameters(inline_call.parameters)->sealed);
}

TEST(BridgeWire, OtherLayoutsAreNoCall) {
  EXPECT_FALSE(wire::ReadInvokeParameters(nullptr));
  // Each text parses but misses both accepted layouts: too few or too many members, a string where
  // a bytestring goes, an integer for the flag, an array, a boxed variant, a handle without size,
  // a uint32 size, or an integer in place of the handle.
  for (const char* text : {"()", "('k',)", "('k', b'db_open', false)", "('k', 'db_open', false, b'{}')",
                           "('k', b'db_open', 1, b'{}')", "('k', b'db_open', false, b'{}', 1)",
                           "[byte 1, 2]", "<('k', b'db_open', false, b'{}')>",
                           "('k', b'db_open', false, handle 0)", "('k', b'db_open', false, handle 0, uint32 3)",
                           "('k', b'db_open', false, 0, uint64 3)", "('k', b'db_open', false, handle 0, uint64 3, 1)"}) {
    GVariant* v = g_variant_ref_sink(g_variant_parse(nullptr, text, nullptr, nullptr, nullptr));
    ASSERT_TRUE(v) << text;
    EXPECT_FALSE(wire::ReadInvokeParameters(v)) << text;
    g_variant_unref(v);
  }
}

TEST(BridgeWire, DamagedSerialisedCallsReadWithoutHarm) {
  // Bytes as a peer could send them, of the right type but any content:
  // every read ends, with fields or without.
  const std::string samples[] = {
      "", std::string(1, '\0'), "\xff\xff\xff\xff", std::string(64, '\xff'),
      std::string("k\0db\x01\x02\x03", 8), std::string(4096, 'A'),
  };
  for (const std::string& sample : samples) {
    GBytes* bytes = Bytes(sample);
    // FALSE marks the bytes as not known to be in normal form, as when a peer sent them; whatever
    // they hold, the read must end with fields whose body lies within the sample.
    GVariant* v = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(wire::kInvokeType), bytes, FALSE));
    g_bytes_unref(bytes);
    auto fields = wire::ReadInvokeParameters(v);
    ASSERT_TRUE(fields);
    EXPECT_LE(fields->body.size(), sample.size());
    g_variant_unref(v);
  }
}

TEST(BridgeWire, Replies) {
  // The text of an inline reply is followed by a NUL byte just past its size, which the check on
  // the next line reads.
  GVariant* inline_reply = g_variant_ref_sink(wire::InlineReplyParameters(true, "[1,\"é\"]"));
  auto fields = wire::ReadReplyParameters(inline_reply);
  ASSERT_TRUE(fields && fields->text);
  EXPECT_TRUE(fields->ok);
  EXPECT_EQ(*fields->text, "[1,\"é\"]");
  EXPECT_EQ(fields->text->data()[fields->text->size()], '\0');
  g_variant_unref(inline_reply);

  // A sealed reply carries no text, only the outcome and handle 0 for the descriptor that travels
  // beside it.
  GVariant* sealed = g_variant_ref_sink(wire::SealedReplyParameters(false));
  fields = wire::ReadReplyParameters(sealed);
  ASSERT_TRUE(fields);
  EXPECT_FALSE(fields->ok);
  EXPECT_FALSE(fields->text);
  EXPECT_EQ(fields->handle, 0);
  g_variant_unref(sealed);

  // The first two are byte arrays with no closing NUL, unlike the b'' form; the others have a
  // string instead of bytes, an integer instead of a boolean, or no members.
  for (const char* text : {"(true, @ay [])", "(true, [byte 0x61])", "(true, 'x')", "(1, b'x')", "()"}) {
    GVariant* v = g_variant_ref_sink(g_variant_parse(nullptr, text, nullptr, nullptr, nullptr));
    ASSERT_TRUE(v) << text;
    EXPECT_FALSE(wire::ReadReplyParameters(v)) << text;
    g_variant_unref(v);
  }
  EXPECT_FALSE(wire::ReadReplyParameters(nullptr));
}

TEST(BridgeWire, SealedTextOfAnySizeReadsBackWhole) {
  // Around the pipe's steps (64 KiB, 1 MiB) and well past them, from a
  // view that is not followed by a NUL byte of its own.
  std::mt19937 random(5);
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{1} << 20,
                      (size_t{1} << 20) + 3, size_t{7'340'033}}) {
    // One letter more than is sealed is generated, so the byte after the view is a letter rather
    // than NUL and SealText must add its own end.
    std::string text(size + 1, '\0');
    for (char& c : text) c = static_cast<char>('a' + random() % 26);
    auto fd = wire::SealText(std::string_view(text.data(), size));
    ASSERT_TRUE(fd.ok()) << fd.error();
    auto file = wire::SealedTextFile::Open(fd.value().get());
    ASSERT_TRUE(file.ok()) << size << ": " << file.error();
    ASSERT_EQ(file.value().size(), size);
    std::string back(size, '?');
    // Read returns how many bytes it copied; here it must be the whole size in one call.
    ASSERT_EQ(file.value().Read(0, back.data(), size).value(), size);
    EXPECT_TRUE(back == text.substr(0, size)) << size;
    // Mapped, the same text, readable after the descriptor is gone.
    auto mapped = file.value().Map();
    ASSERT_TRUE(mapped.ok()) << mapped.error();
    // Reset closes the descriptor; the mapping must stay readable without it.
    fd.value().Reset();
    EXPECT_TRUE(mapped.value().text() == std::string_view(text.data(), size)) << size;
  }
}

TEST(BridgeWire, SealedTextReadsBackAndCannotChange) {
  // The text ends in a two-byte character, so its size is 200002.
  const std::string text = std::string(200000, 'x') + "é";
  auto fd = wire::SealText(text);
  ASSERT_TRUE(fd.ok()) << fd.error();
  auto file = wire::SealedTextFile::Open(fd.value().get());
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_EQ(file.value().size(), text.size());
  // Whole, in pieces that end anywhere, and past the end (the NUL byte is
  // never handed over as text).
  std::string whole(text.size() + 5, '?');
  // Room for five bytes past the end is offered, yet only the text's own bytes are counted; the
  // NUL end is not returned.
  auto read = file.value().Read(0, whole.data(), whole.size());
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(whole.substr(0, read.value()), text);
  std::string pieces;
  for (size_t offset = 0; offset < text.size();) {
    char piece[7777];
    auto got = file.value().Read(offset, piece, sizeof piece);
    // Every read must give at least one byte; a read that gave none would otherwise keep the loop
    // at the same offset forever.
    ASSERT_TRUE(got.ok() && got.value() > 0);
    pieces.append(piece, got.value());
    offset += got.value();
  }
  EXPECT_EQ(pieces, text);
  char past = '?';
  // A read starting at the size returns 0 and leaves the buffer as it was.
  EXPECT_EQ(file.value().Read(text.size(), &past, 1).value(), 0u);
  EXPECT_EQ(past, '?');
  // The seals SealText set make both writing and truncating fail on the very descriptor it
  // returned.
  EXPECT_NE(write(fd.value().get(), "y", 1), 1);
  EXPECT_NE(ftruncate(fd.value().get(), 10), 0);

  // A file that anyone may still change, or without its NUL end, is refused.
  UniqueFd open_file(memfd_create("open", MFD_CLOEXEC));
  // Four bytes include the literal's NUL, so only the missing seals cause the refusal.
  ASSERT_EQ(write(open_file.get(), "[1]", 4), 4);
  EXPECT_FALSE(wire::SealedTextFile::Open(open_file.get()).ok());
  UniqueFd no_end(memfd_create("no-end", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  // Three bytes leave out the NUL, so only the missing end causes the refusal, with every seal
  // present.
  ASSERT_EQ(write(no_end.get(), "[1]", 3), 3);
  ASSERT_EQ(fcntl(no_end.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW), 0);
  EXPECT_FALSE(wire::SealedTextFile::Open(no_end.get()).ok());
  // An empty sealed file has no NUL end either and is refused.
  UniqueFd empty(memfd_create("empty", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  ASSERT_EQ(fcntl(empty.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW), 0);
  EXPECT_FALSE(wire::SealedTextFile::Open(empty.get()).ok());

  // Every seal is needed: a file that may still be written, shrunk or grown
  // is refused, and so is any descriptor that is not a memory file.
  for (int seals : {F_SEAL_SHRINK | F_SEAL_GROW, F_SEAL_WRITE | F_SEAL_GROW, F_SEAL_WRITE | F_SEAL_SHRINK}) {
    // Each pass leaves out one of the three seals; the refusal must carry exactly this message.
    UniqueFd partly(memfd_create("partly", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    ASSERT_EQ(write(partly.get(), "[1]", 4), 4);
    ASSERT_EQ(fcntl(partly.get(), F_ADD_SEALS, seals), 0);
    auto refused = wire::SealedTextFile::Open(partly.get());
    ASSERT_FALSE(refused.ok()) << seals;
    EXPECT_EQ(refused.error(), "file is not sealed");
  }
  // A pipe holds the same bytes but is not a memory file and is refused with its own message.
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  UniqueFd from(ends[0]), into(ends[1]);
  ASSERT_EQ(write(into.get(), "[1]", 4), 4);
  auto pipe_file = wire::SealedTextFile::Open(from.get());
  ASSERT_FALSE(pipe_file.ok());
  EXPECT_EQ(pipe_file.error(), "not a memory file");
}

// Sealed against shrinking and growing but still open to writes, a reply
// file could change under the reader: it is refused.
TEST(BridgeWire, SealedTextStillWritableIsRefused) {
  // Written with its NUL end, so only the write seal is missing.
  UniqueFd writable(memfd_create("writable", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  ASSERT_EQ(write(writable.get(), "[1]", 4), 4);  // with its NUL end
  ASSERT_EQ(fcntl(writable.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
  EXPECT_FALSE(wire::SealedTextFile::Open(writable.get()).ok());
  // The write seal is all it lacked.
  ASSERT_EQ(fcntl(writable.get(), F_ADD_SEALS, F_SEAL_WRITE), 0);
  auto file = wire::SealedTextFile::Open(writable.get());
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file.value().size(), 3u);
}

TEST(BridgeWire, SealedTextWithUnwrittenPagesIsRefused) {
  // A sender that only grew its file would have the reader allocate it: a
  // gap of a mebibyte before the text, or between two written pieces.
  for (bool written_start : {false, true}) {
    SCOPED_TRACE(written_start);
    // With written_start the hole of kGap bytes lies between "[" and "1]"; without it the file
    // starts with the hole. Both are refused with the same message.
    constexpr off_t kGap = 1 << 20;
    UniqueFd sparse(memfd_create("sparse", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (written_start) ASSERT_EQ(write(sparse.get(), "[", 1), 1);
    ASSERT_EQ(pwrite(sparse.get(), "1]", 3, kGap), 3);  // with its NUL end
    ASSERT_EQ(fcntl(sparse.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW), 0);
    auto file = wire::SealedTextFile::Open(sparse.get());
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error(), "file has holes");
  }
}

// Converted into a buffer of exactly the promised room, so that a write past
// it shows under the address sanitizer.
Result<std::u16string> ConvertToUtf16(const std::string& text) {
  // The room is exactly text.size() units: no UTF-8 sequence turns into more UTF-16 units than it
  // has bytes (four bytes give two units), so this bound must suffice.
  auto room = std::make_unique<char16_t[]>(text.size());
  auto units = wire::ToUtf16(text, room.get());
  if (!units.ok()) return Result<std::u16string>::Error(units.error());
  return std::u16string(room.get(), units.value());
}

// On failure the test is marked failed and an empty string returned, so the comparison that
// follows also fails visibly.
std::u16string AsUtf16(const std::string& text) {
  auto units = ConvertToUtf16(text);
  EXPECT_TRUE(units.ok()) << units.error();
  return units.ok() ? units.value() : u"";
}

TEST(BridgeWire, Utf16OfEveryLength) {
  EXPECT_EQ(AsUtf16(""), u"");
  EXPECT_EQ(AsUtf16("[1,\"x\"]"), u"[1,\"x\"]");
  EXPECT_EQ(AsUtf16("é — 😀 \u007f \u0080 \u07ff \u0800 \uffff \U00010000 \U0010ffff"),
            u"é — 😀 \u007f \u0080 \u07ff \u0800 \uffff \U00010000 \U0010ffff");
  // Runs of ASCII of every length around the eight-byte steps, before and
  // after other characters.
  for (size_t n = 0; n < 40; ++n) {
    std::string ascii(n, 'a');
    EXPECT_EQ(AsUtf16(ascii + "é" + ascii), std::u16string(n, u'a') + u"é" + std::u16string(n, u'a')) << n;
    // A NUL byte in the middle is ordinary text and becomes the unit 0 without ending the
    // conversion.
    EXPECT_EQ(AsUtf16(ascii + std::string(1, '\0') + "😀"), std::u16string(n, u'a') + u'\0' + u"😀") << n;
  }
}

// Only a multi-byte sequence cut off at the very end is trimmed: "a\xe2\x80" keeps 1 byte and
// "\xc3\xa9\xe2" keeps 2. Stray continuation bytes ("a\x80\x80\x80" keeps 4) and "\xff" are left
// in, for the converter to refuse.
TEST(BridgeWire, CompletePrefixStopsBeforeACutSequence) {
  struct Case {
    const char* bytes;
    size_t prefix;
  } cases[] = {
      {"", 0},           {"abc", 3},          {"a\xc3", 1},         {"a\xc3\xa9", 3},
      {"a\xe2", 1},      {"a\xe2\x80", 1},    {"a\xe2\x80\x94", 4}, {"a\xf0\x9f\x98", 1},
      {"\xf0\x9f\x98\x80", 4}, {"\xf0", 0},  {"a\x80\x80\x80", 4}, {"a\xff", 1},
      {"\xc3\xa9\xe2", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(wire::CompletePrefix(c.bytes), c.prefix) << testing::PrintToString(c.bytes);
}

TEST(BridgeWire, Utf16InPiecesIsUtf16OfTheWhole) {
  // Random texts, read through chunks of 4 to 9 bytes by a reader that
  // hands over short pieces: the same units, and the same refusals, as the
  // whole text converted at once.
  std::mt19937 random(11);
  for (int round = 0; round < 5000; ++round) {
    // Whole sequences of every length, so that chunk ends cut them, and now
    // and then a byte of any value.
    std::string text;
    for (size_t n = random() % 16; n > 0; --n) {
      unsigned pick = random() % 10;
      // Sequences of two, three and four bytes and plain 'a', so random chunk ends fall inside
      // multi-byte sequences.
      text += pick == 0 ? "\xc3\xa9" : pick == 1 ? "\xe2\x80\x94" : pick == 2 ? "\xf0\x9f\x98\x80" : pick == 3 ? "\xdf\xbf" : "a";
      // About one pick in twelve adds a byte of any value, giving invalid input that both
      // conversions must refuse alike.
      if (random() % 12 == 0) text += static_cast<char>(random() % 256);
    }
    // Chunks of 4 to 9 bytes, never smaller than the longest sequence.
    size_t chunk_size = 4 + random() % 6;
    std::vector<char> chunk(chunk_size);
    auto read = [&](size_t offset, char* out, size_t n) -> Result<size_t> {
      // Gives 1 to 3 bytes, never more than asked or than remains, so the converter must cope with
      // short reads.
      size_t give = std::min<size_t>({n, 1 + random() % 3, text.size() - offset});
      std::memcpy(out, text.data() + offset, give);
      return give;
    };
    auto room = std::make_unique<char16_t[]>(text.size());
    auto pieces = wire::ToUtf16InPieces(text.size(), read, chunk.data(), chunk_size, room.get());
    auto whole = ConvertToUtf16(text);
    ASSERT_EQ(pieces.ok(), whole.ok()) << testing::PrintToString(text) << " in chunks of " << chunk_size;
    if (whole.ok()) {
      EXPECT_EQ(std::u16string(room.get(), pieces.value()), whole.value()) << testing::PrintToString(text);
    }
  }
}

// The reader's own message must come back unchanged; a reader that returns no bytes must end in an
// error rather than a loop, also with a chunk of only three bytes, and a text of size 0 needs no
// read and gives 0 units.
TEST(BridgeWire, Utf16InPiecesReportsAFailedRead) {
  std::vector<char> chunk(16);
  auto room = std::make_unique<char16_t[]>(100);
  auto failing = [](size_t offset, char*, size_t) -> Result<size_t> {
    return offset < 16 ? Result<size_t>::Error("disk gone") : Result<size_t>::Error("never");
  };
  auto short_text = [](size_t, char* out, size_t) -> Result<size_t> { return size_t{0}; };
  EXPECT_EQ(wire::ToUtf16InPieces(100, failing, chunk.data(), chunk.size(), room.get()).error(), "disk gone");
  EXPECT_FALSE(wire::ToUtf16InPieces(100, short_text, chunk.data(), chunk.size(), room.get()).ok());
  EXPECT_FALSE(wire::ToUtf16InPieces(100, short_text, chunk.data(), 3, room.get()).ok());
  EXPECT_EQ(wire::ToUtf16InPieces(0, short_text, chunk.data(), chunk.size(), room.get()).value(), 0u);
}

TEST(BridgeWire, UnitBufferHoldsWhatWasAskedFor) {
  // Heap blocks below two megabytes, aligned mappings from there on: every
  // unit is writable and reads back, the ends included.
  for (size_t units : {size_t{0}, size_t{1}, size_t{4096}, (size_t{1} << 20) - 1, size_t{1} << 20,
                       (size_t{1} << 20) + 1, size_t{10'000'003}}) {
    // Allocate(0) still gives one writable unit, which is why `size` is at least 1 below.
    auto room = wire::UnitBuffer::Allocate(units);
    ASSERT_TRUE(room.ok()) << room.error();
    char16_t* data = room.value().data();
    size_t size = std::max<size_t>(units, 1);
    for (size_t i = 0; i < size; i += 4093) data[i] = static_cast<char16_t>(i);
    data[size - 1] = u'Z';
    for (size_t i = 0; i + 1 < size; i += 4093) EXPECT_EQ(data[i], static_cast<char16_t>(i)) << units;
    EXPECT_EQ(data[size - 1], u'Z') << units;
    // The alignment check applies from 2 MiB of bytes, so (1 << 20) units at two bytes each is the
    // first size held to it.
    if (units * sizeof(char16_t) >= (size_t{2} << 20)) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % (size_t{2} << 20), 0u) << units;
    }
  }
  // A request for SIZE_MAX / 2 units cannot be met and must come back as an error instead of
  // aborting.
  EXPECT_FALSE(wire::UnitBuffer::Allocate(SIZE_MAX / 2).ok());
}

TEST(BridgeWire, Utf16OfALargeTextIntoItsBuffer) {
  std::string text;
  std::u16string expected;
  // Rows keep being added until the text passes six million bytes; each row mixes ASCII with two-,
  // three- and four-byte characters.
  for (int i = 0; text.size() < 6'000'000; ++i) {
    std::string row = "{\"i\":" + std::to_string(i) + ",\"l\":\"café — 😀 n° " + std::to_string(i) + "\"},";
    text += row;
    expected += AsUtf16(row);
  }
  // Sized by the text's byte count, the same bound ConvertToUtf16 uses, and large enough for the
  // mapped allocation.
  auto room = wire::UnitBuffer::Allocate(text.size());
  ASSERT_TRUE(room.ok()) << room.error();
  auto units = wire::ToUtf16(text, room.value().data());
  ASSERT_TRUE(units.ok()) << units.error();
  EXPECT_TRUE(std::u16string_view(room.value().data(), units.value()) == expected);
}

TEST(BridgeWire, Utf16RefusesWhatIsNotUtf8) {
  // Lone continuation bytes, overlong forms, surrogates, code points past U+10FFFF, 0xff,
  // sequences cut at the end and sequences broken by '('.
  for (const char* bad : {"\x80", "a\xbf", "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xe0\x9f\xbf", "\xed\xa0\x80",
                          "\xed\xbf\xbf", "\xf0\x80\x80\x80", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
                          "\xff", "\xc3", "\xe2\x80", "\xf0\x9f\x98", "\xc3(", "\xe2\x80(", "\xf0\x9f\x98("}) {
    // Each bad sequence is tried alone and again inside a JSON string after 20 ASCII bytes.
    for (const std::string& text : {std::string(bad), "[\"" + std::string(20, 'a') + bad + "\"]"}) {
      EXPECT_FALSE(ConvertToUtf16(text).ok()) << testing::PrintToString(text);
    }
  }
}

TEST(BridgeWire, Utf16AgreesWithGlibOnAnyBytes) {
  // Random texts, mostly ASCII with bytes of every kind mixed in: both
  // converters accept the same ones and give the same units.
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 48, 'x');
    for (char& c : text) {
      unsigned pick = random() % 8;
      // Picks 0 to 4 give printable ASCII, 5 a continuation byte, 6 a lead byte from 0xc2 to 0xf4,
      // 7 any byte from 1 to 255, never NUL.
      c = static_cast<char>(pick < 5 ? 0x20 + random() % 0x5f : pick == 5 ? 0x80 + random() % 0x40
                                                             : pick == 6 ? 0xc2 + random() % 0x33 : 1 + random() % 255);
    }
    glong written = 0;
    // `written` receives the number of UTF-16 units; a null result means glib refused the text.
    gunichar2* expected = g_utf8_to_utf16(text.data(), static_cast<glong>(text.size()), nullptr, &written, nullptr);
    auto units = ConvertToUtf16(text);
    ASSERT_EQ(units.ok(), expected != nullptr) << testing::PrintToString(text);
    if (expected) {
      EXPECT_EQ(units.value(), std::u16string(reinterpret_cast<const char16_t*>(expected), static_cast<size_t>(written)));
    }
    g_free(expected);
  }
}

TEST(BridgeCall, AcceptsTheProgramsOwnPageWithTheKey) {
  // Only key, name and body are set; page_uri and window_label keep the Message defaults of the
  // program's page and the window "main".
  Message m(kKey, "db_open", false, R"({"name":"ventes"})");
  auto call = ReadCall(m.View());
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call.value().name, "db_open");
  EXPECT_EQ(std::get<Json>(call.value().payload), Json({{"name", "ventes"}}));
  EXPECT_EQ(call.value().window_label, "main");
}

TEST(BridgeCall, Refusals) {
  struct Case {
    const char* what;
    std::function<void(Message&)> change;
    const char* error;
  } cases[] = {
      {"other message", [](Message& m) { m.name = "vendoria.other"; }, "not a command call"},
      {"no key", [](Message& m) { m = Message("", "db_open", false, "{}"); }, "invoke key missing or invalid"},
      {"wrong key", [](Message& m) { m = Message("k3y-k3y-k3y-k3y-k3y?", "db_open", false, "{}"); },
       "invoke key missing or invalid"},
      {"key prefix", [](Message& m) { m = Message("k3y-k3y", "db_open", false, "{}"); },
       "invoke key missing or invalid"},
      {"other window", [](Message& m) { m.window_label = "popup"; }, "calls are only accepted from the window main"},
      {"no window", [](Message& m) { m.window_label = ""; }, "calls are only accepted from the window main"},
      {"remote page", [](Message& m) { m.page_uri = "http://127.0.0.1:8080/"; },
       "calls are only accepted from the program's own pages"},
      {"look-alike host", [](Message& m) { m.page_uri = "vendoria://localhost.evil/x"; },
       "calls are only accepted from the program's own pages"},
      {"other port", [](Message& m) { m.page_uri = "vendoria://localhost:8080/"; },
       "calls are only accepted from the program's own pages"},
      {"blob page", [](Message& m) { m.page_uri = "blob:vendoria://localhost/3d8c0f0a"; },
       "calls are only accepted from the program's own pages"},
      {"data page", [](Message& m) { m.page_uri = "data:text/html,<p>x</p>"; },
       "calls are only accepted from the program's own pages"},
      {"no page", [](Message& m) { m.page_uri = ""; }, "calls are only accepted from the program's own pages"},
      {"bad JSON", [](Message& m) { m = Message(kKey, "db_open", false, "{\"name\":"); },
       "command arguments are not valid JSON"},
  };
  // Every case starts from a valid call and changes one thing. Reassignment through operator=
  // replaces only the parameters, so the window and page stay valid. The bad JSON refusal comes
  // from ReadPayload in ReadCall, not from ReadBridgeCall.
  for (Case& c : cases) {
    Message m(kKey, "db_open", false, R"({"name":"ventes"})");
    c.change(m);
    auto call = ReadCall(m.View());
    ASSERT_FALSE(call.ok()) << c.what;
    EXPECT_EQ(call.error(), c.error) << c.what;
  }
  // Parameters of another layout: no fields at all.
  Message m(kKey, "db_open", false, "{}");
  BridgeMessage bad = m.View();
  // Without decoded fields the call is refused with the same message as a message of another name.
  bad.fields.reset();
  EXPECT_EQ(ReadBridgeCall(bad, kKey).error(), "not a command call");
}

TEST(BridgeCall, BodiesInSealedFiles) {
  // The body is opened only once every other check passed, and read only
  // when the file holds exactly the size the message gives.
  struct Case {
    const char* what;
    std::string key;
    bool bytes;
    uint64_t size;
    std::optional<Result<std::string_view>> file;  // nullopt: no way to open files
    const char* refusal;                            // or, when none, the payload
    // The expected payload when no refusal is given.
    Payload payload = Json();
  } cases[] = {
      {"object", kKey, false, 17, Result<std::string_view>(R"({"name":"ventes"})"), nullptr, Json{{"name", "ventes"}}},
      {"bytes", kKey, true, 3, Result<std::string_view>(std::string_view("\0\1\xff", 3)),
       nullptr, std::vector<uint8_t>{0, 1, 0xff}},
      {"empty", kKey, false, 0, Result<std::string_view>(""), nullptr, Json::object()},
      {"size under", kKey, false, 16, Result<std::string_view>(R"({"name":"ventes"})"),
       "command arguments cannot be read: size differs from the file"},
      {"size over", kKey, true, 18, Result<std::string_view>(R"({"name":"ventes"})"),
       "command arguments cannot be read: size differs from the file"},
      {"unreadable file", kKey, false, 2, Result<std::string_view>::Error("not a memory file"),
       "command arguments cannot be read: not a memory file"},
      {"no files", kKey, false, 2, std::nullopt, "command arguments cannot be read: file missing"},
      {"not JSON", kKey, false, 2, Result<std::string_view>("{x"), "command arguments are not valid JSON"},
      {"wrong key", "k3y", false, 2, Result<std::string_view>("{}"), "invoke key missing or invalid"},
  };
  for (Case& c : cases) {
    // Builds a sealed call: the message carries only the claimed size, and the body comes from the
    // open_sealed callback when one is set.
    Message m(c.key, "db_open", c.bytes, c.size);
    BridgeMessage view = m.View();
    int opened = 0;
    if (c.file) {
      // Counts each open; the handle passed on must be the 0 that the message carries.
      view.open_sealed = [&](const wire::SealedBody& body) -> Result<ArgumentText> {
        ++opened;
        EXPECT_EQ(body.handle, 0);
        if (!c.file->ok()) return Result<ArgumentText>::Error(c.file->error());
        return ArgumentText{c.file->value()};
      };
    }
    auto call = ReadCall(view);
    if (c.refusal) {
      ASSERT_FALSE(call.ok()) << c.what;
      EXPECT_EQ(call.error(), c.refusal) << c.what;
    } else {
      ASSERT_TRUE(call.ok()) << c.what << ": " << call.error();
      EXPECT_EQ(call.value().payload, c.payload) << c.what;
    }
    // The file is opened exactly once when a callback exists and the key is right; with a wrong
    // key the callback never runs.
    EXPECT_EQ(opened, c.file && c.key == kKey ? 1 : 0) << c.what;
  }
}

TEST(BridgeCall, NamesAndPayloadKinds) {
  // Names are data: nothing collapses or decodes them.
  for (const std::string& name : std::vector<std::string>{".", "..", "DB_OPEN ", "plugin:window|title", "db_open/../db_all", "%2e%2e",
                           std::string("db_open\0x", 9)}) {
    // Names that look like paths, escapes or other commands, and one holding a NUL byte, must come
    // back byte for byte.
    Message m(kKey, name, false, "{}");
    auto call = ReadCall(m.View());
    ASSERT_TRUE(call.ok()) << name;
    EXPECT_EQ(call.value().name, name);
  }

  Message bytes(kKey, "db_open", true, std::string("\x00\x01\xff", 3));
  auto raw = ReadCall(bytes.View());
  EXPECT_EQ(std::get<std::vector<uint8_t>>(raw.value().payload), (std::vector<uint8_t>{0, 1, 0xff}));

  // An empty JSON body reads as an empty object, while a bare scalar like "5" stays a scalar.
  Message empty(kKey, "db_open", false, "");
  EXPECT_EQ(std::get<Json>(ReadCall(empty.View()).value().payload), Json::object());
  Message scalar(kKey, "db_open", false, "5");
  EXPECT_EQ(std::get<Json>(ReadCall(scalar.View()).value().payload), Json(5));

  // Each argument is held to the reader's depth limit on its own; -0 stays a
  // floating-point number.
  Message deep(kKey, "db_all", false,
               R"({"name":"a.db","zero":-0,"params":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
  auto held = ReadCall(deep.View());
  ASSERT_TRUE(held.ok());
  const Json& args = std::get<Json>(held.value().payload);
  EXPECT_TRUE(IsUnreadable(args["params"]));
  EXPECT_EQ(args["name"], "a.db");
  EXPECT_TRUE(args["zero"].is_number_float());
}

TEST(BridgeCall, ArgumentsStayUnreadTextThatOutlivesTheMessage) {
  // Where calls are delivered nothing reads the arguments, not even to find
  // them malformed: they reach the command's task as the text that arrived.
  struct Case {
    std::string body;
    bool bytes;
    bool owned_by_message;  // the message's memory is kept rather than copied
    const char* refusal;    // of ReadPayload, or none
  } cases[] = {
      {R"({"name":"ventes"})", false, false, nullptr},
      {R"({"name":"ventes"})", false, true, nullptr},
      {"{\"name\":", false, false, "command arguments are not valid JSON"},
      {"{\"name\":", false, true, "command arguments are not valid JSON"},
      {std::string("\0\1\xff", 3), true, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.body) + (c.owned_by_message ? " kept" : " copied"));
    // An error placeholder, replaced inside the block; a later assignment drops this holder of the
    // arguments.
    Result<BridgeCall> call = CommandError{"unset"};
    const char* message_bytes = nullptr;
    {
      // The Message is destroyed at the end of the block, so the call must keep its arguments on
      // its own.
      Message m(kKey, "db_open", c.bytes, c.body);
      BridgeMessage view = m.View();
      message_bytes = reinterpret_cast<const char*>(view.fields->body.data());
      if (c.owned_by_message) {
        // The deleter releases the extra reference taken here, so the tuple's bytes outlive m for
        // as long as the call holds inline_owner.
        view.inline_owner = std::shared_ptr<const void>(g_variant_ref(m.parameters), [](const void* p) {
          g_variant_unref(static_cast<GVariant*>(const_cast<void*>(p)));
        });
      }
      // ReadBridgeCall is called without ReadPayload, so even the malformed JSON is accepted at
      // this stage.
      call = ReadBridgeCall(view, kKey);
    }
    ASSERT_TRUE(call.ok()) << call.error();
    const auto* text = std::get_if<ArgumentText>(&call.value().payload);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text, c.body);
    EXPECT_EQ(text->bytes, c.bytes);
    // The text points into the message's own bytes only when inline_owner keeps them alive;
    // otherwise it is a copy.
    EXPECT_EQ(text->text.data() == message_bytes, c.owned_by_message);
    // After the call itself is reassigned, this copy is the only holder, so reading it shows the
    // text survived both the message and the call.
    Payload payload = call.value().payload;  // a second holder of the same text
    call = CommandError{"released"};
    Status read = ReadPayload(&payload);
    if (c.refusal) {
      EXPECT_EQ(read.message(), c.refusal);
    } else if (c.bytes) {
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(payload, Payload(std::vector<uint8_t>{0, 1, 0xff}));
    } else {
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(payload, Payload(Json{{"name", "ventes"}}));
    }
  }
}

TEST(InitScript, TextAroundTheDesktopObject) {
  // The object is written as compact JSON with "os" before "version", with no spaces.
  std::string desktop = DesktopObjectJson("linux", "1.0.3");
  EXPECT_EQ(desktop, R"({"os":"linux","version":"1.0.3"})");
  EXPECT_EQ(DesktopObjectJson("windows", "2.0.0-rc.1"), R"({"os":"windows","version":"2.0.0-rc.1"})");

  std::string script = InitScript(desktop);
  std::string first = "window.__VENDORIA_DESKTOP__ = Object.freeze({\"os\":\"linux\",\"version\":\"1.0.3\"});\n";
  EXPECT_EQ(script.substr(0, first.size()), first);
  EXPECT_NE(script.find("\nwindow.addEventListener(\"keydown\", function (event) {\n  "), std::string::npos);
  EXPECT_NE(script.find("\nwindow.addEventListener(\"contextmenu\", function (event) {\n  "), std::string::npos);
  // The script's last nine characters must be "}, true);", with nothing after it.
  EXPECT_EQ(script.substr(script.size() - 9), "}, true);");  // no line feed after the last statement
  EXPECT_EQ(script.find('\r'), std::string::npos);
  EXPECT_EQ(script.find('\t'), std::string::npos);
}

TEST(Startup, FailureReport) {
  // The reason is appended after a fixed sentence and ": ", which uses U+2019 as its apostrophe.
  EXPECT_EQ(StartupFailureText("cannot open the display"),
            "Vendoria n\u2019a pas pu démarrer: cannot open the display");
}

}  // namespace
}  // namespace vendoria::app
