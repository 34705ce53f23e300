/*
 * Settles whether one path's whole body is available and words the outcome as a single line.
 * seat_inspect_path asks the coverage map first, then gathers the path's pages and copies a
 * complete one or joins them; the read's own status and reason decide only when no block came out
 * of that. The seat it fills is the sole input of the receipt, where a start and an end mean that
 * this call added lines.
 */
#include "tavrin/current_versions/seating.hpp"

#include <algorithm>

#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "tavrin/current_versions/block_fields.hpp"
#include "tavrin/current_versions/deposit.hpp"

namespace tavrin::current_versions {

using platform::Json;

namespace {

// Besides a non-empty file_seat_id and the same path, one sign of being file text is enough:
// complete, marked as a chunk by lane or kind, or numbered at both ends. A block with a start but
// no end fails the last test.
bool is_inspect_page(const Json& block, std::string_view clean_path) {
  if (file_seat_id(block).empty() || block_clean_path(block) != clean_path) return false;
  if (block_is_complete(block)) return true;
  if (platform::get_string(block, "lane") == "full_file_chunks") return true;
  if (platform::get_string(block, "kind") == "full_file_chunk") return true;
  return line_number(block, "start").has_value() && line_number(block, "end").has_value();
}

// The exact key is tried first. The scan then cleans each key before comparing, so an entry stored
// under an uncleaned path is still found. The result points into `coverage` and is valid only as
// long as that object is.
const Json* coverage_record_for(const Json& coverage, const std::string& clean_path) {
  if (const Json* direct = platform::find_member(coverage, clean_path); direct != nullptr && direct->is_object()) {
    return direct;
  }
  for (const auto& [key, value] : coverage.items()) {
    if (value.is_object() && clean_line(key) == clean_path) return &value;
  }
  return nullptr;
}

// A null entry and a missing text both give an empty string, so the caller can compare without
// null checks; " Directory " comes back as "directory".
std::string lowered_entry_text(const Json* entry, std::string_view key) {
  if (entry == nullptr) return {};
  const auto text = platform::get_string(*entry, key);
  return text ? platform::text::ascii_lower(platform::text::trim(*text)) : std::string();
}

// The pages of `clean_path` among `blocks`, pages without a start first,
// then by start line.
std::vector<const Json*> ordered_inspect_chunks(std::string_view clean_path, const std::vector<Json>& blocks) {
  // These pointers refer to elements of `blocks`, which must outlive the list.
  std::vector<const Json*> pages;
  for (const auto& block : blocks) {
    if (is_inspect_page(block, clean_path)) pages.push_back(&block);
  }
  // The stable sort keeps pages that compare equal in the order the read delivered them.
  std::stable_sort(pages.begin(), pages.end(), unnumbered_starts_first);
  return pages;
}

// One complete block from the pages' texts; none when they are all empty.
std::optional<Json> seat_complete_from_chunks(std::string_view clean_path, const std::vector<const Json*>& pages) {
  std::string joined;
  bool any = false;
  for (const Json* page : pages) {
    const std::string text = block_content(*page);
    // Empty pages are skipped before the separator is added, so "a", "" and "b" join to "a\nb"
    // with no blank line between them.
    if (text.empty()) continue;
    if (any) joined += "\n";
    joined += text;
    any = true;
  }
  if (!any) return std::nullopt;
  std::int64_t total = count_text_lines(joined);
  // A positive total on the last page wins over the counted lines; an absent or zero total leaves
  // the count. back() and front() are valid here because at least one page gave text.
  if (auto last = block_total_lines(*pages.back()); last && *last > 0) total = *last;
  const std::string path(clean_path);
  Json raw{{"id", path},   {"path", path},        {"content", joined},   {"start", 1},
           {"end", total}, {"totalLines", total}, {"completeFile", true}};
  if (auto fingerprint = block_fingerprint(*pages.front())) raw["contentFingerprint"] = *fingerprint;
  return serialize_deposit_block(raw);
}

}  // namespace

InspectPathSeat seat_inspect_path(std::string_view path, const std::vector<Json>& blocks, const Json* coverage,
                                  const Json* file_entry) {
  const std::string clean = clean_line(path);
  InspectPathSeat seat;
  seat.path = clean;
  if (coverage != nullptr && coverage->is_object() && !clean.empty()) {
    const Json* record = coverage_record_for(*coverage, clean);
    // A complete record ends the work with no blocks and no range, which the receipt words as
    // "already complete". An empty clean path skips this lookup.
    if (record != nullptr && platform::get_bool(*record, "complete") == true) {
      seat.status = "complete";
      return seat;
    }
  }
  // Wider than the page test: a block of this path that is_inspect_page rejects still counts here,
  // so a lack of pages alone does not make the path "missing".
  const bool has_path_blocks =
      std::any_of(blocks.begin(), blocks.end(), [&](const Json& block) { return block_clean_path(block) == clean; });
  const std::vector<const Json*> pages = ordered_inspect_chunks(clean, blocks);
  std::optional<Json> whole;
  if (!pages.empty()) {
    auto complete_page =
        std::find_if(pages.begin(), pages.end(), [](const Json* page) { return block_is_complete(*page); });
    // One complete page makes the others unnecessary, so they are not joined. Its id and path are
    // rewritten to the clean path, on a copy because `blocks` is read-only.
    if (complete_page != pages.end()) {
      Json copy = **complete_page;
      copy["id"] = clean;
      copy["path"] = clean;
      copy["completeFile"] = true;
      whole = serialize_deposit_block(copy);
    } else {
      whole = seat_complete_from_chunks(clean, pages);
    }
  }
  if (whole) {
    // The total is read from the block before the block is moved into the seat below. A 40-line
    // file gives start 1, and end, total and covered end 40.
    auto total = platform::get_i64(*whole, "totalLines");
    if (!total) total = count_text_lines(block_content(*whole));
    seat.appended_start = 1;
    seat.appended_end = total;
    seat.total_lines = total;
    seat.covered_end = total;
    seat.status = "complete";
    seat.blocks.push_back(std::move(*whole));
    return seat;
  }
  const std::string status = lowered_entry_text(file_entry, "status");
  const std::string reason = lowered_entry_text(file_entry, "reason");
  // The reason is tested before the status, so an entry with status "miss" and reason "directory"
  // is reported as a directory.
  if (reason == "directory" || reason == "is_directory") {
    seat.status = "directory";
  } else if (reason == "zero_matches") {
    seat.status = "empty";
  } else if (reason == "no_such_file" || status == "miss" || !has_path_blocks) {
    seat.status = "missing";
  } else {
    seat.status = "complete";
  }
  return seat;
}

std::string format_inspect_path_receipt(const InspectPathSeat& seat) {
  const std::string shown = seat.path.empty() ? "(unknown path)" : seat.path;
  const bool ranged = seat.appended_start && seat.appended_end;
  auto appended = [&](std::string_view ending) {
    std::string line =
        shown + ": appended lines " + std::to_string(*seat.appended_start) + "-" + std::to_string(*seat.appended_end);
    if (seat.total_lines) line += " of " + std::to_string(*seat.total_lines);
    return line + std::string(ending);
  };
  if (seat.status == "complete") {
    return ranged ? appended(" — complete.") : shown + ": already complete in CURRENT VERSIONS.";
  }
  // A partial seat without a range matches none of the cases below and reaches the last line, as
  // "a.cpp: partial."
  if (seat.status == "partial" && ranged) return appended(" — PARTIAL. CALL inspect_file again for next page.");
  if (seat.status == "empty") return shown + ": file exists but has no sealable body.";
  if (seat.status == "missing") return shown + ": no such file.";
  if (seat.status == "directory") return shown + ": directory, not a file.";
  if (seat.status == TOO_LARGE_STATUS && !platform::text::trim(seat.reason).empty()) {
    return shown + ": " + std::string(platform::text::trim(seat.reason));
  }
  if (seat.status == "failed") {
    const std::string_view reason = platform::text::trim(seat.reason);
    if (reason.empty()) return shown + ": inspect failed.";
    // The full stop is added only when the reason does not already end in one.
    return shown + ": inspect failed. " + std::string(reason) + (reason.ends_with('.') ? "" : ".");
  }
  return shown + ": " + seat.status + ".";
}

}  // namespace tavrin::current_versions
