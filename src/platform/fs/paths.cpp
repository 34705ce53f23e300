#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <system_error>

#include "platform/fs/beneath.hpp"
#include "platform/fs/fs.hpp"
#include "platform/process/fd.hpp"
#include "platform/text/text.hpp"

namespace platform::fs {
namespace {

// The kernel's own limit on links followed while resolving one path.
constexpr int MAX_SYMLINK_FOLLOWS = 40;
// How often a name on the way may turn out to be no link any more between
// its look and the read of its target before the path counts as swapped.
constexpr int MAX_NAME_CHANGES = 8;

void push_components_front(std::deque<std::string>& pending, const std::filesystem::path& path) {
  std::deque<std::string> parts;
  for (const auto& part : path.relative_path()) parts.push_back(part.native());
  pending.insert(pending.begin(), parts.begin(), parts.end());
}

// The target of the link `name` in the open folder `folder`.
Result<std::string> read_link_at(int folder, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (n < 0) return fail(os_text(errno));
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

bool starts_with_components(const std::filesystem::path& whole, const std::filesystem::path& prefix) {
  auto w = whole.begin();
  for (const auto& part : prefix) {
    if (w == whole.end() || *w != part) return false;
    ++w;
  }
  return true;
}

Result<std::filesystem::path> canonical_candidate(const std::filesystem::path& root,
                                                   const std::filesystem::path& candidate) {
  if (candidate.empty()) return fail(std::string(EMPTY_PATH_TEXT));
  return canonicalize_existing_prefix(candidate.is_absolute() ? candidate : root / candidate);
}

}  // namespace

// Resolves one component at a time, like the kernel does, rather than with
// realpath(): a dangling symbolic link must be followed to where a write
// through it would land, and ".." must be applied after the link before it.
// Each name is looked at from the folder before it, held open, so a path
// longer than the system's limit resolves as any other.
Result<std::filesystem::path> canonicalize_existing_prefix(const std::filesystem::path& path) {
  if (path.empty()) return fail(std::string(EMPTY_PATH_TEXT));
  std::filesystem::path absolute = path;
  if (path.is_relative()) {
    std::error_code error;
    absolute = std::filesystem::current_path(error) / path;
    if (error) return fail(error.message());
  }

  constexpr int LOOK_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
  const auto open_top = [] { return process::UniqueFd(::open("/", LOOK_FLAGS)); };
  std::deque<std::string> pending;
  push_components_front(pending, absolute);
  std::filesystem::path current = "/";
  process::UniqueFd folder = open_top();
  if (!folder) return fail(os_text(errno));
  bool exists = true;
  bool is_folder = true;
  int links_followed = 0;
  int name_changes = 0;

  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (!exists) {
      if (part == "..") return fail(std::string(PARENT_STEP_IN_MISSING_PATH_TEXT));
      current /= part;
      continue;
    }
    if (!is_folder) return fail(os_text(ENOTDIR));
    if (part == "..") {
      // `current` holds no link, so its parent is the folder above.
      current = current.parent_path();
      folder = process::UniqueFd(::openat(folder.get(), "..", LOOK_FLAGS));
      if (!folder) return fail(os_text(errno));
      continue;
    }
    auto next = current / part;
    struct stat st;
    if (::fstatat(folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(os_text(errno));
      exists = false;
      current = std::move(next);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links_followed > MAX_SYMLINK_FOLLOWS) return fail(os_text(ELOOP));
      auto target = read_link_at(folder.get(), part);
      if (!target && (target.error() == os_text(EINVAL) || target.error() == os_text(ENOENT))) {
        // The link was swapped for a folder or a file, or removed, between
        // the look and the read: look at the name again. A name that keeps
        // changing is refused as the swap it is, never as the system's
        // "Invalid argument".
        if (++name_changes > MAX_NAME_CHANGES) return fail(std::string(LINK_ON_THE_WAY_TEXT));
        --links_followed;
        pending.push_front(part);
        continue;
      }
      if (!target) return fail(target.error());
      const std::filesystem::path target_path(*target);
      push_components_front(pending, target_path);
      if (target_path.is_absolute()) {
        current = "/";
        folder = open_top();
        if (!folder) return fail(os_text(errno));
      }
      continue;
    }
    is_folder = S_ISDIR(st.st_mode);
    if (is_folder) {
      process::UniqueFd below(::openat(folder.get(), part.c_str(), LOOK_FLAGS | O_NOFOLLOW));
      if (!below) {
        // Swapped for a link or removed since the look: look again.
        if ((errno == ENOTDIR || errno == ELOOP || errno == ENOENT) && ++name_changes <= MAX_NAME_CHANGES) {
          pending.push_front(part);
          continue;
        }
        return fail(errno == ENOTDIR || errno == ELOOP ? std::string(LINK_ON_THE_WAY_TEXT) : os_text(errno));
      }
      folder = std::move(below);
    }
    current = std::move(next);
  }
  return current;
}

Result<bool> is_contained(const std::filesystem::path& root,
                          const std::filesystem::path& candidate) {
  auto canonical_root = canonicalize_existing_prefix(root);
  if (!canonical_root) return fail(canonical_root.error());
  auto canonical = canonical_candidate(*canonical_root, candidate);
  if (!canonical) return fail(canonical.error());
  return starts_with_components(*canonical, *canonical_root);
}

Result<std::filesystem::path> resolve_inside(const std::filesystem::path& root,
                                             const std::filesystem::path& candidate) {
  auto canonical_root = canonicalize_existing_prefix(root);
  if (!canonical_root) return fail(canonical_root.error());
  auto canonical = canonical_candidate(*canonical_root, candidate);
  if (!canonical) return fail(canonical.error());
  if (!starts_with_components(*canonical, *canonical_root)) {
    return fail(std::string(OUTSIDE_ROOT_TEXT));
  }
  return canonical;
}

std::string path_to_text_lossy(const std::filesystem::path& path) {
  return text::decode_utf8_lossy(path.native());
}

}  // namespace platform::fs
