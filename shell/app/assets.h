// The front end's files as the web view asks for them: a read-only map from
// a key ("/index.html") to the stored bytes, and the lookup rules of the
// program's own scheme.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/common/status.h"

namespace vendoria::app {

// One embedded file: its key and its bytes as stored (a Brotli stream).
struct EmbeddedAsset {
  std::string_view key;
  std::span<const uint8_t> brotli;
};

// Where the scheme handler finds files. Implementations are read-only and
// safe to use from any thread.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The decoded bytes stored under `key`, nullopt when there is none. A
  // stored stream that cannot be decoded is an error.
  virtual Result<std::optional<std::string>> Get(std::string_view key) const = 0;
};

// The files compiled into the executable from web-dist/.
std::shared_ptr<const AssetSource> EmbeddedAssets();

// A source over Brotli streams held elsewhere (the table must outlive it).
std::shared_ptr<const AssetSource> BrotliAssetSource(std::span<const EmbeddedAsset> table);

// A source of plain bytes held in memory, for tests and benchmarks.
std::shared_ptr<const AssetSource> MemoryAssetSource(
    std::vector<std::pair<std::string, std::string>> files);

// Decodes one Brotli stream; an error for a damaged or truncated stream.
Result<std::string> BrotliDecode(std::span<const uint8_t> stream);

// The candidate keys for a request path, in the order they are tried: the
// path, the path + ".html", the path + "/index.html", then "/index.html".
// `path` is the URI's path, percent-decoded; an empty path counts as "/".
std::vector<std::string> CandidateKeys(std::string_view path);

// The MIME type for a key, from its extension; "application/octet-stream"
// when unknown.
std::string_view MimeTypeForKey(std::string_view key);

struct ServedAsset {
  std::string mime_type;
  std::string body;
};

// Resolves a request path against `source` with the candidate keys above;
// nullopt when not even "/index.html" exists.
Result<std::optional<ServedAsset>> ServeAsset(const AssetSource& source, std::string_view path);

}  // namespace vendoria::app
