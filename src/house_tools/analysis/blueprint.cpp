/*
 * Reads the analysis reply and turns the downloaded zip into the deposit folder. The reply is
 * searched line by line for its links, and the rest becomes a summary. The archive is unpacked
 * flat into a staging folder beside the deposit, the caller's callback finishes that folder, and
 * only then is it renamed into place. A failure before the rename therefore leaves the old deposit
 * untouched. Size and entry caps are enforced while unpacking, on the bytes that really come out.
 */
#include "house_tools/analysis/texts.hpp"
#include "house_tools/analysis/blueprint.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"
#include "platform/text/utf8.hpp"

namespace house_tools::analysis {

namespace {

using platform::fail;
using platform::text::trim;

// Owns the libarchive handle, so each early return in the extraction frees it. The handle may be
// null when allocation failed; the user must test it before calling anything else.
struct ArchiveReader {
  archive* handle = archive_read_new();
  ~ArchiveReader() {
    if (handle != nullptr) archive_read_free(handle);
  }
  std::string error() const {
    // libarchive returns null when no error text is set, and building a string from null is
    // undefined.
    const char* text = archive_error_string(handle);
    return text != nullptr ? text : "unknown archive error";
  }
};

// Closes its descriptor on scope exit; -1 means nothing to close. Declared inside the entry loop,
// it releases each file before the next is opened.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// On false, errno still holds the reason from write, and the caller puts it into its message.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take less than asked: if 40000 of 65536 bytes go out, the next round sends the
    // remaining 25536.
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// Staying in the deposit's parent folder matters: rename works only within one file system.
std::filesystem::path sibling(const std::filesystem::path& deposit, std::string_view suffix) {
  return deposit.parent_path() / (deposit.filename().string() + std::string(suffix));
}

// Removes the entry as what it is: a link is removed, never followed.
platform::Result<void> remove_entry(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return fail(ec.message());
  return {};
}

// The staged folder takes the deposit's name; the previous deposit, if any,
// ends up under `incoming` (swapped in one step) or `outgoing`.
platform::Result<void> swap_in(const std::filesystem::path& incoming, const std::filesystem::path& deposit,
                               const std::filesystem::path& outgoing) {
  // The exchange needs both names to exist and leaves no moment without a deposit. Afterwards the
  // previous one sits under `incoming`.
  if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, deposit.c_str(), RENAME_EXCHANGE) == 0) return {};
  // On a first run there is no deposit to exchange with, so a plain rename is enough.
  if (errno == ENOENT) {
    if (::rename(incoming.c_str(), deposit.c_str()) == 0) return {};
    return fail(std::string(std::strerror(errno)));
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(std::string(std::strerror(errno)));
  // No swap on this file system: two renames, the old one put back when the
  // second fails.
  if (::rename(deposit.c_str(), outgoing.c_str()) != 0) return fail(std::string(std::strerror(errno)));
  if (::rename(incoming.c_str(), deposit.c_str()) != 0) {
    // Saved first, because the rename back may overwrite errno and the message must give the
    // original reason.
    const int error = errno;
    ::rename(outgoing.c_str(), deposit.c_str());
    return fail(std::string(std::strerror(error)));
  }
  return {};
}

}  // namespace

