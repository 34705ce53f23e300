#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace chat_lanes::registry {

// Split view shows at most this many chats.
inline constexpr std::size_t MAX_COLUMNS = 3;

// The window names chats with short ids and no folder path the system can
// open is longer than PATH_MAX; a longer value is refused before it is kept,
// so that no binding (and no reply that shows one) carries it.
inline constexpr std::size_t MAX_CHAT_ID_BYTES = 256;
inline constexpr std::size_t MAX_FOLDER_BYTES = 4096;

// Trimmed of white space; "Chat id is required." when nothing is left.
platform::Result<std::string> normalize_chat_id(std::string_view chat_id);

// Trimmed of white space and otherwise as written (slashes, case and links
// are the path layer's business); "Chat folder binding requires a non-empty
// folder path." when nothing is left.
platform::Result<std::string> normalize_folder(std::string_view folder);

// Trimmed entries, blanks and repeats dropped, at most MAX_COLUMNS kept.
std::vector<std::string> sanitize_columns(const std::vector<std::string>& chat_ids);

}  // namespace chat_lanes::registry
