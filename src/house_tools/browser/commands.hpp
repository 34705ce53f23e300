#pragma once

// The window's view of the agent browser's screenshots: a browser card asks
// for its capture as an image it can show. Only files the agent browser
// wrote in its own captures folder are read.

#include <filesystem>
#include <string_view>

#include "app_shell/command_table.hpp"
#include "platform/result.hpp"

namespace house_tools::browser {

inline constexpr std::string_view NOT_A_CAPTURE_TEXT = "Not a screenshot of the agent browser: ";
inline constexpr std::uintmax_t CAPTURE_IMAGE_MAX_BYTES = 16u * 1024u * 1024u;

// "data:image/png;base64,…" of a PNG directly inside `captures`, after links
// are resolved; anything else is refused with NOT_A_CAPTURE_TEXT and the path.
// In this header for its table of refused paths.
platform::Result<std::string> capture_image_data_url(const std::filesystem::path& captures,
                                                     const std::filesystem::path& path);

platform::Result<void> register_browser_commands(app_shell::CommandTable& table);

}  // namespace house_tools::browser
