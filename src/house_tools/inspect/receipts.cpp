/*
 * Turns the seats stored under a result's "inspectSeats" into the texts and collapsed receipts
 * that later wakes show. Each seat is read as loose JSON through the small helpers below, and the
 * "complete" status, together with "hasBlocks", decides whether it counts as a body, a complete
 * read without one, or some other outcome. The receipt, the confirmation and the collapse tips are
 * separate views of those same seats, and none of them changes the result. Query results take
 * their own path: their file names become a QueryPaths receipt, and a later successful query uses
 * such receipts to find the rounds it replaces.
 */
#include "house_tools/inspect/receipts.hpp"

#include <algorithm>
#include <set>

#include "house_tools/receipts/merge_render.hpp"
#include "house_tools/receipts/readers.hpp"
#include "platform/text/trim.hpp"
#include "workspace_files/paths/normalizers.hpp"

namespace house_tools::inspect {

namespace {

using platform::Json;
using workspace_files::paths::tip_path_key;
namespace receipt = receipts::receipt;

// The twin is looked up only when the first key is absent. A first key that holds a string or a
// fraction gives none, even if the twin holds a good number.
std::optional<std::int64_t> whole_number(const Json& seat, std::string_view key, std::string_view twin) {
  const Json* value = platform::find_member(seat, key);
  if (value == nullptr) value = platform::find_member(seat, twin);
  if (value == nullptr) return std::nullopt;
  // The JSON library counts unsigned numbers as integers too, so they are kept out here and get
  // the range check below.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    // A larger value would turn negative in the cast, so it is treated as not given.
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  return std::nullopt;
}

std::vector<Json> seats_of(const Json& result) { return receipts::array_field(result, "inspectSeats"); }

// Empty when the seat has no string path; callers test for that before they use the key as a name.
std::string seat_key(const Json& seat) {
  auto path = platform::get_string(seat, "path");
  return path ? tip_path_key(*path) : std::string();
}

std::string seat_status(const Json& seat) { return receipts::str_field(seat, "status"); }

bool has_blocks(const Json& seat) { return platform::get_bool(seat, "hasBlocks") == true; }

std::string join_blank_line(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += "\n\n";
    joined += part;
  }
  return joined;
}

}  // namespace

// The path becomes its key, not the spelling stored on the seat. Numbers that are missing or
// unusable stay unset, and the seat's blocks are not carried over.
InspectPathSeat inspect_path_seat_from_typed(const Json& seat) {
  InspectPathSeat typed;
  typed.path = seat_key(seat);
  auto status = platform::get_string(seat, "status");
  typed.status = status ? std::string(platform::text::trim(*status)) : std::string();
  typed.appended_start = whole_number(seat, "appendedStart", "appended_start");
  typed.appended_end = whole_number(seat, "appendedEnd", "appended_end");
  typed.total_lines = whole_number(seat, "totalLines", "total_lines");
  typed.covered_end = whole_number(seat, "coveredEnd", "covered_end");
  typed.reason = platform::get_string(seat, "reason").value_or("");
  return typed;
}

// The count is fixed at 1 however many queries were folded: queries a and b give: Result: 1 match
// for "a", "b".
std::optional<std::string> query_fold_match_line(const Json& result) {
  if (platform::get_bool(result, "queryFold") != true) return std::nullopt;
  const auto queries = receipts::string_list(result, "queries");
  if (queries.empty()) return std::nullopt;
  std::string line = "Result: 1 match for ";
  for (std::size_t i = 0; i < queries.size(); ++i) {
    if (i > 0) line += ", ";
    // Dumping as JSON adds the quotes and escapes quotes and line breaks inside a query, so the
    // receipt stays on one line.
    line += Json(queries[i]).dump();
  }
  return line + ".";
}

// Parts come in a fixed order: the fold line, the file text, then a line per seat that needs one.
// Seats without a path key are skipped.
std::string mint_inspect_receipt(const Json& result, std::string_view file_text) {
  std::vector<std::string> parts;
  if (auto fold = query_fold_match_line(result)) parts.push_back(*fold);
  if (!platform::text::is_blank(file_text)) parts.emplace_back(file_text);
  for (const auto& seat : seats_of(result)) {
    const std::string key = seat_key(seat);
    if (key.empty()) continue;
    if (seat_status(seat) == "complete") {
      // A complete seat with blocks adds no line, because its body is expected in file_text. If
      // file_text is blank and such a seat is the only one, no part is left and the fixed no-body
      // text is returned.
      if (!has_blocks(seat)) parts.push_back(key + ": inspect produced no file body.");
      continue;
    }
    parts.push_back(format_inspect_path_receipt(inspect_path_seat_from_typed(seat)));
  }
  return parts.empty() ? std::string(INSPECT_NO_BODY_TEXT) : join_blank_line(parts);
}

// A result without seats also counts as all failed, since none_of holds for an empty list. Every
// status other than "complete" counts against the read.
bool inspect_result_all_failed(const Json& result) {
  const auto seats = seats_of(result);
  return std::none_of(seats.begin(), seats.end(), [](const Json& seat) { return seat_status(seat) == "complete"; });
}

