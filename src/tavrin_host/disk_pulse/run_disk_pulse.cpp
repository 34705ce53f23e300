#include "tavrin_host/disk_pulse/run_disk_pulse.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "workspace_files/writes/diff_stats.hpp"

namespace tavrin_host::disk_pulse {

namespace stdfs = std::filesystem;

namespace {

struct PulseFd {
  int fd;
  ~PulseFd() {
    if (fd >= 0) ::close(fd);
  }
};

struct PulseDir {
  DIR* listing;
  ~PulseDir() { ::closedir(listing); }
};

// The whole file when it is a text file the pulse counts, else nothing.
// Opened without following a link: a file swapped for a link since the
// listing is skipped rather than read from wherever the link points. The
// listing said it is a regular file, so no stat is spent on it: reading into
// a buffer one byte larger than the cap tells an oversized file apart, and
// the text is then copied out at its exact size.
std::optional<std::string> read_pulse_text(int dir_fd, const char* name) {
  PulseFd file{::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (file.fd < 0) return std::nullopt;
  thread_local std::vector<char> scratch(DISK_PULSE_MAX_FILE_BYTES + 1);
  std::size_t got = 0;
  while (got < scratch.size()) {
    const ssize_t n = ::read(file.fd, scratch.data() + got, scratch.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > DISK_PULSE_MAX_FILE_BYTES) return std::nullopt;
  const std::string_view bytes(scratch.data(), got);
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  if (!platform::text::is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

platform::Result<void> walk_pulse_dir(int dir_fd, const stdfs::path& dir, std::string_view prefix,
                                      workspace_files::ignore::WorkspaceIgnoreFilter& filter,
                                      const TextFileSink& sink) {
  DIR* listing = ::fdopendir(dir_fd);
  if (listing == nullptr) {
    const int error = errno;
    ::close(dir_fd);
    return platform::fail(platform::fs::os_text(error));
  }
  PulseDir closer{listing};
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) return platform::fail(platform::fs::os_text(errno));
      return {};
    }
    const char* raw = entry->d_name;
    if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0'))) continue;

    std::string relative;
    if (!prefix.empty()) {
      relative.reserve(prefix.size() + 1 + std::strlen(raw));
      relative += prefix;
      relative += '/';
    }
    relative += platform::text::decode_utf8_lossy(raw);

    bool is_dir = entry->d_type == DT_DIR;
    bool is_file = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(dir_fd, raw, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone since the listing
        return platform::fail(platform::fs::os_text(errno));
      }
      is_dir = S_ISDIR(info.st_mode);
      is_file = S_ISREG(info.st_mode);
    }
    if (!is_dir && !is_file) continue;  // links, sockets, pipes, devices
    if (filter.is_ignored(relative, is_dir)) continue;

    if (is_dir) {
      const int child_fd = ::openat(dir_fd, raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child_fd < 0) continue;  // an unreadable folder is left out, not the walk ended
      const stdfs::path full = dir / raw;
      filter.enter_dir(full, relative);
      // An error below ends that folder's walk only.
      (void)walk_pulse_dir(child_fd, full, relative, filter, sink);
      filter.leave_dir(relative);
      continue;
    }
    if (auto text = read_pulse_text(dir_fd, raw)) sink(relative, std::move(*text));
  }
}

std::uint32_t saturating_add(std::uint32_t total, std::size_t more) {
  constexpr std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
  if (more >= static_cast<std::size_t>(top - total)) return top;
  return total + static_cast<std::uint32_t>(more);
}

// The lines a whole file brings or takes away, as a line diff against the
// empty text counts them (that text is one empty line, matched by any empty
// line of the file), without running a diff over a file that has no other
// side.
std::size_t whole_text_lines(std::string_view text) {
  const std::size_t pieces = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  const bool has_empty_line =
      text.empty() || text.front() == '\n' || text.back() == '\n' || text.find("\n\n") != std::string_view::npos;
  return pieces - (has_empty_line ? 1 : 0);
}

std::string pulse_root(std::string_view root) { return std::string(platform::text::trim(root)); }

bool is_folder(const std::string& root) {
  if (root.empty()) return false;
  std::error_code error;
  return stdfs::is_directory(root, error);
}

}  // namespace

platform::OrderedJson to_json(const DiskPulse& pulse) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["created"] = pulse.created;
  out["edited"] = pulse.edited;
  out["deleted"] = pulse.deleted;
  out["files"] = pulse.files;
  out["addedLines"] = pulse.added_lines;
  out["removedLines"] = pulse.removed_lines;
  out["hasActivity"] = pulse.has_activity;
  return out;
}

