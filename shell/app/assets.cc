/*
 * Serves the front end's files to the web view. A source maps keys to file bytes: either Brotli
 * streams decoded on every lookup, or plain strings kept in memory. ServeAsset turns a request
 * path into an ordered list of candidate keys, asks the source for each in turn, and labels the
 * first hit with a MIME type taken from the key that matched. The embedded source is built once
 * over the generated table and shared by every caller. A decoding failure comes back as an error
 * rather than as a missing file, so a damaged stream stops the lookup instead of falling through
 * to "/index.html".
 */
#include "shell/app/assets.h"

#include <brotli/decode.h>

#include <map>

#include "shell/common/text.h"

namespace vendoria::app {
namespace {

class BrotliSource final : public AssetSource {
 public:
  explicit BrotliSource(std::span<const EmbeddedAsset> table) {
    // The map holds views into the table's keys and bytes and copies nothing, so the table must
    // outlive the source; on a duplicate key, emplace keeps the first entry.
    for (const EmbeddedAsset& a : table) files_.emplace(a.key, a.brotli);
  }
  Result<std::optional<std::string>> Get(std::string_view key) const override {
    auto it = files_.find(key);
    if (it == files_.end()) return std::optional<std::string>();
    // The stream is decoded again on each Get and nothing is cached, so two lookups of one key
    // each cost a full decode.
    Result<std::string> decoded = BrotliDecode(it->second);
    // The error names the key, e.g. "asset /app.js: truncated Brotli stream".
    if (!decoded.ok()) return CommandError{"asset " + std::string(key) + ": " + decoded.error()};
    return std::optional<std::string>(std::move(decoded).value());
  }

 private:
  std::map<std::string_view, std::span<const uint8_t>, std::less<>> files_;
};

class MemorySource final : public AssetSource {
 public:
  explicit MemorySource(std::vector<std::pair<std::string, std::string>> files)
      : files_(files.begin(), files.end()) {}
  Result<std::optional<std::string>> Get(std::string_view key) const override {
    auto it = files_.find(key);
    if (it == files_.end()) return std::optional<std::string>();
    // Each call returns its own copy of the stored string.
    return std::optional<std::string>(it->second);
  }

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

}  // namespace

std::span<const EmbeddedAsset> WebDistAssetTable();  // generated from web-dist/

std::shared_ptr<const AssetSource> EmbeddedAssets() {
  // A function-local static is initialized once, on the first call; every later call returns the
  // same shared source.
  static const std::shared_ptr<const AssetSource> source = BrotliAssetSource(WebDistAssetTable());
  return source;
}

std::shared_ptr<const AssetSource> BrotliAssetSource(std::span<const EmbeddedAsset> table) {
  return std::make_shared<BrotliSource>(table);
}

std::shared_ptr<const AssetSource> MemoryAssetSource(
    std::vector<std::pair<std::string, std::string>> files) {
  return std::make_shared<MemorySource>(std::move(files));
}

Result<std::string> BrotliDecode(std::span<const uint8_t> stream) {
  // The unique_ptr destroys the decoder on every return path, the error ones included.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return Result<std::string>::Error("out of memory");
  std::string out;
  size_t avail_in = stream.size();
  const uint8_t* next_in = stream.data();
  // Output is produced in 64 KiB chunks on the stack and appended to `out`, so the result can be
  // far larger than one buffer.
  uint8_t buffer[64 * 1024];
  while (true) {
    size_t avail_out = sizeof(buffer);
    uint8_t* next_out = buffer;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    // Whatever the decoder wrote this round is kept before the result is examined, so the final
    // partial chunk on success is not lost.
    out.append(reinterpret_cast<const char*>(buffer), sizeof(buffer) - avail_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // A complete stream followed by extra input is refused rather than ignored.
        if (avail_in != 0) return Result<std::string>::Error("trailing bytes after the Brotli stream");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // All input was handed over at once, so a request for more means the stream ended early.
        return Result<std::string>::Error("truncated Brotli stream");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return Result<std::string>::Error(
            std::string("damaged Brotli stream: ") +
            BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

// Example: "docs/" becomes "/docs/" with base "/docs", giving "/docs/", "/docs.html",
// "/docs/index.html", "/index.html". For "/" the keys are "/", "/.html", "/index.html",
// "/index.html", so the last key can repeat the third.
std::vector<std::string> CandidateKeys(std::string_view path) {
  std::string p(path.empty() ? "/" : path);
  if (p[0] != '/') p.insert(p.begin(), '/');
  std::string base = p;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::vector<std::string> keys;
  keys.push_back(p);
  keys.push_back(base + ".html");
  keys.push_back(base == "/" ? "/index.html" : base + "/index.html");
  keys.push_back("/index.html");
  return keys;
}

std::string_view MimeTypeForKey(std::string_view key) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  };
  size_t slash = key.rfind('/');
  size_t dot = key.rfind('.');
  // An extension counts only when its dot comes after the last slash: "/v1.2/readme" has none and
  // gets the fallback type.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // Matching ignores case: "/img/Logo.PNG" yields ".png" and so "image/png".
  const std::string ext = AsciiLower(key.substr(dot));
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

Result<std::optional<ServedAsset>> ServeAsset(const AssetSource& source, std::string_view path) {
  for (const std::string& key : CandidateKeys(path)) {
    Result<std::optional<std::string>> found = source.Get(key);
    // A source error ends the search; later candidates, "/index.html" included, are not tried.
    if (!found.ok()) return CommandError{found.error()};
    if (found.value()) {
      ServedAsset asset;
      // The type comes from the key that matched, not from the request path, so "/docs" served by
      // "/docs.html" is sent as text/html.
      asset.mime_type = std::string(MimeTypeForKey(key));
      asset.body = std::move(*found.value());
      return std::optional<ServedAsset>(std::move(asset));
    }
  }
  return std::optional<ServedAsset>();
}

}  // namespace vendoria::app
