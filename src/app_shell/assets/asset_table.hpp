#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace app_shell::assets {

// One front-end file as the build embeds it: brotli-compressed bytes keyed by
// the file's path from the site root ("/index.html").
struct EmbeddedAsset {
  std::string_view path;
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t original_size;
};

// A decompressed file ready to hand to a web view.
struct ServedAsset {
  std::string body;
  std::string mime_type;
};

// The page every window opens with.
inline constexpr std::string_view ENTRY_ASSET_PATH = "/index.html";

// Serves the embedded front end. Files stay compressed in the executable and
// are decompressed on each request, so the table costs no memory until used.
class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  // `request_path` is the path part of a request URI, percent-encoded as it
  // arrived; "" and "/" mean the entry page. An unknown path, a malformed
  // escape or a file that does not decompress to its recorded size is an error.
  platform::Result<ServedAsset> serve(std::string_view request_path) const;

  std::size_t size() const { return assets_.size(); }

 private:
  std::span<const EmbeddedAsset> assets_;
};

// The Content-Type a web view needs for a file, chosen by its extension.
// In this header for its table of cases.
std::string_view mime_type_for(std::string_view path);

}  // namespace app_shell::assets
