#pragma once

// The bindings file ChatLanes/bindings.json: what it holds, how a loaded file
// is repaired into the supervisor's tables, and how the tables are written.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chat_lanes/desk/window_layout.hpp"
#include "chat_lanes/identity/binding_json.hpp"
#include "workspace_files/paths/chat_binding.hpp"
#include "platform/result.hpp"

namespace chat_lanes::registry {

inline constexpr std::string_view LANES_FOLDER_NAME = "ChatLanes";
inline constexpr std::string_view BINDINGS_FILE_NAME = "bindings.json";

// The four tables that survive a restart.
struct PersistedTables {
  std::map<std::string, workspace_files::paths::ChatBinding> bindings;        // by chat id
  std::map<std::string, std::set<std::string>> seated_side;     // by window label
  std::map<std::string, desk::WindowLayout> layouts;            // by window label
  std::map<std::string, std::vector<std::string>> columns;      // by window label

  friend bool operator==(const PersistedTables&, const PersistedTables&) = default;
};

// Reads the file's text into tables and repairs them: blank chat ids, blank
// main folders and blank window labels are dropped, side chats and columns
// are trimmed and de-duplicated, classic layouts are dropped, and a split
// view with fewer than two columns comes back classic. The error is the
// reader's text; any error means the file as a whole is unusable.
platform::Result<PersistedTables> parse_persist_file(std::string_view text);

// The file's text: "bindings", "seatedSideByWindow", "layoutByWindow",
// "columnsByWindow", pretty with two spaces, no final line break. Only split
// views of at least two columns keep their layout.
std::string render_persist_file(const PersistedTables& tables);

}  // namespace chat_lanes::registry
