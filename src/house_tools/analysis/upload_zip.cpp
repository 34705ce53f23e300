#include "house_tools/analysis/texts.hpp"
#include "house_tools/analysis/upload_zip.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "house_tools/analysis/blueprint.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/ignore/defaults.hpp"
#include "workspace_files/ignore/ignore_filter.hpp"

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

std::string relative_text(const std::filesystem::path& relative) {
  std::string text = platform::fs::path_to_text_lossy(relative);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

struct Walk {
  const std::filesystem::path& root;
  const UploadOptions& options;
  workspace_files::ignore::WorkspaceIgnoreFilter ignore;
  ArchiveWriter& zip;
  std::time_t mtime;
  std::size_t count = 0;
  std::uint64_t total = 0;
  LeftOutFiles left_out;

  bool admitted(const std::string& rel, bool is_dir) {
    if (!should_include_relative(rel)) return false;
    if (ignore.is_ignored(rel, is_dir)) return false;
    if (workspace_files::policy::matches_policy_path("/" + rel, options.policy.hidden_paths)) return false;
    // Only what would otherwise have gone is named: ignored and hidden files
    // are the person's own choice already.
    if (!is_dir && is_credential_path(rel)) {
      left_out.add(rel);
      return false;
    }
    return true;
  }

  platform::Result<void> add_file(const std::filesystem::path& full, const std::string& rel, std::uint64_t size) {
    if (size > options.caps.max_file_bytes) return {};
    if (count + 1 > options.caps.max_files || total + size > options.caps.max_total_bytes) {
      return fail(upload_error("workspace too large to upload (over ",
                      std::to_string(options.caps.max_files) + " files or " +
                          std::to_string(options.caps.max_total_bytes >> 20) + " MiB after excludes)."));
    }
    std::ifstream in(full, std::ios::binary);
    if (!in) return fail(upload_error("open " + rel + ": ", "could not open file"));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(upload_error("read " + rel + ": ", "read failed"));
    // The file may have grown since it was measured.
    if (bytes.size() > options.caps.max_file_bytes) return {};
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

  platform::Result<void> walk(const std::filesystem::path& dir, const std::string& dir_rel) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return fail(upload_error("walk: ", ec.message()));
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) return fail(upload_error("walk: ", ec.message()));
      const std::filesystem::directory_entry& entry = *it;
      const std::string name = relative_text(entry.path().filename());
      const std::string rel = dir_rel.empty() ? name : dir_rel + "/" + name;
      // Links are never followed nor packed: a link could point outside the
      // workspace or at a file the person hid.
      const auto status = entry.symlink_status(ec);
      if (ec) return fail(upload_error("walk: ", ec.message()));
      if (std::filesystem::is_directory(status)) {
        if (!admitted(rel, true)) continue;
        ignore.enter_dir(entry.path(), rel);
        auto inner = walk(entry.path(), rel);
        ignore.leave_dir(rel);
        if (!inner) return inner;
      } else if (std::filesystem::is_regular_file(status)) {
        if (!admitted(rel, false)) continue;
        const auto size = entry.file_size(ec);
        if (ec) return fail(upload_error("read " + rel + ": ", ec.message()));
        auto added = add_file(entry.path(), rel, size);
        if (!added) return added;
      }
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
  Walk walk{root, options, workspace_files::ignore::WorkspaceIgnoreFilter(root), zip, earliest_zip_time()};
  auto walked = walk.walk(root, "");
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
  return UploadPack{walk.count, std::move(walk.left_out)};
}

}  // namespace house_tools::analysis
