/*
 * Turns blocks into the fenced text the model reads and measures what a deposit holds.
 * render_file_block makes the text of one block, and the minting and size functions are built on
 * it, so a block it refuses appears in neither. Path coverage works from the line numbers alone
 * and renders nothing. absorb_window_cv_facts ties the parts together: it updates a stored deposit
 * through the merge and narrowing functions and then returns the newly minted text.
 */
#include "tavrin/current_versions/render.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "platform/text/ascii.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/name_escape.hpp"
#include "platform/text/trim.hpp"
#include "tavrin/current_versions/block_fields.hpp"
#include "tavrin/current_versions/deposit.hpp"

namespace tavrin::current_versions {

using platform::Json;

namespace {

std::string language_tag_of(const std::string& clean_path) {
  const std::size_t dot = clean_path.rfind('.');
  // "/src/App.TSX" gives "tsx". Without a dot the whole path is looked up, which matches no tag
  // because of its leading slash, so the fence stays untagged.
  const std::string piece =
      platform::text::ascii_lower(dot == std::string::npos ? clean_path : clean_path.substr(dot + 1));
  static const std::set<std::string, std::less<>> TAGS = {"js",  "ts",  "py",  "md",   "sh",   "jsx",
                                                          "tsx", "css", "yml", "json", "html", "yaml"};
  return TAGS.contains(piece) ? piece : std::string();
}

std::string range_text_of(const Json& block) {
  const auto start = line_number(block, "start");
  if (!start) return {};
  const auto end = line_number(block, "end");
  // A start without an end shows as a single number; an end without a start shows nothing.
  return end ? std::to_string(*start) + "-" + std::to_string(*end) : std::to_string(*start);
}

std::string description_of(const Json& block, const std::string& content) {
  const std::string range = range_text_of(block);
  // A whole file says so even without line numbers, and a blank one is called empty so that the
  // bare fence is not taken for lost text.
  if (block_is_complete(block)) {
    std::string line =
        range.empty() ? "lines: (FULL FILE REPRESENTED)" : "lines: " + range + " (FULL FILE REPRESENTED)";
    if (platform::text::is_blank(content)) line += " — file is empty";
    return line;
  }
  // A partial block without a start gets no description, and the caller then leaves the line out.
  if (range.empty()) return {};
  const auto total = block_total_lines(block);
  const auto end = line_number(block, "end");
  std::string line = "lines: " + range;
  if (total && *total > 0) line += " of " + std::to_string(*total);
  if (end && total && *end < *total) line += " — PARTIAL FILE FOR BREVITY. CALL inspect_file.";
  return line;
}

// Comparing the optional with true makes an absent flag count as false.
bool flag_is_true(const Json& block, std::string_view key) { return platform::get_bool(block, key) == true; }

std::string join_sections(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += texts[i];
  }
  return out;
}

const Json* blocks_array_of(const Json& value) {
  const Json* blocks = platform::find_member(value, "blocks");
  return blocks != nullptr && blocks->is_array() ? blocks : nullptr;
}

// The blocks of `value`'s "blocks" array in render order: by start line,
// blocks without one last, then by id.
std::vector<const Json*> blocks_sorted(const Json& value) {
  std::vector<const Json*> sorted;
  const Json* blocks = blocks_array_of(value);
  if (blocks == nullptr) return sorted;
  // The pointers lead into the value's own array, so the value must outlive the result and stay
  // unchanged meanwhile.
  for (const auto& block : *blocks) sorted.push_back(&block);
  auto id_of = [](const Json* block) {
    const auto id = platform::get_string(*block, "id");
    return id.value_or(std::string());
  };
  // This order differs from unnumbered_starts_first, which puts blocks without a start first.
  // Blocks equal in start and id keep their stored order.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const Json* a, const Json* b) {
    const auto sa = line_number(*a, "start");
    const auto sb = line_number(*b, "start");
    if (sa.has_value() != sb.has_value()) return sa.has_value();
    if (sa && *sa != *sb) return *sa < *sb;
    return id_of(a) < id_of(b);
  });
  return sorted;
}

