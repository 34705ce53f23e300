/*
 * Finds an embedded front-end file by its request path, unpacks it and names its content type. A
 * request is percent-decoded first, then matched against the table, then decompressed into a fresh
 * buffer, and the first step that fails ends it with an error text. The table is only read, so
 * requests share no changing state.
 */
#include "app_shell/assets/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/text/ascii.hpp"

namespace app_shell::assets {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

platform::Result<std::string> percent_decode(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out.push_back(path[i]);
      continue;
    }
    // Both digits must lie inside the path: for "%4" at the very end, i + 2 equals the size, so
    // both values become -1 and the path is refused.
    int high = i + 2 < path.size() ? hex_value(path[i + 1]) : -1;
    int low = i + 2 < path.size() ? hex_value(path[i + 2]) : -1;
    if (high < 0 || low < 0) {
      return platform::fail("Asset path `" + std::string(path) + "` has a malformed escape.");
    }
    // "%2F" gives 2 * 16 + 15 = 47, a slash. Each escape is decoded once, so "%2525" becomes "%25"
    // and stays that way.
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace

platform::Result<ServedAsset> AssetTable::serve(std::string_view request_path) const {
  auto decoded = percent_decode(request_path);
  if (!decoded) return platform::fail(decoded.error());
  std::string path = std::move(*decoded);
  // This runs after decoding, so "%2F" also means the entry page, and the content type below is
  // then taken from "/index.html".
  if (path.empty() || path == "/") path = std::string(ENTRY_ASSET_PATH);

  // The match is exact and case-sensitive, leading slash included: "index.html" does not find
  // "/index.html".
  auto found = std::find_if(assets_.begin(), assets_.end(),
                            [&](const EmbeddedAsset& asset) { return asset.path == path; });
  if (found == assets_.end()) return platform::fail("Asset `" + path + "` not found.");

  std::string body(found->original_size, '\0');
  // Brotli reads this as the room in the buffer and overwrites it with the number of bytes
  // written.
  std::size_t decoded_size = body.size();
  auto status = BrotliDecoderDecompress(found->compressed_size, found->compressed, &decoded_size,
                                        reinterpret_cast<std::uint8_t*>(body.data()));
  // The size is compared as well, because a shorter result can still be a success and would leave
  // zero bytes at the end of the body.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != found->original_size) {
    return platform::fail("Asset `" + path + "` could not be decompressed.");
  }
  return ServedAsset{std::move(body), std::string(mime_type_for(path))};
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> TYPES{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".wasm", "application/wasm"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
  }};
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot counts only in the last path segment: "/v1.2/LICENSE" has its last dot before its last
  // slash and gets the fallback type. With several dots the last one decides, so "app.js.map" is
  // looked up as ".map".
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view extension = path.substr(dot);
    for (const auto& [ext, type] : TYPES) {
      if (platform::text::ascii_eq_ignore_case(extension, ext)) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace app_shell::assets
