#pragma once

// A screenshot's pixels, for the window tests that judge what a person sees
// from what was drawn rather than from the styles that asked for it (a
// computed style says nothing of a placeholder, and a theme's own colours
// never reach it).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace app_tests {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

// "#rrggbb".
std::string hex_of(Rgb colour);

// The lighter colour's relative luminance plus 0.05 over the darker's plus
// 0.05, as contrast is reckoned for text.
double contrast_between(Rgb one, Rgb other);

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<Rgb> rgb;  // row by row from the top left
  Rgb at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};

// The picture in a PNG file's bytes; an error when they are not one.
platform::Result<Pixels> decode_png(std::string_view bytes);

// A box in the picture's pixels.
struct PixelBox {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// How a text drawn in `box` reads: its ground is the colour most of the box
// is painted, its text the pixel that stands out from that ground the most
// (the core of a glyph's stroke, where no smoothing thins it).
struct DrawnContrast {
  Rgb ground;
  Rgb text;
  double ratio = 1;
};
// An error when the box is empty or not wholly inside the picture.
platform::Result<DrawnContrast> drawn_contrast(const Pixels& picture, PixelBox box);

}  // namespace app_tests

namespace app_tests {

// The whole of the X screen `display` (":99"), reached with the cookie in
// the file `xauthority`: what no WebDriver screenshot shows, such as the
// window's own menu bar above the page.
platform::Result<Pixels> capture_x_screen(const std::string& display, const std::string& xauthority);

}  // namespace app_tests

namespace app_tests {

// Asks every shown top-level window of process `pid` on `display` to close,
// as a window manager does when its title bar's close is pressed.
platform::Result<void> ask_x_windows_to_close(const std::string& display, const std::string& xauthority, long pid);

}  // namespace app_tests