// The name a block's file is shown by. A read names its blocks as the
// program prints names, where a "\" is part of a name (an escaped byte,
// `\xff`), never a separator: such a path is shown as it is, so that the
// model can name the file back.
std::string shown_block_path(const Json& block) {
  const auto raw = block_raw_path(block);
  // Only a path with a backslash takes the special way. For "//tmp/a\xff" the result is
  // "/tmp/a\xff", where clean_line would have turned the backslash into a slash and named another
  // file.
  if (!raw || raw->find('\\') == std::string::npos) return block_clean_path(block);
  const std::string_view trimmed = platform::text::trim(*raw);
  const std::size_t first = trimmed.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  return "/" + std::string(trimmed.substr(first));
}

}  // namespace

std::optional<std::string> render_file_block(const Json& block) {
  const std::string path = shown_block_path(block);
  if (path.empty()) return std::nullopt;
  // Blocks flagged as web research or terminal output are not shown as files, even when they carry
  // a path.
  if (flag_is_true(block, "webResearch") || flag_is_true(block, "terminalOutput")) return std::nullopt;
  const std::string content = block_content(block);
  const std::string description = description_of(block, content);
  // A whole file holding only white space is shown with an empty fence, in line with its
  // description. A blank range keeps its content as it is.
  const bool blank_whole_file = block_is_complete(block) && platform::text::is_blank(content);
  std::string out = "###### FILE\n";
  if (!description.empty()) out += description + "\n";
  // One line per name, whatever bytes the name holds.
  // A read names its blocks as names are printed already.
  out += "sourceFile: " + platform::text::printed_once(path) + "\n";
  out += "```" + language_tag_of(path) + "\n";
  out += blank_whole_file ? std::string() : content;
  out += "\n```\n###### END FILE";
  return out;
}

// Entries are rendered in deposit order, with the blocks of each one sorted.
std::optional<std::string> mint_current_versions_from_deposit(const Json& deposit) {
  std::vector<std::string> texts;
  if (const Json* entries = platform::find_member(deposit, "entries"); entries != nullptr && entries->is_array()) {
    for (const auto& entry : *entries) {
      for (const Json* block : blocks_sorted(entry)) {
        if (auto text = render_file_block(*block)) texts.push_back(std::move(*text));
      }
    }
  }
  // The top-level blocks are a fallback for when no entry gave any text; they are rendered in
  // stored order, without sorting.
  if (texts.empty()) {
    if (const Json* blocks = blocks_array_of(deposit)) {
      for (const auto& block : *blocks) {
        if (auto text = render_file_block(block)) texts.push_back(std::move(*text));
      }
    }
  }
  if (texts.empty()) return std::nullopt;
  return std::string(CURRENT_VERSIONS_TITLE) + "\n" + std::string(CURRENT_VERSIONS_LEAD) + "\n" + join_sections(texts);
}

// Keeps the caller's order and adds no title or lead, unlike the text minted from a deposit.
std::optional<std::string> mint_editable_blocks_from_blocks(const std::vector<Json>& blocks) {
  std::vector<std::string> texts;
  for (const auto& block : blocks) {
    if (auto text = render_file_block(block)) texts.push_back(std::move(*text));
  }
  if (texts.empty()) return std::nullopt;
  return join_sections(texts);
}

std::vector<DepositPathSize> deposit_path_char_sizes(const Json& deposit) {
  std::vector<DepositPathSize> sizes;
  const Json* entries = platform::find_member(deposit, "entries");
  if (entries == nullptr || !entries->is_array()) return sizes;
  for (const auto& entry : *entries) {
    const auto raw = platform::get_string(entry, "path");
    const std::string path = raw ? clean_line(*raw) : std::string();
    if (path.empty()) continue;
    // An entry without a life count is reported with the full RETAIN_WAKES.
    DepositPathSize size{path, 0, platform::get_i64(entry, "retainWakes").value_or(RETAIN_WAKES)};
    for (const Json* block : blocks_sorted(entry)) {
      // The size is that of the rendered text, so headings, description and fences count along
      // with the content. The blank lines between sections and the title do not, and an entry with
      // no renderable block is listed with 0.
      if (auto text = render_file_block(*block)) size.chars += platform::text::count_chars(*text);
    }
    sizes.push_back(std::move(size));
  }
  return sizes;
}

