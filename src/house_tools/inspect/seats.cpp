/*
 * Turns file bodies read for a chat into the seats and blocks that travel on an execute payload's
 * results. A block is first shaped in place, which settles its fingerprint and its shown text; a
 * seat is condensed into a small record; both are then handed out to the results whose
 * inspectPaths name the same path. The path key ties these steps together, so seats and blocks
 * must agree on its form. The fingerprints can later be read back from a finished result,
 * including from the blocks attached here. No state is kept between calls.
 */
#include "house_tools/inspect/seats.hpp"

#include <algorithm>

#include "code_index/store/file_rules.hpp"
#include "house_tools/inspect/blocks.hpp"
#include "house_tools/inspect/emit.hpp"
#include "house_tools/inspect/file_hang.hpp"
#include "house_tools/mutations/checks.hpp"
#include "house_tools/receipts/readers.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/shell_quote.hpp"
#include "platform/text/trim.hpp"
#include "workspace_files/paths/normalizers.hpp"

namespace house_tools::inspect {

namespace {

using platform::Json;
using workspace_files::paths::tip_path_key;

// A fingerprint counts when its trimmed text is non-empty and has a colon; "abc" or a blank string
// makes shape_seated_block compute a new one.
bool usable_fingerprint(const Json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string_view text = platform::text::trim(value->get_ref<const std::string&>());
  return !text.empty() && text.find(':') != std::string_view::npos;
}

std::string footnote(std::string_view path, std::uint64_t total) {
  const std::string next = std::to_string(SEATED_LINE_LIMIT + 1);
  const std::string quoted = platform::text::shell_quote(path);
  return std::string(path) + " is " + std::to_string(total) + " lines; lines 1-" + std::to_string(SEATED_LINE_LIMIT) +
         " shown above. To read lines " + next + "-" + std::to_string(total) + ", run: sed -n '" + next + ",$p' " +
         quoted + " — sed bypasses inspect; cat would re-dump the whole file.";
}

// Sort weight of a style block: the byte length of its content if it has that member, otherwise a
// positive line count, otherwise 0.
std::uint64_t style_size(const Json& block) {
  if (auto content = platform::get_string(block, "content")) return content->size();
  const Json* lines = platform::find_member(block, "totalLines");
  if (lines == nullptr) lines = platform::find_member(block, "total_lines");
  if (lines != nullptr && lines->is_number_integer() && lines->get<std::int64_t>() > 0) {
    return static_cast<std::uint64_t>(lines->get<std::int64_t>());
  }
  return 0;
}

bool is_style_block(const Json& block) { return mutations::lower_extension(block_source_path(block)) == "css"; }

Json optional_number(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

// An "inspect" result qualifies by its kind alone, while terminal and mutation results also need a
// non-empty inspectPaths. Any other kind, or none, carries no seats.
bool result_carries_inspect_path_seats(const Json& result) {
  auto kind = platform::get_string(result, "wireKind");
  if (!kind) return false;
  if (*kind == "inspect") return true;
  if (*kind != "terminal" && *kind != "mutation") return false;
  return !receipts::string_list(result, "inspectPaths").empty();
}

void shape_seated_block(Json& block) {
  if (!block.is_object()) return;
  auto content = platform::get_string(block, "content");
  if (!content || content->empty()) return;
  const Json* print = platform::find_member(block, "contentFingerprint");
  if (print == nullptr) print = platform::find_member(block, "content_fingerprint");
  // The fingerprint is taken before the content is folded or cut, so it identifies the full text
  // and not what the model is shown. A usable one already on the block is kept, under either
  // spelling.
  if (!usable_fingerprint(print))
    block["contentFingerprint"] = code_index::store::content_fingerprint_for_bytes(*content);
  std::uint64_t total = hang_lines(*content).size();
  // An integer totalLines overrides the count taken from the content. A negative value is clamped
  // to 0, since the cast to unsigned would otherwise turn -1 into a huge total and trigger the
  // cut.
  if (const Json* lines = platform::find_member(block, "totalLines"); lines != nullptr && lines->is_number_integer()) {
    total = static_cast<std::uint64_t>(std::max<std::int64_t>(0, lines->get<std::int64_t>()));
  }
  std::string shown = project_inspect_emit(*content).text;
  if (total > SEATED_LINE_LIMIT) {
    const auto lines = hang_lines(shown);
    std::string cut;
    // Folding may leave fewer lines than the total, hence the min, which keeps the index inside
    // the list.
    for (std::size_t i = 0; i < std::min(lines.size(), SEATED_LINE_LIMIT); ++i) {
      if (i > 0) cut += '\n';
      cut += lines[i];
    }
    shown = cut + "\n\n" + footnote(platform::get_string(block, "path").value_or(""), total);
  }
  if (shown != *content) block["content"] = std::move(shown);
}

// Sorting is stable, so styles of equal weight keep their incoming order, and the other blocks
// follow unsorted. For example a.ts, b.css with 10 bytes and c.css with 90 bytes come out as
// c.css, b.css, a.ts.
std::vector<Json> order_inspect_file_seats(std::vector<Json> blocks) {
  std::vector<Json> styles;
  std::vector<Json> plain;
  for (auto& block : blocks) (is_style_block(block) ? styles : plain).push_back(std::move(block));
  std::stable_sort(styles.begin(), styles.end(),
                   [](const Json& a, const Json& b) { return style_size(a) > style_size(b); });
  styles.insert(styles.end(), std::make_move_iterator(plain.begin()), std::make_move_iterator(plain.end()));
  return styles;
}

// Missing numbers are written as null, so those keys are present in the record whatever the seat
// holds; reason and contentFingerprint are left out when there is nothing to say.
Json seat_record(const InspectPathSeat& seat) {
  Json record{{"path", tip_path_key(seat.path)},
              {"status", seat.status},
              {"hasBlocks", !seat.blocks.empty()},
              {"appendedStart", optional_number(seat.appended_start)},
              {"appendedEnd", optional_number(seat.appended_end)},
              {"totalLines", optional_number(seat.total_lines)},
              {"coveredEnd", optional_number(seat.covered_end)}};
  if (!seat.reason.empty()) record["reason"] = seat.reason;
  if (!seat.blocks.empty()) {
    const Json* print = platform::find_member(seat.blocks.front(), "contentFingerprint");
    if (print == nullptr) print = platform::find_member(seat.blocks.front(), "content_fingerprint");
    if (print != nullptr && print->is_string()) {
      record["contentFingerprint"] = std::string(platform::text::trim(print->get_ref<const std::string&>()));
    }
  }
  return record;
}

// Seats and blocks are copied into the results, so two results naming one path both receive it. A
// payload without a results array is left untouched.
void attach_inspect_seats_to_results(Json& execute, const std::vector<Json>& seats, const std::vector<Json>& blocks) {
  if (!execute.is_object() || !execute.contains("results") || !execute["results"].is_array()) return;
  for (auto& result : execute["results"]) {
    if (!result_carries_inspect_path_seats(result)) continue;
    std::vector<std::string> keys;
    for (const auto& path : receipts::array_field(result, "inspectPaths")) {
      if (!path.is_string()) continue;
      std::string key = tip_path_key(path.get_ref<const std::string&>());
      if (!key.empty()) keys.push_back(std::move(key));
    }
    if (keys.empty()) continue;
    auto wanted = [&](const std::string& key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
    Json own_seats = Json::array();
    // Walking the seats rather than the keys keeps the order of the seats and means a path listed
    // twice in inspectPaths yields no second copy.
    for (const auto& seat : seats) {
      auto path = platform::get_string(seat, "path");
      if (path && wanted(tip_path_key(*path))) own_seats.push_back(seat);
    }
    std::vector<Json> own_blocks;
    for (const auto& block : blocks) {
      // The source path is compared as it comes, without tip_path_key, so it must already be in
      // key form to match.
      if (wanted(block_source_path(block))) own_blocks.push_back(block);
    }
    // The seat list is written even when it is empty, whereas deferredDepositBlocks is set only
    // when a block matched.
    result["inspectSeats"] = std::move(own_seats);
    if (!own_blocks.empty()) result["deferredDepositBlocks"] = order_inspect_file_seats(std::move(own_blocks));
  }
}

std::optional<Json> result_seated_fingerprints(const Json& result) {
  Json prints = Json::object();
  // The order of the members decides duplicates: a later one overwrites, so for one path a print
  // in resultFileBlocks replaces that in depositBlocks. A blank print is skipped and leaves the
  // earlier one standing.
  for (std::string_view member : {"deferredDepositBlocks", "depositBlocks", "resultFileBlocks"}) {
    for (const auto& block : receipts::array_field(result, member)) {
      const std::string key = block_source_path(block);
      const Json* print = platform::find_member(block, "contentFingerprint");
      if (print == nullptr) print = platform::find_member(block, "content_fingerprint");
      if (key.empty() || print == nullptr || !print->is_string()) continue;
      const std::string_view text = platform::text::trim(print->get_ref<const std::string&>());
      if (!text.empty()) prints[key] = std::string(text);
    }
  }
  if (prints.empty()) return std::nullopt;
  return prints;
}

}  // namespace house_tools::inspect