// Bodies are merged into one collapsed receipt, followed by complete seats without blocks and then
// by the other outcomes, whatever order the seats had. Unlike the receipt above, a seat without a
// path still gets its line in the last two groups.
std::string mint_inspect_confirmation(const Json& result, const receipts::OwnedPaths& owned) {
  std::vector<std::string> bodies;
  std::vector<std::string> complete_lines;
  std::vector<std::string> other_lines;
  for (const auto& seat : seats_of(result)) {
    const std::string key = seat_key(seat);
    if (seat_status(seat) == "complete" && has_blocks(seat)) {
      if (!key.empty() && std::find(bodies.begin(), bodies.end(), key) == bodies.end()) bodies.push_back(key);
    } else if (seat_status(seat) == "complete") {
      complete_lines.push_back(format_inspect_path_receipt(inspect_path_seat_from_typed(seat)));
    } else {
      other_lines.push_back(format_inspect_path_receipt(inspect_path_seat_from_typed(seat)));
    }
  }
  // Only when no seat named a body are the deposit blocks asked for paths, the deferred ones
  // first. These paths are trimmed but not turned into keys.
  if (bodies.empty()) {
    auto blocks = receipts::array_field(result, "deferredDepositBlocks");
    if (blocks.empty()) blocks = receipts::array_field(result, "depositBlocks");
    for (const auto& block : blocks) {
      const Json* path = nullptr;
      for (std::string_view member : {"path", "sourceFile", "sourceFilePath"}) {
        // The first member present wins, even if it is not a string; the block is then skipped
        // without trying the next name.
        if ((path = platform::find_member(block, member)) != nullptr) break;
      }
      if (path == nullptr || !path->is_string()) continue;
      const std::string trimmed(platform::text::trim(path->get_ref<const std::string&>()));
      if (!trimmed.empty() && std::find(bodies.begin(), bodies.end(), trimmed) == bodies.end()) {
        bodies.push_back(trimmed);
      }
    }
  }
  std::vector<std::string> parts;
  if (auto fold = query_fold_match_line(result)) parts.push_back(*fold);
  if (!bodies.empty()) {
    // Sorting makes the text depend on the set of paths alone, not on the order they were seated
    // in.
    std::sort(bodies.begin(), bodies.end());
    const std::string read = receipts::render_collapsed_receipt(receipt::ReadIntoCurrentVersions{bodies}, owned);
    if (!platform::text::is_blank(read)) parts.push_back(read);
  }
  parts.insert(parts.end(), complete_lines.begin(), complete_lines.end());
  parts.insert(parts.end(), other_lines.begin(), other_lines.end());
  return parts.empty() ? std::string(INSPECT_NO_SEATS_TEXT) : join_blank_line(parts);
}

// Looks at the status only, so a complete seat without blocks is listed too. The set sorts the
// keys and drops repeats.
receipts::ToolCollapsedReceipt mint_inspect_collapse_tips_from_result(const Json& result) {
  std::set<std::string> keys;
  for (const auto& seat : seats_of(result)) {
    if (seat_status(seat) != "complete") continue;
    std::string key = seat_key(seat);
    if (!key.empty()) keys.insert(std::move(key));
  }
  if (keys.empty()) return receipt::Silent{};
  return receipt::ReadIntoCurrentVersions{{keys.begin(), keys.end()}};
}

// Keeps the listed order, spelling and repeats; no path keys are made here.
receipt::QueryPaths mint_query_collapse(const Json& result) {
  receipt::QueryPaths paths;
  if (const Json* list = platform::find_member(result, "paths"); list != nullptr && list->is_array()) {
    // The receipt names files for later wakes: a blank entry names none, and
    // white space around a path is not part of it.
    for (const auto& path : *list) {
      if (!path.is_string()) continue;
      const std::string_view trimmed = platform::text::trim(path.get_ref<const std::string&>());
      if (!trimmed.empty()) paths.paths.emplace_back(trimmed);
    }
  }
  return paths;
}

namespace {

bool execute_has_successful_query(const Json& execute) {
  for (const auto& result : receipts::array_field(execute, "results")) {
    if (receipts::str_field(result, "wireKind") == "query" && receipts::str_field(result, "error").empty()) return true;
  }
  return false;
}

}  // namespace

// Goes by the kind of receipt, not by which files it names: one QueryPaths tip marks the whole
// call. Nothing exempts the batch's own calls, should the table already hold them.
CallIds evict_superseded_query_wire_rounds(const Json& execute, const ReceiptsByCall& table) {
  CallIds superseded;
  if (!execute_has_successful_query(execute)) return superseded;
  for (const auto& [call_id, tips] : table) {
    if (std::any_of(tips.begin(), tips.end(),
                    [](const auto& tip) { return std::holds_alternative<receipt::QueryPaths>(tip); })) {
      superseded.insert(call_id);
    }
  }
  return superseded;
}

}  // namespace house_tools::inspect