Json path_coverage_from_deposit(const Json& deposit) {
  std::map<std::string, std::vector<const Json*>> by_path;
  const Json* entries = platform::find_member(deposit, "entries");
  // An empty entries array also falls through to the top-level blocks, which are then grouped by
  // their own paths.
  if (entries != nullptr && entries->is_array() && !entries->empty()) {
    for (const auto& entry : *entries) {
      const auto raw = platform::get_string(entry, "path");
      const std::string path = raw ? clean_line(*raw) : std::string();
      if (path.empty()) continue;
      auto& list = by_path[path];
      if (const Json* blocks = blocks_array_of(entry)) {
        for (const auto& block : *blocks) list.push_back(&block);
      }
    }
  } else if (const Json* blocks = blocks_array_of(deposit)) {
    for (const auto& block : *blocks) {
      const std::string path = block_clean_path(block);
      if (!path.empty()) by_path[path].push_back(&block);
    }
  }
  Json coverage = Json::object();
  for (auto& [path, blocks] : by_path) {
    // The walk below relies on ascending starts.
    std::stable_sort(blocks.begin(), blocks.end(), unnumbered_starts_first);
    std::int64_t cursor = 1;
    std::int64_t covered_end = 0;
    bool contiguous = true;
    bool any_complete = false;
    std::optional<std::int64_t> total;
    for (const Json* block : blocks) {
      if (block_is_complete(*block)) any_complete = true;
      const auto start = line_number(*block, "start");
      const auto end = line_number(*block, "end");
      if (start && end) {
        // The cursor is the line the next range must start at. Ranges 1-10 and 11-20 move it from
        // 1 to 11 to 21 and stay contiguous; 1-10 and 15-20 do not, since 15 is not 11.
        if (*start != cursor) contiguous = false;
        covered_end = std::max(covered_end, *end);
        // A range that ends before the cursor, lying inside an earlier one, must not pull it back.
        if (*end >= cursor) cursor = *end + 1;
      }
      // Blocks may disagree on the file's length, so the largest positive total is taken.
      if (auto lines = block_total_lines(*block); lines && *lines > 0) total = std::max(total.value_or(0), *lines);
    }
    // A path with neither a numbered range nor a whole-file block has nothing to report and is
    // left out.
    if (covered_end == 0 && !any_complete) continue;
    // Completeness comes from a whole-file block or from unbroken ranges that end exactly at the
    // known total. With 1-10 and 11-20 a total of 20 gives true and 30 gives false; without a
    // total only a whole-file block counts.
    coverage[path] = Json{{"coveredEnd", covered_end},
                          {"covered_end_line", covered_end},
                          {"totalLines", total ? Json(*total) : Json(nullptr)},
                          {"contiguous", contiguous},
                          {"complete", any_complete || (contiguous && total && covered_end == *total)}};
  }
  return coverage;
}

// The result has three states: none means there was nothing to apply and the slot is unchanged, an
// empty string means the slot was handled but nothing can be shown, and other text is the new
// rendering.
std::optional<std::string> absorb_window_cv_facts(std::optional<Json>& slot, const std::vector<Json>& blocks,
                                                  const std::optional<std::vector<std::string>>& paths, bool cleared) {
  // Clearing wins over blocks and paths passed in the same call, which are ignored.
  if (cleared) {
    slot = empty_deposit();
    return std::string();
  }
  if (blocks.empty() && !paths) return std::nullopt;
  if (!slot) slot = empty_deposit();
  // Merging comes before narrowing so that a path just added can be kept and ordered. A path list
  // that is present but empty still narrows, which empties the deposit.
  if (!blocks.empty()) merge_blocks_into_deposit(*slot, blocks);
  if (paths) narrow_deposit_to_paths_in_order(*slot, *paths);
  return mint_current_versions_from_deposit(*slot).value_or(std::string());
}

}  // namespace tavrin::current_versions