// Returns the value of the first line that has the prefix and something after it. Prefix matching
// is case-sensitive, but spaces before the prefix and around the value are ignored.
std::optional<std::string> line_value_after_prefix(std::string_view text, std::string_view prefix) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.starts_with(prefix)) {
      const std::string_view rest = trim(line.substr(prefix.size()));
      // A bare prefix does not end the search; a later line with a value can still answer.
      if (!rest.empty()) return std::string(rest);
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

// The summary is the whole reply, or, when the link line is found, what stands before it. The
// caller uses it when the archive brings no usable overview.
AnalyzeResponse parse_analyze_response(std::string_view text) {
  AnalyzeResponse out;
  out.blueprint_zip_url = line_value_after_prefix(text, "Blueprint zip:");
  out.human_html_view_url = line_value_after_prefix(text, "Human HTML view:");
  out.summary = std::string(trim(text));
  if (out.blueprint_zip_url) {
    // Matches only a line with exactly one space after the colon; with other spacing the link is
    // still returned but the summary stays the whole text.
    const std::string needle = "Blueprint zip: " + *out.blueprint_zip_url;
    const std::size_t at = text.find(needle);
    if (at != std::string_view::npos) {
      // For "Sum\n---\nBlueprint zip: X" the link is at 8 and the rule at 3, so the summary is
      // "Sum". With the link at 0 no rule can precede it, and at - 1 would wrap round and search
      // the whole text.
      std::size_t cut = at;
      // The last rule that starts before the link line.
      const std::size_t rule = at == 0 ? std::string_view::npos : text.rfind("\n---\n", at - 1);
      if (rule != std::string_view::npos) cut = rule;
      out.summary = std::string(trim(text.substr(0, cut)));
    }
  }
  return out;
}

// `deposit` must already exist. On failure the files unpacked so far stay there;
// replace_deposit_with_blueprint removes the folder.
platform::Result<void> extract_blueprint_zip(const std::filesystem::path& archive_path,
                                             const std::filesystem::path& deposit, const BlueprintCaps& caps) {
  ArchiveReader zip;
  if (zip.handle == nullptr) return fail(analysis_error("open blueprint zip: out of memory"));
  // Only the zip reader is enabled, so an archive of another format fails instead of being
  // unpacked.
  archive_read_support_format_zip(zip.handle);
  const std::string path_text = platform::fs::path_to_text_lossy(archive_path);
  if (archive_read_open_filename(zip.handle, path_text.c_str(), 64 * 1024) != ARCHIVE_OK) {
    std::error_code ec;
    // The extra lookup only picks the wording: a missing file is told apart from an unreadable
    // one.
    if (!std::filesystem::exists(archive_path, ec)) return fail(analysis_error("open blueprint zip: No such file or directory"));
    return fail(analysis_error("read blueprint zip: " + zip.error()));
  }
  std::size_t entries = 0;
  std::uint64_t total = 0;
  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(zip.handle, &entry);
    if (status == ARCHIVE_EOF) break;
    // ARCHIVE_WARN means the header was read with a minor complaint and the entry can still be
    // used.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return fail(analysis_error("zip entry: " + zip.error()));
    if (archive_entry_is_encrypted(entry)) return fail(analysis_error("zip entry: encrypted entries are not supported"));
    // Counted before folders are skipped, so folder entries use up the limit too.
    if (++entries > caps.max_entries) {
      return fail(analysis_error("blueprint zip has more than " + std::to_string(caps.max_entries) + " entries"));
    }
    // The UTF-8 form is null when the name cannot be converted; the raw bytes are then used and
    // judged below. With neither, the name is empty and a file is refused.
    const char* raw_name = archive_entry_pathname_utf8(entry);
    if (raw_name == nullptr) raw_name = archive_entry_pathname(entry);
    std::string name = raw_name != nullptr ? raw_name : "";
    // Must come before the path tests, which know only the forward slash: "..\x" has to be seen as
    // "../x".
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.ends_with('/') || archive_entry_filetype(entry) == AE_IFDIR) continue;
    const std::string refused = analysis_error("refused unsafe zip path: " + name);
    // Only plain files are unpacked: a link (symbolic or hard) in the
    // deposit could later lead a write or a read outside it.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr ||
        archive_entry_symlink(entry) != nullptr) {
      return fail(refused);
    }
    // Absolute names are refused rather than re-rooted: an archive that
    // names "/etc/..." is not one this service writes.
    if (name.empty() || name.starts_with('/') || name.find("..") != std::string::npos ||
        (name.size() >= 2 && name[1] == ':')) {
      return fail(refused);
    }
    // Folders inside the archive are dropped: "a/x.md" and "b/x.md" both unpack to x.md, and the
    // later entry replaces the earlier.
    const std::size_t slash = name.rfind('/');
    const std::string file_name = slash == std::string::npos ? name : name.substr(slash + 1);
    // The cast matters where char is signed: bytes of 0x80 and up would be negative, fall below
    // 0x20 and get valid non-ASCII names refused.
    if (file_name.empty() || file_name == "." || file_name == ".." || !platform::text::is_valid_utf8(file_name) ||
        std::any_of(file_name.begin(), file_name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
      return fail(refused);
    }
    const std::filesystem::path target = deposit / file_name;
    if (target.parent_path() != deposit) return fail(analysis_error("refused nested zip path: " + name));
    // The announced size allows an early refusal before a file is created. It may be absent, and
    // then counts as 0, so the loop below measures the real bytes.
    const la_int64_t announced = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (announced < 0 || static_cast<std::uint64_t>(announced) > caps.max_entry_bytes) {
      return fail(analysis_error("blueprint zip entry too large: " + name));
    }
    Fd out;
    // O_NOFOLLOW: a link planted in the deposit is not written through.
    out.fd = ::open(platform::fs::path_to_text_lossy(target).c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out.fd < 0) return fail(analysis_error("create " + file_name + ": " + std::strerror(errno)));
    std::uint64_t written = 0;
    char buffer[64 * 1024];
    while (true) {
      const la_ssize_t got = archive_read_data(zip.handle, buffer, sizeof buffer);
      if (got == 0) break;
      if (got < 0) return fail(analysis_error("extract " + file_name + ": " + zip.error()));
      // `written` starts again for each entry while `total` runs across the archive. Both are
      // tested before the write, so bytes beyond a cap do not reach the disk.
      written += static_cast<std::uint64_t>(got);
      total += static_cast<std::uint64_t>(got);
      if (written > caps.max_entry_bytes) return fail(analysis_error("blueprint zip entry too large: " + name));
      if (total > caps.max_total_bytes) {
        return fail(analysis_error("blueprint zip larger than " + std::to_string(caps.max_total_bytes >> 20) +
                        " MiB when unpacked"));
      }
      if (!write_all(out.fd, buffer, static_cast<std::size_t>(got))) {
        return fail(analysis_error("extract " + file_name + ": " + std::strerror(errno)));
      }
    }
  }
  return {};
}

