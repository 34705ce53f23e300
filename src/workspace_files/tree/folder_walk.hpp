#pragma once

// The one walk of a folder and everything below it, shared by the file
// tree, the code index's build and the analysis upload. It holds no stack
// frame per level (the folders still to walk are kept on the heap) and a
// few descriptors only however deep the tree goes; every folder below the
// start is opened beneath an open folder following no link, so a folder
// swapped for a link while the walk runs is passed over, never read where
// the link leads. A folder deeper than paths::MAX_FOLDER_DEPTH below the
// workspace root is named to the visitor but never read, and so is a folder
// below the start that cannot be opened, searched or listed (another user's,
// mode 700): one such folder leaves the rest of the workspace in view.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/process/fd.hpp"
#include "platform/result.hpp"
#include "workspace_files/tree/folder_entries.hpp"

namespace workspace_files::tree {

// How many folders of the way down a walk keeps open. A folder deeper than
// this is reached from the deepest one kept, by its names below it, so a walk
// holds at most this many descriptors however deep the tree goes.
inline constexpr std::size_t FOLDERS_KEPT_OPEN = 16;

// A folder a walk passed over because it could not be read, as the walks
// name it to the person: its tree path ("/" and the path below the root,
// names as on disk) and the system's reason.
struct FolderNotRead {
  std::string path;
  std::string reason;
  friend bool operator==(const FolderNotRead&, const FolderNotRead&) = default;
};

// A folder or regular file of the folder being listed.
struct WalkEntry {
  // The listed folder, open: files are opened or stat'ed from it by name.
  int folder;
  // Name and kind; a stat only where the listing had to take one.
  const FolderName& listed;
  // The path below the workspace root, "/"-separated, names as on disk.
  std::string_view relative;
  // A folder past the depth limit: it is not walked whatever the visitor says.
  bool past_depth_limit = false;
};

class FolderVisitor {
 public:
  virtual ~FolderVisitor() = default;
  // An entry of the folder being listed. For a folder, true walks it once
  // the listing is done. An error ends the walk with it.
  virtual platform::Result<bool> entry(const WalkEntry& entry) = 0;
  // A folder below the start opened, before its entries are listed.
  virtual void enter(std::string_view relative) { (void)relative; }
  // A folder entered and everything below it walked; `gone` when it vanished
  // while it was listed, so what it gave is not what it holds.
  virtual void leave(std::string_view relative, bool gone) {
    (void)relative;
    (void)gone;
  }
  // A folder below the start that could not be read, with the system's
  // text: it was passed over and the walk went on. When its listing failed
  // part way, `leave` came first, with `gone`, for what it had given.
  virtual void not_read(std::string_view relative, std::string_view reason) {
    (void)relative;
    (void)reason;
  }
};

enum class ListingOrder {
  // As the system lists the folder: nothing is held to sort.
  as_listed,
  // Each folder's entries by name, byte order, and its folders walked so.
  by_name,
};

// Walks the folder open as `start` (taken over), `start_relative` below the
// workspace root ("" for the root itself), depth first: a folder's entries
// are all given before the first folder in it is walked. A folder that is
// gone, or no longer a folder, by the time it is opened or listed is passed
// over; one below the start that cannot be read is passed over and told to
// the visitor (`not_read`). Failing to list the start itself, or running out
// of descriptors or memory, fails the walk with the system's text.
platform::Result<void> walk_folder_tree(platform::process::UniqueFd start, std::string_view start_relative,
                                        FolderVisitor& visitor, ListingOrder order = ListingOrder::as_listed);

}  // namespace workspace_files::tree
