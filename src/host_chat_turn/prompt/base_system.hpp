#pragma once

// The coding agent's system text for a wake, the host environment block and
// the user's clock line. The texts are fixed; what varies is who drives the
// turn, whether the chat has a folder, and the user's memory files and the
// project's instruction files.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time/local_clock.hpp"

namespace host_chat_turn::prompt {

struct BaseSystemInput {
  std::string coding_slot;
  std::string folder_name;
  std::string folder_path;
  std::string project_instructions;
  std::string user_memories;
  std::string user_patterns;
  bool folder_bound = false;
  bool orchestrated = false;
};

std::string mint_base_system(const BaseSystemInput& input);
// These two are in this header for their tests; mint_base_system calls them from this file only.
std::string project_folder_name(std::string_view folder_name, std::string_view folder_path);
std::vector<std::string> parse_list_items(std::string_view text);

// "(User's current date/time is: Thu, December 17, 2026 09:05 Europe/Berlin.)"
std::string user_current_datetime_line();
// In this header for its test at a fixed time and zone.
std::string format_user_datetime_line(const platform::time::LocalDateTime& now, const std::optional<std::string>& zone);

}  // namespace host_chat_turn::prompt
