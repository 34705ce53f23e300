/*
 * Answers questions about one file from its stored index row, from the disk as it is now, or from
 * text already in hand. Stored rows come back as JSON records or as a MiseRow, and the live lookup
 * builds its fingerprint beside them under the same key names, so that the two can be compared.
 * The unit functions touch neither index nor disk: they wrap a whole text in a single block with
 * its line count and end offset.
 */
#include "code_index/store/records.hpp"

#include <system_error>

#include "code_index/store/database.hpp"
#include "code_index/store/file_rules.hpp"
#include "code_index/store/index_file.hpp"
#include "code_index/store/input_paths.hpp"
#include "platform/text/text.hpp"
#include "workspace_brain/file_locations.hpp"

namespace code_index::store {

namespace {

namespace stdfs = std::filesystem;
using platform::sqlite::to_result;

}  // namespace

// A blank path, a missing database file, a path that cannot be turned into a key and a file
// without a row all give an empty answer. Errors are kept for a database that cannot be opened or
// read.
platform::Result<std::optional<platform::Json>> load_file_mise_en_place(const stdfs::path& root,
                                                                        const stdfs::path& database,
                                                                        std::string_view path) {
  using Answer = std::optional<platform::Json>;
  if (platform::text::is_blank(path)) return Answer{};
  std::error_code error;
  if (!stdfs::is_regular_file(database, error)) return Answer{};
  auto key = normalize_workspace_input_path(root, path);
  if (!key) return Answer{};
  auto connection = VV_TRY(open_read_database(database));
  auto statement = to_result(connection.query(
      "SELECT path, content_sha256, content_fingerprint, language, parse_status,\n"
      "                    line_count, byte_count, summary, mise_json, indexed_at\n"
      "             FROM workspace_source_files WHERE path = ?1 LIMIT 1",
      *key));
  if (!statement) return platform::fail(statement.error());
  auto row = to_result(statement->step());
  if (!row) return platform::fail(row.error());
  if (!*row) return Answer{};
  platform::Json record = platform::Json::object();
  // In the order of the first five selected columns; the loop pairs them by position, so the two
  // lists must change together.
  const char* text_keys[] = {"path", "contentSha256", "contentFingerprint", "language", "parseStatus"};
  for (int i = 0; i < 5; ++i) {
    auto value = to_result(statement->column_text(i));
    if (!value) return platform::fail(value.error());
    record[text_keys[i]] = *value;
  }
  auto lines = to_result(statement->column_int64(5));
  if (!lines) return platform::fail(lines.error());
  auto bytes = to_result(statement->column_int64(6));
  if (!bytes) return platform::fail(bytes.error());
  auto summary = to_result(statement->column_text(7));
  if (!summary) return platform::fail(summary.error());
  auto mise = to_result(statement->column_text(8));
  if (!mise) return platform::fail(mise.error());
  auto indexed_at = to_result(statement->column_text(9));
  if (!indexed_at) return platform::fail(indexed_at.error());
  record["lineCount"] = *lines;
  record["byteCount"] = *bytes;
  record["summary"] = *summary;
  record["indexedAt"] = *indexed_at;
  auto parsed = platform::Json::parse(*mise, nullptr, false);
  // Stored text that does not parse becomes an empty object, so one bad mise record does not cost
  // the caller the other fields.
  record["mise"] = parsed.is_discarded() ? platform::Json::object() : std::move(parsed);
  record["units"] = platform::Json::array();
  return Answer(std::move(record));
}

// The statement must select path, language, mise JSON and fingerprint in this order. It is reset
// once a row has been taken, so another call runs the query from its start instead of moving on to
// the next row.
platform::Result<std::optional<MiseRow>> read_mise_row(platform::sqlite::Statement& statement) {
  auto row = to_result(statement.step());
  if (!row) return platform::fail(row.error());
  if (!*row) return std::optional<MiseRow>{};
  MiseRow out;
  auto path = to_result(statement.column_text(0));
  if (!path) return platform::fail(path.error());
  auto language = to_result(statement.column_text(1));
  if (!language) return platform::fail(language.error());
  auto mise = to_result(statement.column_text(2));
  if (!mise) return platform::fail(mise.error());
  auto fingerprint = to_result(statement.column_text(3));
  if (!fingerprint) return platform::fail(fingerprint.error());
  out.path = std::move(*path);
  out.language = std::move(*language);
  out.content_fingerprint = std::move(*fingerprint);
  out.edit_surface = edit_surface_from_mise_json(*mise);
  statement.reset();
  return std::optional<MiseRow>(std::move(out));
}

std::string edit_surface_from_mise_json(std::string_view mise_json) {
  auto parsed = platform::Json::parse(mise_json, nullptr, false);
  const platform::Json* surface = platform::find_member(parsed, "edit_surface");
  const bool line_chunk = surface != nullptr && surface->is_string() && *surface == "line_chunk";
  // Anything other than the exact string "line_chunk", an absent member included, counts as
  // "semantic".
  return line_chunk ? "line_chunk" : "semantic";
}

platform::Result<std::optional<platform::Json>> live_content_fingerprint(const stdfs::path& root,
                                                                         std::string_view path) {
  using Answer = std::optional<platform::Json>;
  if (platform::text::is_blank(path)) return Answer{};
  auto key = normalize_workspace_input_path(root, path);
  if (!key) return Answer{};
  const stdfs::path file = absolute_for_key(root, *key);
  std::error_code error;
  if (!stdfs::is_regular_file(file, error)) return Answer{};
  // Read only where the file really lives inside the workspace.
  auto real = stdfs::canonical(file, error);
  // This call overwrites the error of the one before. If that one failed, `real` is empty, and
  // is_under then finds it outside the root, so the answer is still empty.
  auto canonical_root = stdfs::canonical(root, error);
  if (error || !is_under(canonical_root, real)) return Answer{};
  const auto size = stdfs::file_size(real, error);
  if (error) return platform::fail(error.message());
  platform::Json record = platform::Json::object();
  if (size > MAX_TEXT_BYTES) {
    // The same form the indexer stores for a file above the limit: no content is read, the hash
    // stays empty, and a change that keeps the size does not show.
    record["contentFingerprint"] = "name:" + std::to_string(size);
    record["contentSha256"] = "";
  } else {
    auto text = VV_TRY(read_workspace_text_file(canonical_root, real));
    // No text means the file is one the index skips, so there is no fingerprint to compare.
    if (!text) return Answer{};
    record["contentFingerprint"] = content_fingerprint_for_bytes(*text);
    record["contentSha256"] = stable_hash(*text);
  }
  record["indexedAt"] = "";
  return Answer(std::move(record));
}

// Every failure, database errors included, ends as none, so a caller cannot tell an unindexed file
// from an unreadable index. A fingerprint that is blank after trimming is none as well.
std::optional<std::string> index_content_fingerprint(const stdfs::path& root, std::string_view path) {
  auto folder = workspace_brain::workspace_block_cache_dir_for_root(root);
  if (!folder) return std::nullopt;
  auto record = load_file_mise_en_place(root, *folder / std::string(INDEX_FILE_NAME), path);
  if (!record || !*record) return std::nullopt;
  for (const char* key : {"contentFingerprint", "content_fingerprint"}) {
    auto value = (*record)->find(key);
    if (value != (*record)->end() && value->is_string()) {
      std::string trimmed(platform::text::trim(value->get<std::string>()));
      if (!trimmed.empty()) return trimmed;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

namespace {

std::vector<WorkspaceBlock> empty_file_units() {
  WorkspaceBlock unit;
  unit.name = "empty file";
  unit.signature_or_header = "empty file";
  unit.total_lines = 0;
  std::vector<WorkspaceBlock> units;
  units.push_back(std::move(unit));
  return units;
}

// The caller has already set the unit's text; this adds the labels and the range, so three lines
// give the header "L1-3".
std::vector<WorkspaceBlock> whole_file_units(WorkspaceBlock unit, std::int64_t count, std::uint64_t end_byte) {
  unit.name = "full file";
  unit.signature_or_header = "L1-" + std::to_string(count);
  unit.end_line = count;
  unit.end_byte = end_byte;
  unit.total_lines = count;
  std::vector<WorkspaceBlock> units;
  units.push_back(std::move(unit));
  return units;
}

}  // namespace

// With carriage returns present, the text is rebuilt line by line, without the "\r" before each
// "\n", while the end offset still counts bytes of the original. "a\r\nb\r\n" gives the text
// "a\nb", two lines and end byte 5, the place of the last "\n".
std::vector<WorkspaceBlock> inspect_units_from_content(std::string_view path, std::string_view content) {
  if (platform::text::is_blank(path)) return {};
  if (content.empty()) return empty_file_units();
  // The unit holds the whole file. A text without a carriage return (most
  // are) is taken whole: its lines joined again are the text without its
  // last line break.
  if (content.find('\r') == std::string_view::npos) return inspect_units_from_owned_content(path, std::string(content));
  WorkspaceBlock unit;
  unit.text.reserve(content.size());
  std::int64_t count = 0;
  std::size_t start = 0;
  std::uint64_t end_byte = content.size();
  while (start < content.size()) {
    auto newline = content.find('\n', start);
    std::string_view line = content.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    // Only one "\r" at the end of a line is dropped; one in the middle of a line stays in the
    // text.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (count > 0) unit.text.push_back('\n');
    unit.text += line;
    ++count;
    if (newline == std::string_view::npos) {
      end_byte = content.size();
      break;
    }
    end_byte = newline;
    start = newline + 1;
  }
  return whole_file_units(std::move(unit), count, end_byte);
}

std::vector<WorkspaceBlock> inspect_units_from_owned_content(std::string_view path, std::string&& content) {
  if (platform::text::is_blank(path)) return {};
  if (content.empty()) return empty_file_units();
  // The other function handles carriage returns itself and hands back only text without them, so
  // the two never call each other in a circle.
  if (content.find('\r') != std::string::npos) return inspect_units_from_content(path, std::string_view(content));
  // Counted before the move below, which takes the text out of `content`.
  const auto count = static_cast<std::int64_t>(count_lines(content));
  WorkspaceBlock unit;
  // Moved rather than copied: it may be a whole large file.
  unit.text = std::move(content);
  if (unit.text.back() == '\n') unit.text.pop_back();
  // Taken after the last line break is removed, so "a\nb\n" ends at byte 3, the place of that
  // break, as in the line-by-line version.
  const std::uint64_t end_byte = unit.text.size();
  return whole_file_units(std::move(unit), count, end_byte);
}

}  // namespace code_index::store
