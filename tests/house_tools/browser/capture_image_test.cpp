// A browser card's screenshot comes from the native side as a data URL, and
// only for the agent browser's own captures: a path elsewhere, a link that
// leads out, another kind of file or a subfolder is refused.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "house_tools/browser/commands.hpp"
#include "platform/text/base64.hpp"
#include "support/temp_home.hpp"

namespace house_tools::browser {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, so a test can write into `sub` without preparing it. The
// stream is a temporary that closes at the end of the statement, so the bytes are on file before
// the next line runs.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(BrowserCaptureImage, OnlyTheBrowsersOwnCapturesAreServed) {
  support::TempDir dir("vv-captures");
  const fs::path captures = dir.path() / "captures";
  // The length is given because the bytes hold a NUL: without the 10, the string would end after
  // the eighth byte.
  const std::string png("\x89PNG\r\n\x1a\n\0\xff", 10);
  write(captures / "shot.png", png);
  write(dir.path() / "outside.png", png);
  write(captures / "notes.txt", "text");
  write(captures / "sub" / "deep.png", png);
  // The link has a fitting name and place and points at a real PNG, so only following it shows
  // that it leads out.
  fs::create_symlink(dir.path() / "outside.png", captures / "link.png");

  auto served = capture_image_data_url(captures, captures / "shot.png");
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(*served, "data:image/png;base64," + platform::text::base64_encode(png));

  for (const fs::path& refused : {dir.path() / "outside.png", captures / "link.png", captures / "notes.txt",
                                  captures / "sub" / "deep.png", captures / ".." / "outside.png",
                                  captures / "missing.png"}) {
    auto out = capture_image_data_url(captures, refused);
    ASSERT_FALSE(out) << refused;
    // The refusal quotes the path as it was passed in; the `..` in one of the cases is not
    // resolved first.
    EXPECT_EQ(out.error(), std::string(NOT_A_CAPTURE_TEXT) + refused.string());
  }
}

TEST(BrowserCaptureImage, Base64BothWaysOnTheStandardVectors) {
  // The inputs run through each remainder of three: "f" needs two padding signs, "fo" one and
  // "foo" none. The last case has a NUL, hence its explicit length, and gives 63, 63, 56, 0 as
  // six-bit groups, which spell "//4A".
  struct Case {
    std::string in;
    const char* out;
  };
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                        Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"},
                        Case{std::string("\xff\xfe\0", 3), "//4A"}}) {
    EXPECT_EQ(platform::text::base64_encode(c.in), c.out) << c.in;
    EXPECT_EQ(platform::text::base64_decode(c.out), c.in) << c.out;
  }
}

}  // namespace
}  // namespace house_tools::browser
