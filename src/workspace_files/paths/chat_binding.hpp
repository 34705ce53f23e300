#pragma once

// A chat's folder binding as the path layer reads it. The values live here,
// below the chat lanes library, because path resolution and the shell jail
// take them as input; the chat lanes own the tables, the bindings file and
// the JSON forms of these records.

#include <string>
#include <string_view>
#include <vector>

namespace workspace_files::paths {

struct BoundFolder {
  // The folder as it was bound: absolute, either slash, maybe a trailing one.
  std::string folder;
  bool is_writable = true;
};

struct ChatBinding {
  std::string chat_id;
  BoundFolder main;
  // Extra folders in the order they were attached.
  std::vector<BoundFolder> attached;

  // The bound folder that holds `path`, or nullptr. A path that is not
  // filesystem-absolute (path_vocab) always belongs to the main folder, so an
  // attached folder is only reached through a real absolute path. Otherwise
  // the deepest folder wins: the longest stored folder text among those equal
  // to the path or followed in it by "/", the earlier one on a tie. Folder
  // texts compare byte for byte. The pointer is into this binding.
  const BoundFolder* matched_folder(std::string_view path) const;

  // For a tool's path, which reads and writes files rather than running a
  // shell: as matched_folder, except that a filesystem-absolute path no
  // bound folder holds goes to the main folder when its first name is an
  // entry at the main folder's top (path_vocab names_workspace_top_entry).
  const BoundFolder* tool_folder(std::string_view path) const;
};

bool operator==(const BoundFolder& a, const BoundFolder& b);
bool operator==(const ChatBinding& a, const ChatBinding& b);

}  // namespace workspace_files::paths
