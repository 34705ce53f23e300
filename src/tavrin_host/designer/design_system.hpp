#pragma once

// The project's design system: a markdown text that grows by one stance at
// a time while the Designer fights the chat's coding agent, and lives as
// "design-system.md" directly in the project folder. It is read once when a
// fight starts and written back whole when the Designer signs off.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tavrin_host::designer {

inline constexpr std::string_view DESIGN_SYSTEM_FILE_NAME = "design-system.md";
inline constexpr std::string_view DESIGN_SYSTEM_HEADING = "# Design system";
inline constexpr std::string_view STANCE_SEPARATOR = "\n\n---\n\n";

// The first stance opens the text under the heading and ends with a line
// break; a later one follows the trimmed text after a horizontal rule. A
// text of white space only counts as empty.
std::string merge_stance(std::string_view existing, std::string_view stance);

// The file's text, or empty when it is missing, unreadable or not UTF-8: a
// fight then starts a fresh design system.
std::string read_existing_design_system(std::string_view folder);

// Writes the text whole (a reader sees the old file or the new one, never
// part of either). A failure is returned so that the fight can say the file
// was not written instead of claiming it was delivered.
platform::Result<void> write_design_system(std::string_view folder, std::string_view text);

}  // namespace tavrin_host::designer
