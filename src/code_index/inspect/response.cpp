#include "code_index/inspect/response.hpp"

#include <algorithm>

#include "platform/text/text.hpp"

namespace code_index::inspect {

namespace {

using platform::Json;

Json optional_number(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

Json positive_or_null(const std::optional<std::int64_t>& value) {
  return value && *value > 0 ? Json(*value) : Json(nullptr);
}

// The pieces between runs of Unicode white space, joined by one blank, up
// to the first `max_bytes` bytes of that (or a few bytes past them): the
// output only ever grows at its end, so a prefix of it is a prefix of the
// whole.
std::string squeeze_white_space(std::string_view text, std::size_t max_bytes) {
  std::string out;
  bool pending_gap = false;
  std::size_t pos = 0;
  while (pos < text.size() && out.size() < max_bytes) {
    const auto step = platform::text::utf8_step(text, pos);
    const std::size_t length = step.length == 0 ? 1 : step.length;
    const std::string_view character = text.substr(pos, length);
    if (platform::text::is_blank(character)) {
      pending_gap = !out.empty();
    } else {
      if (pending_gap) out.push_back(' ');
      pending_gap = false;
      out += character;
    }
    pos += length;
  }
  return out;
}

std::string preview_of(const WorkspaceUnit& unit) {
  std::string_view source = unit.name;
  if (!platform::text::is_blank(unit.content)) {
    source = unit.content;
  } else if (!platform::text::is_blank(unit.signature_or_header)) {
    source = unit.signature_or_header;
  }
  // A preview is its first characters, and a character takes at most four
  // bytes, so squeezing a whole file's body for it would cost in proportion
  // to the file; the margin keeps the last character's bytes whole.
  constexpr std::size_t MAX_CHARACTER_BYTES = 4;
  const std::string squeezed = squeeze_white_space(source, (PREVIEW_CHARS + 1) * MAX_CHARACTER_BYTES);
  return std::string(platform::text::take_chars(squeezed, PREVIEW_CHARS));
}

std::string lines_label(const WorkspaceUnit& unit) {
  if (!unit.start_line || *unit.start_line <= 0) return "L?";
  if (unit.end_line && *unit.end_line > 0) {
    return "L" + std::to_string(*unit.start_line) + "-" + std::to_string(*unit.end_line);
  }
  return "L" + std::to_string(*unit.start_line);
}

std::string block_label(const WorkspaceUnit& unit) {
  std::string_view chosen = unit.fallback_label;
  for (const std::string* candidate : {&unit.signature_or_header, &unit.secondary_label, &unit.name, &unit.kind}) {
    if (!platform::text::is_blank(*candidate)) {
      chosen = *candidate;
      break;
    }
  }
  return (unit.exported ? "MATCH: exported " : "MATCH: ") + std::string(chosen);
}

bool is_well_formed_chunk(const WorkspaceUnit& unit) {
  return unit.lane == FULL_FILE_LANE && unit.start_line && *unit.start_line > 0 && unit.end_line &&
         *unit.end_line > 0 && unit.total_lines.has_value();
}

// `taken`, when given, is the unit's own text, which the block may take
// over rather than copy.
std::optional<Json> block_for(const WorkspaceUnit& unit, std::string_view path, std::string_view fingerprint,
                              std::string* taken) {
  const std::string key = file_seat_key(unit);
  if (key.empty() || platform::text::trim(unit.path).empty()) return std::nullopt;
  // Most bodies hold no carriage return; those are taken as they are.
  std::string body = unit.content.find('\r') != std::string::npos ? platform::text::crlf_to_lf(unit.content)
                     : taken != nullptr                           ? std::move(*taken)
                                                                  : unit.content;
  if (platform::text::is_blank(body) && !unit.complete_file && !is_well_formed_chunk(unit)) return std::nullopt;
  Json block = Json::object();
  block["completeFile"] = unit.complete_file;
  block["content"] = std::move(body);
  if (!fingerprint.empty()) block["contentFingerprint"] = fingerprint;
  block["end"] = positive_or_null(unit.end_line);
  block["id"] = key;
  block["kind"] = unit.kind;
  block["label"] = block_label(unit);
  block["lane"] = unit.lane;
  block["next_start_line"] = optional_number(unit.next_start_line);
  block["path"] = path;
  block["start"] = positive_or_null(unit.start_line);
  if (unit.total_lines) block["totalLines"] = *unit.total_lines;
  return block;
}

std::string header_text(std::string_view path, std::int64_t line_count) {
  std::string text = "FILE INSPECTED: " + platform::text::printed_once(path);
  if (line_count > 0) text += "\nLine count: " + std::to_string(line_count);
  return text;
}

// The index's blocks of a file as units cut for `path`; their texts move,
// since a unit of a whole file holds all of it.
std::vector<WorkspaceUnit> units_from_blocks(std::vector<store::WorkspaceBlock> blocks, std::string_view path) {
  std::vector<WorkspaceUnit> units;
  units.reserve(blocks.size());
  for (auto& block : blocks) {
    WorkspaceUnit unit;
    unit.start_line = block.start_line;
    unit.end_line = block.end_line;
    unit.total_lines = block.total_lines;
    unit.next_start_line = block.next_start_line;
    unit.path = std::string(path);
    unit.lane = block.lane;
    unit.kind = block.kind;
    unit.name = block.name;
    unit.extra_texts = std::move(block.notes);
    unit.signature_or_header = std::move(block.signature_or_header);
    unit.content = std::move(block.text);
    unit.exported = block.exported;
    unit.complete_file = block.complete_file;
    units.push_back(std::move(unit));
  }
  return units;
}

// The whole-file unit with the lowest start line (the first of those that
// share it), or none; pointed at rather than copied, as it holds the file.
template <class Units>
auto* unit_for_inspect_response(Units& units) {
  decltype(&units.front()) shown = nullptr;
  for (auto& unit : units) {
    if (unit.lane != FULL_FILE_LANE || !unit.complete_file) continue;
    if (shown == nullptr || unit.start_line.value_or(0) < shown->start_line.value_or(0)) shown = &unit;
  }
  return shown;
}

}  // namespace

std::vector<WorkspaceUnit> inspect_units_from_content(std::string_view path, std::string_view content) {
  return units_from_blocks(store::inspect_units_from_content(path, content), path);
}

std::vector<WorkspaceUnit> inspect_units_from_owned_content(std::string_view path, std::string&& content) {
  return units_from_blocks(store::inspect_units_from_owned_content(path, std::move(content)), path);
}

std::string file_seat_key(const WorkspaceUnit& unit) {
  const std::string path(platform::text::trim(unit.path));
  if (path.empty() || unit.complete_file) return path;
  if (unit.start_line && *unit.start_line > 0) return path + "#" + std::to_string(*unit.start_line);
  return path;
}

Json unit_anchor(const WorkspaceUnit& unit) {
  Json anchor = Json::object();
  if (unit.lane == "functions" || unit.lane == "classes_or_type_blocks") {
    anchor["block_role"] = "function_block";
  } else if (unit.lane == "style_blocks") {
    anchor["block_role"] = "style_block";
  } else {
    anchor["block_role"] = "supporting_block";
  }
  anchor["id"] = file_seat_key(unit);
  anchor["kind"] = unit.kind;
  anchor["lane"] = unit.lane;
  anchor["lines"] = lines_label(unit);
  anchor["name"] = unit.name;
  anchor["path"] = unit.path;
  anchor["preview"] = preview_of(unit);
  anchor["signature_or_header"] = unit.signature_or_header.empty() ? unit.name : unit.signature_or_header;
  anchor["text"] = unit.content;
  return anchor;
}

Json full_file_chunk_anchor(const WorkspaceUnit& unit) {
  Json anchor = unit_anchor(unit);
  anchor["block_role"] = "supporting_block";
  anchor["complete_file"] = unit.complete_file;
  Json contract = Json::object();
  contract["end_line"] = optional_number(unit.end_line);
  contract["instruction"] = EDIT_CONTRACT_INSTRUCTION;
  contract["path"] = unit.path;
  contract["start_line"] = optional_number(unit.start_line);
  contract["strategy"] = "replace_in_block";
  anchor["edit_contract"] = std::move(contract);
  anchor["next_start_line"] = optional_number(unit.next_start_line);
  anchor["total_lines"] = optional_number(unit.total_lines);
  return anchor;
}

namespace {

// `taken`, when given, is the shown unit's text, for its block to take over.
Json inspect_response(std::string_view path, std::string_view language, std::string_view status,
                      std::int64_t line_count, const WorkspaceUnit* unit, std::string* taken,
                      std::string_view content_fingerprint) {
  Json chunks = Json::array();
  Json blocks = Json::array();
  if (unit != nullptr) {
    chunks.push_back(full_file_chunk_anchor(*unit));
    // Last: the block may take the unit's text.
    if (auto block = block_for(*unit, path, content_fingerprint, taken)) blocks.push_back(std::move(*block));
  }
  Json response = Json::object();
  response["agent_instruction"] = AGENT_INSTRUCTION;
  response["blocks"] = std::move(blocks);
  response["byte_count"] = 0;
  response["classes_or_type_blocks"] = Json::array();
  response["contentFingerprint"] = content_fingerprint;
  response["content_fingerprint"] = content_fingerprint;
  response["edit_surface"] = "line_chunk";
  response["supporting_blocks"] = chunks;
  response["full_file_chunks"] = std::move(chunks);
  response["function_blocks"] = Json::array();
  response["functions"] = Json::array();
  response["globals"] = Json::array();
  response["import_block"] = Json::array();
  response["indexed_at"] = "";
  response["kind"] = INSPECT_KIND;
  response["language"] = language;
  response["line_count"] = line_count;
  response["path"] = path;
  response["status"] = status;
  response["style_blocks"] = Json::array();
  response["text"] = header_text(path, line_count);
  response["unsupported_or_ambiguous_ranges"] = Json::array();
  return response;
}

}  // namespace

Json build_workspace_inspect_response(std::string_view path, std::string_view language, std::string_view status,
                                      std::int64_t line_count, const std::vector<WorkspaceUnit>& units,
                                      std::string_view content_fingerprint) {
  return inspect_response(path, language, status, line_count, unit_for_inspect_response(units), nullptr,
                          content_fingerprint);
}

Json build_workspace_inspect_response(std::string_view path, std::string_view language, std::string_view status,
                                      std::int64_t line_count, std::vector<WorkspaceUnit>&& units,
                                      std::string_view content_fingerprint) {
  WorkspaceUnit* unit = unit_for_inspect_response(units);
  // The unit lives in `units`, which the caller gave up.
  std::string* taken = unit != nullptr ? &unit->content : nullptr;
  return inspect_response(path, language, status, line_count, unit, taken, content_fingerprint);
}

}  // namespace code_index::inspect