namespace {

// Walks `dir` and every folder below it that the filter lets in, handing
// each text file to `sink` with its path relative to the root ("a/b.txt").
// `prefix` is the relative path of `dir` itself ("" for the root). An
// unlistable `dir` answers the system's error text; an error inside a
// subfolder ends that subfolder's walk only.
platform::Result<void> walk_text_files(const stdfs::path& dir, std::string_view prefix,
                                       workspace_files::ignore::WorkspaceIgnoreFilter& filter,
                                       const TextFileSink& sink) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return platform::fail(platform::fs::os_text(errno));
  return walk_pulse_dir(fd, dir, prefix, filter, sink);
}

}  // namespace

DiskBaseline capture_baseline(std::string_view root_text) {
  DiskBaseline baseline;
  const std::string root = pulse_root(root_text);
  if (!is_folder(root)) return baseline;
  workspace_files::ignore::WorkspaceIgnoreFilter filter(root);
  // A walk cut short keeps what it read so far.
  (void)walk_text_files(root, "", filter, [&](std::string_view relative, std::string text) {
    std::string key;
    key.reserve(relative.size() + 1);
    key += '/';
    key += relative;
    baseline.insert_or_assign(std::move(key), std::move(text));
  });
  return baseline;
}

DiskPulse diff_against_baseline(std::string_view root_text, const DiskBaseline& baseline) {
  DiskPulse pulse;
  const auto count = [&pulse](std::uint32_t& counter, std::size_t added, std::size_t removed) {
    counter = saturating_add(counter, 1);
    pulse.added_lines = saturating_add(pulse.added_lines, added);
    pulse.removed_lines = saturating_add(pulse.removed_lines, removed);
  };
  // The folder is compared as it is walked: the present texts are never
  // all held at once beside the baseline. A created file only adds lines
  // and a deleted one only removes them.
  std::unordered_set<std::string_view> present;
  const std::string root = pulse_root(root_text);
  if (is_folder(root)) {
    workspace_files::ignore::WorkspaceIgnoreFilter filter(root);
    std::string key;
    (void)walk_text_files(root, "", filter, [&](std::string_view relative, std::string text) {
      key.assign("/");
      key += relative;
      const auto old = baseline.find(key);
      if (old == baseline.end()) {
        count(pulse.created, whole_text_lines(text), 0);
        return;
      }
      present.insert(old->first);
      if (old->second != text) {
        const auto stats = workspace_files::writes::diff_stats(old->second, text);
        count(pulse.edited, stats.added, stats.removed);
      }
    });
  }
  for (const auto& [key, text] : baseline) {
    if (!present.contains(key)) count(pulse.deleted, 0, whole_text_lines(text));
  }
  pulse.files = saturating_add(saturating_add(pulse.created, pulse.edited), pulse.deleted);
  pulse.has_activity = pulse.files != 0 || pulse.added_lines != 0 || pulse.removed_lines != 0;
  return pulse;
}

std::string format_changes_against_baseline(std::string_view root, const DiskBaseline& baseline,
                                            std::string_view exclude_text, std::size_t limit) {
  const DiskBaseline now = capture_baseline(root);
  const std::string_view exclude = platform::text::trim(exclude_text);
  const auto listed = [exclude](const std::string& key) {
    return exclude.empty() || key.find(exclude) == std::string::npos;
  };
  std::vector<std::string> created;
  std::vector<std::string> edited;
  std::vector<std::string> deleted;
  for (const auto& [key, text] : now) {
    if (!listed(key)) continue;
    const auto old = baseline.find(key);
    if (old == baseline.end()) {
      created.push_back(key);
    } else if (old->second != text) {
      edited.push_back(key);
    }
  }
  for (const auto& [key, text] : baseline) {
    if (listed(key) && !now.contains(key)) deleted.push_back(key);
  }
  if (created.empty() && edited.empty() && deleted.empty()) return std::string(NOTHING_CHANGED_TEXT);

  std::vector<std::string> lines;
  std::size_t shown = 0;
  const auto group = [&](std::string_view label, std::vector<std::string>& keys) {
    std::sort(keys.begin(), keys.end());
    if (keys.empty() || shown >= limit) return;
    lines.push_back(std::string(label) + " (" + std::to_string(keys.size()) + ")");
    for (const auto& key : keys) {
      if (shown >= limit) break;
      lines.push_back("- " + key);
      ++shown;
    }
  };
  group("Created", created);
  group("Edited", edited);
  group("Deleted", deleted);
  const std::size_t total = created.size() + edited.size() + deleted.size();
  if (shown < total) lines.push_back("(" + std::to_string(total - shown) + " more paths not listed)");
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace tavrin_host::disk_pulse
