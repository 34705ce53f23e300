/*
 * Packs a list of entries into a zip held in a string, and unpacks such a string back into a list,
 * without touching the disk. Both directions keep the order of the entries. What comes back is
 * narrower than what went in: reading reports name, data, permissions and year, but not the entry
 * type or link targets.
 */
#pragma once

// Small zip archives written and read with libarchive for the analysis tests.

#include <archive.h>
#include <archive_entry.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace analysis_test {

struct ZipEntry {
  std::string name;
  std::string content;
  // AE_IFREG, AE_IFDIR or AE_IFLNK (content is the link target); a hard
  // link when `hardlink` is set.
  unsigned type = AE_IFREG;
  std::string hardlink;
};

inline std::string write_zip(const std::vector<ZipEntry>& entries) {
  // The buffer is fixed at 1 MiB, so the finished archive has to fit in that. libarchive reports
  // the bytes written through `used`.
  std::string bytes(1 << 20, '\0');
  std::size_t used = 0;
  archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  archive_write_open_memory(zip, bytes.data(), bytes.size(), &used);
  for (const ZipEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, 0644);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.content.c_str());
    if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
    // Only a plain file carries data. Directories, symlinks and hard links are written with size
    // 0, and their `content` is never sent as file data.
    const bool has_data = e.type == AE_IFREG && e.hardlink.empty();
    archive_entry_set_size(entry, has_data ? static_cast<la_int64_t>(e.content.size()) : 0);
    archive_write_header(zip, entry);
    if (has_data && !e.content.empty()) archive_write_data(zip, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the zip's central directory and brings `used` up to its final value, so it has
  // to come before the resize.
  archive_write_close(zip);
  archive_write_free(zip);
  bytes.resize(used);
  return bytes;
}

struct ReadEntry {
  std::string name;
  std::string content;
  int perm = 0;
  int year = 0;
};

inline std::vector<ReadEntry> read_zip(const std::string& bytes) {
  std::vector<ReadEntry> out;
  archive* zip = archive_read_new();
  archive_read_support_format_zip(zip);
  // Bytes that cannot be opened give an empty list, the same answer as an archive with no entries.
  if (archive_read_open_memory(zip, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    archive_read_free(zip);
    return out;
  }
  archive_entry* entry = nullptr;
  while (archive_read_next_header(zip, &entry) == ARCHIVE_OK) {
    ReadEntry e;
    e.name = archive_entry_pathname(entry);
    e.perm = static_cast<int>(archive_entry_perm(entry));
    const std::time_t mtime = archive_entry_mtime(entry);
    std::tm tm{};
    // The year is taken in local time, so an entry stamped close to New Year can differ by one
    // between time zones.
    localtime_r(&mtime, &tm);
    e.year = tm.tm_year + 1900;
    char buffer[8192];
    la_ssize_t got = 0;
    while ((got = archive_read_data(zip, buffer, sizeof buffer)) > 0) e.content.append(buffer, static_cast<std::size_t>(got));
    out.push_back(std::move(e));
  }
  archive_read_free(zip);
  return out;
}

}  // namespace analysis_test
