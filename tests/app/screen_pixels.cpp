/*
 * Turns either PNG bytes or a live X screen into one row-by-row grid of RGB pixels, and measures
 * in such a grid how strongly a text stands out from its ground. Both sources yield the same
 * picture type, so the measuring doesn't depend on where the pixels came from. A separate path
 * sends close requests to the windows of a process. The two X functions share one way of
 * connecting and close their own connection on every return after it opens. Failures come back as
 * error results with a message.
 */
#include "screen_pixels.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

namespace app_tests {

// Eight bytes hold exactly the hash sign, six digits and the terminating zero: {255, 0, 10} gives
// "#ff000a".
std::string hex_of(Rgb colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", unsigned{colour.red}, unsigned{colour.green},
                unsigned{colour.blue});
  return text;
}

double contrast_between(Rgb one, Rgb other) {
  const auto luminance = [](Rgb colour) {
    // Undoes the sRGB curve, since luminance adds up light and not stored values. Channel 10
    // (0.039) still takes the straight part, 11 (0.043) the power curve.
    const auto linear = [](std::uint8_t channel) {
      const double c = channel / 255.0;
      return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) + 0.0722 * linear(colour.blue);
  };
  const double a = luminance(one);
  const double b = luminance(other);
  // Taking max and min makes the order of the arguments irrelevant. Black and white give 1.05 /
  // 0.05 = 21, two equal colours give 1.
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

platform::Result<Pixels> decode_png(std::string_view bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    return platform::fail(std::string("not a PNG: ") + image.message);
  }
  // Read with its alpha and the alpha left aside: a window's screenshot is
  // opaque, and compositing it onto any colour would change nothing.
  image.format = PNG_FORMAT_RGBA;
  // The size follows from the format, so the format has to be set first: four bytes for each
  // pixel.
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) {
    const std::string why = image.message;
    png_image_free(&image);
    return platform::fail("the PNG does not decode: " + why);
  }
  Pixels picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgb.reserve(static_cast<std::size_t>(picture.width) * picture.height);
  for (std::size_t at = 0; at + 3 < rgba.size(); at += 4) picture.rgb.push_back({rgba[at], rgba[at + 1], rgba[at + 2]});
  return picture;
}

