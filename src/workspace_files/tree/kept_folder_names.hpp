#pragma once

// The names in a few small folders, kept to answer "is there an entry
// called this?" without asking the disk: a question's words are each looked
// for as a file under eleven names, and a name that is not there costs the
// file system a search of the folder every time a new word is asked. A kept
// listing is given only while the folder's times show no change since it was
// read and it had settled when it was (the rule of the tree's kept
// listings). A caller skips only the names a listing lacks and checks the
// others on disk as before, so a kept listing can spare a look but never
// find a file that is not there.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/runtime/guarded.hpp"
#include "platform/time/clock.hpp"
#include "workspace_files/tree/kept_listings.hpp"

namespace workspace_files::tree {

class KeptFolderNames {
 public:
  static constexpr std::size_t FOLDERS_KEPT = 8;
  // A wider folder is not listed for this: reading it costs more than the
  // looks it would spare.
  static constexpr std::size_t MOST_NAMES = 4096;

  using Names = std::shared_ptr<const std::unordered_set<std::string>>;
  // Every name in `folder` (read now if need be), or none when that cannot
  // be told for sure: the folder changed lately, is too wide, cannot be
  // read, or lies on a file system that may match a name whatever its case.
  // `clock` tells when the folder is read (the wall clock's time).
  Names names_in(const std::filesystem::path& folder,
                 const platform::time::Clock& clock = platform::time::system_clock());

 private:
  struct Kept {
    std::string folder;
    ListingStamp::Mark mark;
    Names names;
    std::uint64_t used = 0;
  };
  struct State {
    std::vector<Kept> kept;
    std::uint64_t uses = 0;
  };
  platform::runtime::Guarded<State> state_;
};

// The process's one set, shared by every ranking.
KeptFolderNames& kept_folder_names();

}  // namespace workspace_files::tree
