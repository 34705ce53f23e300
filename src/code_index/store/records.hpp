#pragma once

// Stored file records and fingerprints as callers outside the index read
// them, and the cutting of a file's content into inspect units (the whole
// file is always one unit).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/statement.hpp"

namespace code_index::store {

// The row of one file as a JSON object (keys in byte order, "mise" parsed,
// "units" empty); none for a blank or outside path, a missing index or row.
platform::Result<std::optional<platform::Json>> load_file_mise_en_place(const std::filesystem::path& root,
                                                                        const std::filesystem::path& database,
                                                                        std::string_view path);

struct MiseRow {
  std::string path;
  std::string language;
  std::string edit_surface;  // "line_chunk", or "semantic" for anything else
  std::string content_fingerprint;
};

// "line_chunk" when the text is a JSON object whose "edit_surface" is that
// string; "semantic" for anything else, unparsable text included. In this
// header for its test of that rule.
std::string edit_surface_from_mise_json(std::string_view mise_json);

// One row of a prepared "SELECT path, language, mise_json,
// content_fingerprint ..." with its parameters already bound; none without a
// row.
platform::Result<std::optional<MiseRow>> read_mise_row(platform::sqlite::Statement& statement);

// {"contentFingerprint", "contentSha256", "indexedAt": ""} of the file as it is
// on disk; none for outside, missing or binary files.
platform::Result<std::optional<platform::Json>> live_content_fingerprint(const std::filesystem::path& root,
                                                                         std::string_view path);

// The fingerprint the index stored for the file; none on any failure.
std::optional<std::string> index_content_fingerprint(const std::filesystem::path& root, std::string_view path);

struct WorkspaceBlock {
  std::string id;
  std::string file_path;
  std::string lane = "full_file_chunks";
  std::string kind = "full_file_chunk";
  std::string name;
  std::string signature_or_header;
  std::string text;
  std::int64_t start_line = 1;
  std::int64_t end_line = 1;
  std::uint64_t start_byte = 0;
  std::uint64_t end_byte = 0;
  std::optional<std::int64_t> total_lines;
  std::optional<std::int64_t> next_start_line;
  bool exported = false;
  bool complete_file = true;
  std::vector<std::string> notes;
};

std::vector<WorkspaceBlock> inspect_units_from_content(std::string_view path, std::string_view content);
// The same, taking the text over: the unit of a whole file holds it.
std::vector<WorkspaceBlock> inspect_units_from_owned_content(std::string_view path, std::string&& content);

}  // namespace code_index::store