platform::Result<DrawnContrast> drawn_contrast(const Pixels& picture, PixelBox box) {
  // Refusing an empty box also guarantees that at least one colour is counted below, so the search
  // for the most frequent one has an entry to return.
  if (box.width <= 0 || box.height <= 0 || box.left < 0 || box.top < 0 || box.left + box.width > picture.width ||
      box.top + box.height > picture.height) {
    return platform::fail("the box " + std::to_string(box.width) + "x" + std::to_string(box.height) + " at " +
                          std::to_string(box.left) + "," + std::to_string(box.top) + " is not inside the " +
                          std::to_string(picture.width) + "x" + std::to_string(picture.height) + " picture");
  }
  std::map<std::tuple<int, int, int>, int> counts;
  for (int y = box.top; y < box.top + box.height; ++y) {
    for (int x = box.left; x < box.left + box.width; ++x) {
      const Rgb p = picture.at(x, y);
      ++counts[{p.red, p.green, p.blue}];
    }
  }
  // On a tie the first entry wins, and the map is sorted by red, then green, then blue, so the
  // result doesn't depend on where the pixels lie.
  const auto most = std::max_element(counts.begin(), counts.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  DrawnContrast drawn;
  drawn.ground = {static_cast<std::uint8_t>(std::get<0>(most->first)), static_cast<std::uint8_t>(std::get<1>(most->first)),
                  static_cast<std::uint8_t>(std::get<2>(most->first))};
  drawn.text = drawn.ground;
  for (const auto& [colour, count] : counts) {
    const Rgb p{static_cast<std::uint8_t>(std::get<0>(colour)), static_cast<std::uint8_t>(std::get<1>(colour)),
                static_cast<std::uint8_t>(std::get<2>(colour))};
    const double ratio = contrast_between(p, drawn.ground);
    // Counts play no part here: a single pixel can be the text. The ratio starts at 1, so a box of
    // one colour keeps its ground as its text.
    if (ratio > drawn.ratio) {
      drawn.ratio = ratio;
      drawn.text = p;
    }
  }
  return drawn;
}

namespace {

Display* open_display(const std::string& display, const std::string& xauthority) {
  // Xlib reads the cookie's file from the environment as it connects.
  const char* before = std::getenv("XAUTHORITY");
  // Copied because the setenv below may invalidate the pointer getenv returned.
  const std::string kept = before == nullptr ? "" : before;
  ::setenv("XAUTHORITY", xauthority.c_str(), 1);
  Display* connection = XOpenDisplay(display.c_str());
  // A variable that was unset is removed again, not left behind as an empty one. This runs whether
  // or not the connection opened.
  if (before == nullptr) {
    ::unsetenv("XAUTHORITY");
  } else {
    ::setenv("XAUTHORITY", kept.c_str(), 1);
  }
  return connection;
}

}  // namespace

// Success means at least one window was sent the request, not that any has closed.
platform::Result<void> ask_x_windows_to_close(const std::string& display, const std::string& xauthority, long pid) {
  Display* connection = open_display(display, xauthority);
  if (connection == nullptr) return platform::fail("cannot open the X display " + display);
  const Atom pid_atom = XInternAtom(connection, "_NET_WM_PID", False);
  const Atom protocols = XInternAtom(connection, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(connection, "WM_DELETE_WINDOW", False);
  Window root_back = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  int asked = 0;
  // Lists the direct children of the root window; windows nested deeper are not visited.
  if (XQueryTree(connection, DefaultRootWindow(connection), &root_back, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(connection, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
      Atom type = 0;
      int format = 0;
      unsigned long items = 0;
      unsigned long after = 0;
      unsigned char* value = nullptr;
      // A window without the property still answers Success, but with a null value, hence both
      // tests.
      if (XGetWindowProperty(connection, children[i], pid_atom, 0, 1, False, AnyPropertyType, &type, &format, &items,
                             &after, &value) != Success || value == nullptr) {
        continue;
      }
      // Xlib hands back 32-bit items as an array of long, even where long has 64 bits, so the
      // value must be read as one.
      const long owner = items == 1 && format == 32 ? *reinterpret_cast<long*>(value) : -1;
      XFree(value);
      if (owner != pid) continue;
      // What a window manager sends when the title bar's close is pressed.
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = children[i];
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(delete_window);
      event.xclient.data.l[1] = CurrentTime;
      // With an empty event mask the X server delivers the event to the client that created the
      // window.
      XSendEvent(connection, children[i], False, NoEventMask, &event);
      ++asked;
    }
  }
  if (children != nullptr) XFree(children);
  XFlush(connection);
  XCloseDisplay(connection);
  if (asked == 0) return platform::fail("no shown window of process " + std::to_string(pid) + " on " + display);
  return {};
}

platform::Result<Pixels> capture_x_screen(const std::string& display, const std::string& xauthority) {
  Display* connection = open_display(display, xauthority);
  if (connection == nullptr) return platform::fail("cannot open the X display " + display);
  const Window root = DefaultRootWindow(connection);
  XWindowAttributes size{};
  XGetWindowAttributes(connection, root, &size);
  XImage* image = XGetImage(connection, root, 0, 0, static_cast<unsigned>(size.width), static_cast<unsigned>(size.height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) {
    XCloseDisplay(connection);
    return platform::fail("cannot read the X screen " + display);
  }
  Pixels picture;
  picture.width = size.width;
  picture.height = size.height;
  picture.rgb.reserve(static_cast<std::size_t>(size.width) * size.height);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      // Moves the mask down to its lowest set bit, then stretches the channel to 0..255. For mask
      // 0xf800 the shift is 11 and the mask becomes 31, so a value of 16 gives 16 * 255 / 31 =
      // 131. A zero mask gives 0, without dividing by zero.
      const auto channel = [pixel](unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) {
          mask >>= 1;
          ++shift;
        }
        return static_cast<std::uint8_t>(((pixel >> shift) & mask) * 255 / (mask == 0 ? 1 : mask));
      };
      picture.rgb.push_back({channel(image->red_mask), channel(image->green_mask), channel(image->blue_mask)});
    }
  }
  XDestroyImage(image);
  XCloseDisplay(connection);
  return picture;
}

}  // namespace app_tests
