#pragma once

// The listings of wide folders, kept between the pages of one folder: the
// window asks for a folder of 100,000 files a page at a time, and reading
// and ordering the whole folder again for every page made the pages cost
// the square of the folder. A kept listing serves a page only while nothing
// it was made from has changed: the folder itself (any entry made, removed
// or renamed moves its times), the ignore files that ruled it, and the
// root's tree generation; the sizes and times on a page are read afresh.

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/guarded.hpp"
#include "workspace_files/tree/folder_listing.hpp"

namespace workspace_files::tree {

// A folder changed this recently may change again within the same tick of
// its file system's clock (two seconds on some), which its times would not
// show; its listing is not kept.
inline constexpr std::chrono::seconds LISTING_SETTLED_AFTER{3};

// What a listing was made from, as the disk said just before it was read.
struct ListingStamp {
  struct Mark {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    friend bool operator==(const Mark&, const Mark&) = default;
  };
  Mark folder;
  std::vector<Mark> ignore_files;  // each one the filter read, in its order
  std::uint64_t generation = 0;
  friend bool operator==(const ListingStamp&, const ListingStamp&) = default;
};

// The mark of an open folder (`name` none) or of `name` in it, the link
// itself or, with `follow`, what it leads to (as the ignore filter reads it).
ListingStamp::Mark mark_of(int dir_fd, const char* name = nullptr, bool follow = false);

// Whether a listing read at `read_at` can be told apart, by the
// modification and change times of the folder and of its ignore files,
// from any change made after it.
bool listing_settled(const ListingStamp& stamp, std::timespec read_at);
// The same for files read at `read_at` (one that did not exist tells by
// coming to be).
bool marks_settled(const std::vector<ListingStamp::Mark>& marks, std::timespec read_at);

class KeptListings {
 public:
  static constexpr std::size_t LISTINGS_KEPT = 4;
  // A folder's listing is a few megabytes at 100,000 entries: one the
  // window stopped paging through is let go after this long.
  static constexpr std::chrono::minutes KEPT_FOR{5};

  // The listing kept under `key`, taken out (a page in hand is no one
  // else's), when it was made from `stamp`; none otherwise.
  std::optional<FolderListing> take(const std::string& key, const ListingStamp& stamp);

  // Keeps `listing` for the next page, in place of the one least recently
  // kept when LISTINGS_KEPT are.
  void keep(std::string key, ListingStamp stamp, FolderListing listing);

 private:
  struct Kept {
    std::string key;
    ListingStamp stamp;
    FolderListing listing;
    std::uint64_t kept_at = 0;
    std::chrono::steady_clock::time_point since;
  };
  struct State {
    std::vector<Kept> kept;
    std::uint64_t keeps = 0;
  };
  mutable platform::runtime::Guarded<State> state_;
};

// The process's one set, used by every page.
KeptListings& kept_listings();

}  // namespace workspace_files::tree
