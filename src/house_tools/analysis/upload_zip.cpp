#include "house_tools/analysis/texts.hpp"
#include "house_tools/analysis/upload_zip.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "house_tools/analysis/blueprint.hpp"
#include "platform/fs/beneath.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/name_escape.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/ignore/defaults.hpp"
#include "workspace_files/ignore/ignore_filter.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/tree/folder_entries.hpp"
#include "workspace_files/tree/folder_walk.hpp"

namespace house_tools::analysis {

namespace {

using platform::fail;

std::string upload_error(std::string_view what, std::string_view detail) {
  return analysis_error(std::string(what) + std::string(detail));
}

struct ArchiveWriter {
  archive* handle = archive_write_new();
  ~ArchiveWriter() {
    if (handle != nullptr) archive_write_free(handle);
  }
  std::string error() const {
    const char* text = archive_error_string(handle);
    return text != nullptr ? text : "unknown archive error";
  }
};

// 1980-01-01 00:00:00 as the zip format stores it (local DOS time).
std::time_t earliest_zip_time() {
  std::tm tm{};
  tm.tm_year = 80;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

std::string relative_text(const std::string& relative) {
  return platform::fs::path_to_text_lossy(std::filesystem::path(relative));
}

// A name in the upload's note, as the tree prints it: one line, whatever
// bytes it holds.
std::string noted_name(const std::string& relative) { return platform::text::escape_name(relative); }

// The file's identity, to count the names a hard-linked file has inside.
using Inode = std::pair<dev_t, ino_t>;

// A file with more than one name, packed only once every one of its names
// has been seen among the files sent: otherwise it is, or may be, a file
// outside or one kept back.
struct Linked {
  std::string rel;
  Inode inode;
  nlink_t links;
};

// A name that turned into a link, or went, between its look and its open is
// passed over as a link or a missing file would have been.
bool changed_under_the_walk(const std::string& error) {
  return error == platform::fs::LINK_ON_THE_WAY_TEXT || error == platform::fs::os_text(ENOENT);
}

// Long names may add up to a path longer than the kernel takes in one open;
// such a path is opened one name at a time.
platform::fs::BeneathResolver resolver_for(const std::string& relative) {
  return relative.size() < PATH_MAX ? platform::fs::BeneathResolver::best
                                    : platform::fs::BeneathResolver::descriptor_walk;
}

// The upload's side of the workspace's one folder walk, which opens every
// folder below the root beneath it following no link, so a folder swapped
// for a link to somewhere else while the walk runs is refused, never packed.
// Each folder's entries come by name, so the archive lists them in one order.
struct Walk final : workspace_files::tree::FolderVisitor {
  const std::filesystem::path& root;
  int root_fd;
  const UploadOptions& options;
  workspace_files::ignore::WorkspaceIgnoreFilter ignore;
  ArchiveWriter& zip;
  std::time_t mtime;
  std::size_t count = 0;
  std::uint64_t total = 0;
  LeftOutFiles left_out{};
  LeftOutFiles hard_links{};
  LeftOutFiles unreadable{};
  LeftOutFiles unnamed{};
  std::map<Inode, nlink_t> names_seen{};
  std::vector<Linked> linked{};
  // A failure of the packing (a read, a cap), told as it is; a folder the
  // walk itself cannot open or list is told as a failure to walk.
  std::optional<std::string> failure{};

  Walk(const std::filesystem::path& root, int root_fd, const UploadOptions& options, ArchiveWriter& zip,
       std::time_t mtime)
      : root(root), root_fd(root_fd), options(options), ignore(root), zip(zip), mtime(mtime) {}

  bool admitted(const std::string& rel, bool is_dir) {
    if (!should_include_relative(rel)) return false;
    if (ignore.is_ignored(rel, is_dir)) return false;
    if (workspace_files::policy::matches_policy_path("/" + rel, options.policy.hidden_paths)) return false;
    // Only what would otherwise have gone is named: ignored and hidden files
    // are the person's own choice already.
    if (!is_dir && is_credential_path(rel)) {
      left_out.add(noted_name(rel));
      return false;
    }
    return true;
  }

  platform::Result<void> write_entry(const std::string& rel, const std::string& bytes) {
    if (count + 1 > options.caps.max_files || total + bytes.size() > options.caps.max_total_bytes) {
      return fail(upload_error("workspace too large to upload (over ",
                      std::to_string(options.caps.max_files) + " files or " +
                          std::to_string(options.caps.max_total_bytes >> 20) + " MiB after excludes)."));
    }
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname_utf8(entry.get(), rel.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_mtime(entry.get(), mtime, 0);
    if (archive_write_header(zip.handle, entry.get()) != ARCHIVE_OK) {
      return fail(upload_error("zip start " + rel + ": ", zip.error()));
    }
    if (!bytes.empty() && archive_write_data(zip.handle, bytes.data(), bytes.size()) < 0) {
      return fail(upload_error("zip write " + rel + ": ", zip.error()));
    }
    ++count;
    total += bytes.size();
    return {};
  }

  // Packs the file at `rel` unless it is too large, changed into something
  // else, or has a name the walk has not seen. `linked_file`: the file with
  // more than one name that every one of its names was seen for, none for a
  // file that had one name when it was listed. `folder` and `name`: where
  // the walk met it, or none for a file opened again from the root once the
  // walk is done.
  platform::Result<void> add_file(const std::string& rel, const Linked* linked_file, int folder = -1,
                                  const char* name = nullptr) {
    auto opened = name != nullptr ? platform::fs::open_file_beneath(folder, name, rel)
                                  : platform::fs::open_file_beneath(root_fd, rel, rel, resolver_for(rel));
    if (!opened) {
      if (changed_under_the_walk(opened.error())) return {};
      if (cannot_go_on(opened.error())) return fail(upload_error("read " + noted_name(rel) + ": ", opened.error()));
      return left_unread(rel, opened.error());
    }
    struct stat st {};
    if (::fstat(opened->fd.get(), &st) != 0) return left_unread(rel, platform::fs::os_text(errno));
    if (linked_file == nullptr && st.st_nlink > 1) {
      // A name was added since the listing: judged with the other linked
      // files once the walk is done.
      linked.push_back(Linked{rel, {st.st_dev, st.st_ino}, st.st_nlink});
      return {};
    }
    if (linked_file != nullptr) {
      // Another file under the name now, or a name added since: not the file
      // whose every name was seen.
      if (Inode{st.st_dev, st.st_ino} != linked_file->inode) return {};
      if (st.st_nlink > linked_file->links) {
        hard_links.add(noted_name(rel));
        return {};
      }
    }
    if (opened->size > options.caps.max_file_bytes) return {};
    auto bytes = platform::fs::read_to_end(opened->fd.get(), opened->size);
    if (!bytes) {
      if (cannot_go_on(bytes.error())) return fail(upload_error("read " + noted_name(rel) + ": ", bytes.error()));
      return left_unread(rel, bytes.error());
    }
    // The file may have grown since it was measured.
    if (bytes->size() > options.caps.max_file_bytes) return {};
    const std::string shown = relative_text(rel);
    if (is_credential_content(shown, *bytes)) {
      left_out.add(noted_name(shown));
      return {};
    }
    return write_entry(shown, *bytes);
  }

  // A file that cannot be read stays behind, named with the reason; the
  // rest of the workspace goes.
  platform::Result<void> left_unread(const std::string& rel, std::string_view reason) {
    unreadable.add(noted_name(rel) + " (" + std::string(reason) + ")");
    return {};
  }

  // Out of memory or descriptors: nothing about the file, and the archive
  // would be short of files for no reason of theirs.
  static bool cannot_go_on(const std::string& error) {
    for (const int resource : {EMFILE, ENFILE, ENOMEM}) {
      if (error == platform::fs::os_text(resource)) return true;
    }
    return false;
  }

  void not_read(std::string_view relative, std::string_view reason) override {
    unreadable.add(noted_name(std::string(relative)) + "/ (" + std::string(reason) + ")");
  }

  platform::Result<bool> entry(const workspace_files::tree::WalkEntry& entry) override {
    auto taken = take(entry);
    if (!taken) failure = taken.error();
    return taken;
  }

  // Packs a file of the folder being listed, or says whether to walk a
  // folder of it (past the depth limit it is not read, as the file tree and
  // the code index leave it).
  platform::Result<bool> take(const workspace_files::tree::WalkEntry& entry) {
    const std::string child(entry.relative);
    const std::string shown = relative_text(child);
    // An entry's name is the disk's bytes; one that is not UTF-8 would be
    // packed under a name that is not on disk, so it stays behind and is
    // named as the program prints such names. Its folder is not entered.
    if (!platform::text::is_valid_utf8(entry.listed.name)) {
      if (!admitted(shown, entry.listed.is_dir)) return false;
      unnamed.add(noted_name(child) + (entry.listed.is_dir ? "/" : ""));
      return false;
    }
    // Links are never followed nor packed (the walk lists none): a link
    // could point outside the workspace or at a file the person hid.
    if (entry.listed.is_dir) return admitted(shown, true);
    struct stat st {};
    if (entry.listed.info != nullptr) {
      st = *entry.listed.info;
    } else {
      auto regular = workspace_files::tree::stat_listed_file(entry.folder, entry.listed.name, st);
      if (!regular) {
        if (cannot_go_on(regular.error())) return fail(upload_error("walk: ", regular.error()));
        VV_TRY(left_unread(child, regular.error()));
        return false;
      }
      // Gone since it was listed, or no longer a file: nothing to pack.
      if (!*regular) return false;
    }
    // Only names that would be sent count: a file hidden, ignored or kept
    // back as a credential under one name is not sent under another.
    if (!admitted(shown, false)) return false;
    if (st.st_nlink > 1) ++names_seen[{st.st_dev, st.st_ino}];
    if (static_cast<std::uint64_t>(st.st_size) > options.caps.max_file_bytes) return false;
    if (st.st_nlink > 1) {
      linked.push_back(Linked{child, {st.st_dev, st.st_ino}, st.st_nlink});
      return false;
    }
    VV_TRY(add_file(child, nullptr, entry.folder, entry.listed.name));
    return false;
  }

  void enter(std::string_view relative) override {
    const std::string rel(relative);
    ignore.enter_dir(root / rel, relative_text(rel));
  }

  void leave(std::string_view relative, bool) override { ignore.leave_dir(relative_text(std::string(relative))); }

  platform::Result<void> walk() {
    // "." is the root's folder itself, open on its own so that listing it
    // moves no offset of the root's descriptor.
    platform::process::UniqueFd top(::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) return fail(upload_error("walk: ", platform::fs::os_text(errno)));
    auto walked = workspace_files::tree::walk_folder_tree(std::move(top), "", *this,
                                                          workspace_files::tree::ListingOrder::by_name);
    if (failure) return fail(*failure);
    if (!walked) return fail(upload_error("walk: ", walked.error()));
    // A file with a name the walk did not meet among those it sends is, or
    // may be, a file from outside or one kept back, linked in: it stays
    // behind and is named.
    for (const Linked& file : linked) {
      if (names_seen[file.inode] < file.links) {
        hard_links.add(noted_name(file.rel));
        continue;
      }
      VV_TRY(add_file(file.rel, &file));
    }
    return {};
  }
};

}  // namespace

bool should_include_relative(std::string_view relative) {
  while (relative.starts_with('/')) relative.remove_prefix(1);
  if (relative.empty()) return true;
  for (std::string_view fixed : {DEPOSIT_FOLDER, LEGACY_BLUEPRINT_FILE, UPLOAD_ARCHIVE, BLUEPRINT_ARCHIVE}) {
    if (relative == fixed) return false;
  }
  // The deposit and the folders it is swapped through, should a run have
  // been killed half way.
  for (std::string_view suffix : {std::string_view(), INCOMING_SUFFIX, OUTGOING_SUFFIX}) {
    const std::string folder = std::string(DEPOSIT_FOLDER) + std::string(suffix);
    if (relative == folder || relative.starts_with(folder + "/")) return false;
  }
  if (relative == ".git" || relative.starts_with(".git/")) return false;
  if (workspace_files::ignore::is_universally_ignored_segment(relative)) return false;
  const auto slash = relative.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  if (last == UPLOAD_ARCHIVE || last == BLUEPRINT_ARCHIVE) return false;
  return true;
}

platform::Result<UploadPack> build_workspace_zip(const std::filesystem::path& root,
                                                 const std::filesystem::path& archive_path,
                                                 const UploadOptions& options) {
  if (options.policy.unreadable) {
    return fail(upload_error("", "the AI file policy of this workspace cannot be read, so nothing is uploaded."));
  }
  ArchiveWriter zip;
  if (zip.handle == nullptr || archive_write_set_format_zip(zip.handle) != ARCHIVE_OK) {
    return fail(upload_error("create zip: ", "libarchive has no zip writer"));
  }
  archive_write_set_options(zip.handle, "zip:compression=deflate");
  archive_write_set_options(zip.handle, "zip:compression-level=6");
  archive_write_set_options(zip.handle, "zip:!zip64");
  if (archive_write_open_filename(zip.handle, platform::fs::path_to_text_lossy(archive_path).c_str()) != ARCHIVE_OK) {
    return fail(upload_error("create zip: ", zip.error()));
  }
  auto real_root = platform::fs::canonicalize_existing_prefix(root);
  if (!real_root) return fail(upload_error("walk: ", real_root.error()));
  auto root_fd = platform::fs::open_folder_without_links(*real_root, {}, false);
  if (!root_fd) return fail(upload_error("walk: ", root_fd.error()));
  Walk walk(*real_root, root_fd->get(), options, zip, earliest_zip_time());
  auto walked = walk.walk();
  const bool closed = archive_write_close(zip.handle) == ARCHIVE_OK;
  std::error_code ignored;
  if (!walked) {
    std::filesystem::remove(archive_path, ignored);
    return fail(walked.error());
  }
  if (!closed) {
    std::filesystem::remove(archive_path, ignored);
    return fail(upload_error("zip finish: ", zip.error()));
  }
  if (walk.count == 0) {
    std::filesystem::remove(archive_path, ignored);
    return fail(upload_error("", "no files to analyze after excludes."));
  }
  return UploadPack{walk.count, std::move(walk.left_out), std::move(walk.hard_links), std::move(walk.unreadable),
                    std::move(walk.unnamed)};
}

}  // namespace house_tools::analysis
