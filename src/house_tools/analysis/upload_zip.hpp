#pragma once

// The archive of a workspace that goes to the maker's analysis service.
// Only what the person would let the agent see leaves the machine: the
// workspace's ignore rules, the AI file policy's hidden paths and the
// program's own leftovers are honoured, credential files (keys, tokens,
// ".env") are never packed and are named to the person, as are hard links
// to files outside, and the archive is capped so that a stray data folder
// cannot turn into a huge upload. Folders deeper than the workspace's depth
// limit are not read, as the file tree shows them. A folder or file that
// cannot be read, or whose name is not UTF-8, stays behind and is named; the
// rest goes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "house_tools/analysis/credential_files.hpp"
#include "platform/result.hpp"
#include "workspace_files/policy/ai_file_policy.hpp"

namespace house_tools::analysis {

inline constexpr std::string_view DEPOSIT_FOLDER = "_quorvex_blueprints";
inline constexpr std::string_view LEGACY_BLUEPRINT_FILE = "quorvex-blueprint.md";
inline constexpr std::string_view UPLOAD_ARCHIVE = ".virelo-quorvex-upload.zip";
inline constexpr std::string_view BLUEPRINT_ARCHIVE = ".virelo-quorvex-blueprints.zip";

struct UploadCaps {
  // A larger file is left out (generated data, media), not an error.
  std::uint64_t max_file_bytes = 4ull << 20;
  // More than this in all is refused whole rather than cut at random.
  std::uint64_t max_total_bytes = 64ull << 20;
  std::size_t max_files = 20000;
};

struct UploadOptions {
  workspace_files::policy::AiFilePolicy policy;
  UploadCaps caps;
};

// The fixed exclusions of a relative path ("/" separators): the deposit and
// the program's temporary archives, the top ".git", and every universal
// ignored name at any depth.
// In this header for its table of cases.
bool should_include_relative(std::string_view relative);

struct UploadPack {
  std::size_t files = 0;
  // Files the person would otherwise have sent that hold credentials.
  LeftOutFiles left_out;
  // Files with a name the walk did not meet among the files it sends: a
  // hard link to a file outside (or to one kept back) looks like any file
  // inside, so such a file stays behind and is named.
  LeftOutFiles hard_links;
  // Folders and files that could not be read, each with the system's
  // reason ("pgdata/ (Permission denied)"): the rest goes without them.
  LeftOutFiles unreadable;
  // Files and folders whose name is not UTF-8, which an archive entry
  // cannot carry as the disk spells it; shown escaped ("bad\xff.c").
  LeftOutFiles unnamed;
};

// Writes the archive of `root` to `archive_path`. Every folder and file is
// opened beneath the workspace's own folder following no link, so a folder
// swapped for a link while the walk runs is passed over, never packed.
platform::Result<UploadPack> build_workspace_zip(const std::filesystem::path& root,
                                                 const std::filesystem::path& archive_path,
                                                 const UploadOptions& options);

}  // namespace house_tools::analysis