// `complete` gets the staging folder and may change it freely; the deposit changes only if it
// succeeds. Its error is returned as it stands.
platform::Result<void> replace_deposit_with_blueprint(
    const std::filesystem::path& archive_path, const std::filesystem::path& deposit, const BlueprintCaps& caps,
    const std::function<platform::Result<void>(const std::filesystem::path& staged)>& complete) {
  const std::filesystem::path incoming = sibling(deposit, INCOMING_SUFFIX);
  const std::filesystem::path outgoing = sibling(deposit, OUTGOING_SUFFIX);
  // Left over from a run that was killed half way.
  for (const auto& stale : {incoming, outgoing}) {
    if (auto removed = remove_entry(stale); !removed) return fail(analysis_error("clear deposit dir: " + removed.error()));
  }
  std::error_code ec;
  std::filesystem::create_directory(incoming, ec);
  if (ec) return fail(analysis_error("create deposit dir: " + ec.message()));
  // The steps run in a lambda called at once, so that a failure in any of them still passes
  // through the removals below.
  auto staged = [&]() -> platform::Result<void> {
    VV_TRY(extract_blueprint_zip(archive_path, incoming, caps));
    VV_TRY(complete(incoming));
    if (auto swapped = swap_in(incoming, deposit, outgoing); !swapped) {
      return fail(analysis_error("replace deposit dir: " + swapped.error()));
    }
    return {};
  }();
  // Either the refused new folder or, after the swap, the previous deposit.
  // A failure to remove it is not the run's failure: the next run clears it.
  (void)remove_entry(incoming);
  // Held only when the swap went through; after a failed swap it may be the
  // only copy of the previous deposit, which the rename back could not restore.
  if (staged) (void)remove_entry(outgoing);
  return staged;
}

// Lists the folder's own entries without going into subfolders.
platform::Result<std::vector<std::string>> list_deposit_files(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return fail(analysis_error("list deposit: " + ec.message()));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(analysis_error("list deposit: " + ec.message()));
    std::error_code type_ec;
    // The entry's own type is asked for, so a link is not listed even when it points to a regular
    // file.
    const auto status = it->symlink_status(type_ec);
    if (type_ec || !std::filesystem::is_regular_file(status)) continue;
    std::string name = it->path().filename().string();
    // The names end up in the JSON details, where text has to be valid UTF-8; others are skipped,
    // not reported.
    if (!platform::text::is_valid_utf8(name)) continue;
    names.push_back(std::move(name));
  }
  // Directory order is unspecified; sorting by bytes makes the list repeatable, with INDEX.md
  // before OVERVIEW.md before a.md.
  std::sort(names.begin(), names.end());
  return names;
}

// Drops everything from the heading to the end of the text. The heading needs a line break on both
// sides; without a match the text comes back unchanged, not even trimmed.
std::string strip_virelo_deposit_section(std::string_view text) {
  const std::size_t at = text.find("\n## Virelo deposit\n");
  if (at == std::string_view::npos) return std::string(text);
  std::string_view kept = text.substr(0, at);
  // Also drops the rule above the heading. With a blank line between, "Body\n---\n" loses 5
  // characters; without one, the rule's line break belongs to the match, so "Body\n---" loses 4.
  // Both leave "Body".
  if (kept.ends_with("\n---\n")) {
    kept.remove_suffix(5);
  } else if (kept.ends_with("\n---")) {
    kept.remove_suffix(4);
  }
  return std::string(platform::text::trim_end(kept));
}

}  // namespace house_tools::analysis
