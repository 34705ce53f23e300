#pragma once

#include <string_view>

#include "app_shell/window_shell.hpp"

namespace app_shell {

inline constexpr std::string_view PRODUCT_NAME = "VudovoVeviz";
inline constexpr std::string_view PRODUCT_VERSION = "0.4.79";
// Names the application's own folder under the user's data directory.
inline constexpr std::string_view APPLICATION_ID = "app.vudovoveviz.desktop";

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr Rgba WINDOW_BACKGROUND{11, 11, 10, 255};

// The fatal line when the window shell cannot be built.
inline constexpr std::string_view BUILD_FAILED_TEXT = "error while building VudovoVeviz";

// The main window as the shell creates it once its loop runs.
inline WindowSpec main_window_spec() {
  WindowSpec spec;
  spec.label = std::string(MAIN_WINDOW_LABEL);
  spec.url = "index.html";
  spec.title = std::string(PRODUCT_NAME);
  spec.width = 1584;
  spec.height = 990;
  // Narrow enough for a 900 × 700 screen area.
  spec.min_width = 900;
  spec.min_height = 680;
  spec.background = WINDOW_BACKGROUND;
  return spec;
}

}  // namespace app_shell
