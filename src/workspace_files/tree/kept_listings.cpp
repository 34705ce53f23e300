#include "workspace_files/tree/kept_listings.hpp"

#include <fcntl.h>

#include <algorithm>

namespace workspace_files::tree {

namespace {

std::int64_t nanoseconds(const std::timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

ListingStamp::Mark mark_of(int dir_fd, const char* name, bool follow) {
  struct stat info {};
  const int got =
      name == nullptr ? ::fstat(dir_fd, &info) : ::fstatat(dir_fd, name, &info, follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (got != 0) return {};
  return {true, info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

namespace {

// Every change of a folder's entries, and every write of a file, sets its
// times to the clock's tick of the moment; only one a tick or more before
// the read cannot be matched by a change after it.
std::int64_t latest_settled_ns(std::timespec read_at) {
  return nanoseconds(read_at) - std::chrono::nanoseconds(LISTING_SETTLED_AFTER).count();
}

// The modification time alone can be set back (`cp -p`, an unpacked
// archive, `touch -d`): a file rewritten at the same size within the tick
// of its read, its old time put back, would show the mark it was read
// with. Its change time moves with every write and cannot be set back.
bool mark_settled(const ListingStamp::Mark& mark, std::int64_t latest_settled) {
  return mark.mtime_ns <= latest_settled && mark.ctime_ns <= latest_settled;
}

}  // namespace

bool listing_settled(const ListingStamp& stamp, std::timespec read_at) {
  if (!stamp.folder.exists || !mark_settled(stamp.folder, latest_settled_ns(read_at))) return false;
  return marks_settled(stamp.ignore_files, read_at);
}

bool marks_settled(const std::vector<ListingStamp::Mark>& marks, std::timespec read_at) {
  const std::int64_t latest_settled = latest_settled_ns(read_at);
  return std::all_of(marks.begin(), marks.end(), [&](const ListingStamp::Mark& mark) {
    return !mark.exists || mark_settled(mark, latest_settled);
  });
}

std::optional<FolderListing> KeptListings::take(const std::string& key, const ListingStamp& stamp) {
  auto state = state_.lock();
  if (!state) return std::nullopt;
  auto& kept = (*state)->kept;
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(kept, [&](const Kept& entry) { return now - entry.since > KEPT_FOR; });
  auto found = std::find_if(kept.begin(), kept.end(), [&](const Kept& entry) { return entry.key == key; });
  if (found == kept.end()) return std::nullopt;
  std::optional<FolderListing> out;
  if (found->stamp == stamp) {
    out = std::move(found->listing);
  }
  kept.erase(found);
  return out;
}

void KeptListings::keep(std::string key, ListingStamp stamp, FolderListing listing) {
  auto state = state_.lock();
  if (!state) return;
  auto& kept = (*state)->kept;
  std::erase_if(kept, [&](const Kept& entry) { return entry.key == key; });
  if (kept.size() >= LISTINGS_KEPT) {
    kept.erase(std::min_element(kept.begin(), kept.end(),
                                [](const Kept& a, const Kept& b) { return a.kept_at < b.kept_at; }));
  }
  kept.push_back(
      Kept{std::move(key), std::move(stamp), std::move(listing), ++(*state)->keeps, std::chrono::steady_clock::now()});
}

KeptListings& kept_listings() {
  // Never destroyed: a page on the blocking pool may still run at exit.
  static auto* const KEPT = new KeptListings();
  return *KEPT;
}

}  // namespace workspace_files::tree
