/*
 * Small texts are compressed with Brotli at run time and put in an asset table as embedded files
 * would be, then requested by path. The tests check the unpacked body and its MIME type, the error
 * text for paths that cannot be served, and the choice of type by file extension.
 */
#include "app_shell/assets/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using app_shell::assets::AssetTable;
using app_shell::assets::EmbeddedAsset;

// `size` goes in as the room available and comes back as the bytes written, so the buffer is cut
// to it afterwards. Without the cut, trailing zero bytes would count as part of the asset.
std::vector<unsigned char> brotli(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

const std::string INDEX = "<!doctype html><title>VudovoVeviz</title>";
const std::string SCRIPT(5000, 'x');
const std::string SPACED = "spaced name";

class AssetTableTest : public ::testing::Test {
 protected:
  // The entries in `assets` hold raw pointers into these vectors, so the vectors are declared
  // first and must not be resized afterwards. `table` comes last because it is built from the
  // finished entries.
  std::vector<unsigned char> index = brotli(INDEX);
  std::vector<unsigned char> script = brotli(SCRIPT);
  std::vector<unsigned char> spaced = brotli(SPACED);
  std::vector<unsigned char> garbage{0xde, 0xad, 0xbe, 0xef};
  std::vector<EmbeddedAsset> assets{
      {"/index.html", index.data(), index.size(), INDEX.size()},
      {"/assets/app.js", script.data(), script.size(), SCRIPT.size()},
      {"/a b.txt", spaced.data(), spaced.size(), SPACED.size()},
      {"/broken.css", garbage.data(), garbage.size(), 10},
      // Recorded one byte longer than what the data holds.
      {"/short.json", spaced.data(), spaced.size(), SPACED.size() + 1},
  };
  AssetTable table{assets};
};

TEST_F(AssetTableTest, ServesDecompressedFilesWithTheirTypes) {
  struct Case {
    const char* path;
    std::string body;
    const char* mime;
  };
  // An empty path and a bare slash both mean the index page, and `%20` is decoded before the
  // lookup, which finds the entry stored with a real space.
  const Case cases[] = {
      {"/index.html", INDEX, "text/html; charset=utf-8"},
      {"", INDEX, "text/html; charset=utf-8"},
      {"/", INDEX, "text/html; charset=utf-8"},
      {"/assets/app.js", SCRIPT, "text/javascript; charset=utf-8"},
      {"/a%20b.txt", SPACED, "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto served = table.serve(c.path);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->body, c.body);
    EXPECT_EQ(served->mime_type, c.mime);
  }
}

TEST_F(AssetTableTest, RefusesWhatItCannotServe) {
  struct Case {
    const char* path;
    const char* error;
  };
  // Lookup is exact: letter case counts and `..` is not resolved. A cut or non-hexadecimal escape
  // gets its own error instead of "not found". /short.json unpacks to 11 bytes where 12 are
  // recorded, and that mismatch is reported like damaged data.
  const Case cases[] = {
      {"/missing.js", "Asset `/missing.js` not found."},
      {"/INDEX.HTML", "Asset `/INDEX.HTML` not found."},
      {"/assets/../index.html", "Asset `/assets/../index.html` not found."},
      {"/a%2", "Asset path `/a%2` has a malformed escape."},
      {"/a%zz", "Asset path `/a%zz` has a malformed escape."},
      {"/broken.css", "Asset `/broken.css` could not be decompressed."},
      {"/short.json", "Asset `/short.json` could not be decompressed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto served = table.serve(c.path);
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error(), c.error);
  }
}

TEST(MimeType, FollowsTheExtension) {
  struct Case {
    const char* path;
    const char* mime;
  };
  // The extension is matched without regard to case and is taken from the last path segment only:
  // the dot in /dir.v2/file belongs to a directory, so the file gets the generic type, as one
  // without an extension does.
  const Case cases[] = {
      {"/tree-sitter.wasm", "application/wasm"},
      {"/assets/index.CSS", "text/css; charset=utf-8"},
      {"/fonts/inter.woff2", "font/woff2"},
      {"/manifest.webmanifest", "application/manifest+json"},
      {"/sounds/done.mp3", "audio/mpeg"},
      {"/icon.svg", "image/svg+xml"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(app_shell::assets::mime_type_for(c.path), c.mime) << c.path;
}

}  // namespace
