/*
 * Turns the recon's raw requests into bounded lists, a scaffold choice and the world-state flags.
 * Requests are trimmed, stripped of blanks and repeats, and only then cut to their caps. The
 * reconciliation builds on the cleaned lists, so a request that cleaning removes cannot influence
 * the flags. The decision itself is left unchanged, which lets it be reconciled again when the
 * workspace has changed.
 */
#include "tavrin/prep/recon_decision.hpp"

#include <unordered_set>
#include <utility>

#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "tavrin/prep/prep_receipt.hpp"

namespace tavrin::prep {

namespace {

// Keeps `entry` unless its ASCII-lower-cased form was kept before.
bool keep_first_spelling(std::unordered_set<std::string>& seen, std::string_view entry) {
  // A call also records the entry, so callers run their other filters first and call this once per
  // entry.
  return seen.insert(platform::text::ascii_lower(entry)).second;
}

// Keeps the front of the list; one within the cap comes back as it was.
std::vector<std::string> first_n(std::vector<std::string> list, std::size_t cap) {
  if (list.size() > cap) list.resize(cap);
  return list;
}

// Takes off "./" pairs first, then slashes: "././/src/a" becomes "src/a". The result points into
// the caller's text and must not outlive it.
std::string_view strip_leading_dots_and_slashes(std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  while (path.starts_with('/')) path.remove_prefix(1);
  return path;
}

// Numbers start at 1 under each heading. The empty line put before a later section becomes a blank
// line when the caller joins the lines.
void append_numbered(std::vector<std::string>& lines, std::string_view heading,
                     const std::vector<std::string>& entries) {
  if (entries.empty()) return;
  if (!lines.empty()) lines.emplace_back();
  lines.emplace_back(heading);
  for (std::size_t i = 0; i < entries.size(); ++i) lines.push_back(std::to_string(i + 1) + ". " + entries[i]);
}

}  // namespace

// The first spelling wins and order is kept: " Foo ", "foo" and "" give just "Foo".
std::vector<std::string> clean_queries(const std::vector<std::string>& queries) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const std::string& query : queries) {
    const std::string_view trimmed = platform::text::trim(query);
    if (trimmed.empty() || !keep_first_spelling(seen, trimmed)) continue;
    kept.emplace_back(trimmed);
  }
  return kept;
}

// The cap comes after the cleaning, so blanks and repeats take up no places.
std::vector<std::string> ReconDecision::web_queries() const {
  return first_n(clean_queries(requested_web_queries), MAX_WEB_QUERIES);
}

// Trimming comes before stripping, so " ./src/A.ts" and "/src/a.ts" both reduce to the same path,
// and only "src/A.ts" is kept.
std::vector<std::string> ReconDecision::paths_to_read() const {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const std::string& path : requested_paths) {
    const std::string_view stripped = strip_leading_dots_and_slashes(platform::text::trim(path));
    // Only paths inside the workspace are read: nothing that climbs out of
    // it or names another drive.
    if (stripped.empty() || stripped.find("..") != std::string_view::npos) continue;
    // The path is already stripped here, so "/C:/x" is caught as well as "C:/x". The size test
    // guards the index.
    if (stripped.size() >= 2 && stripped[1] == ':') continue;
    if (!keep_first_spelling(seen, stripped)) continue;
    kept.emplace_back(stripped);
    if (kept.size() == MAX_PATHS_TO_READ) break;
  }
  return kept;
}

// " Next " with a blank root gives "next" at "."; an unknown or blank framework gives none, and
// then no scaffold is installed.
std::optional<FrameworkChoice> ReconDecision::framework_choice() const {
  const std::string kind = platform::text::ascii_lower(platform::text::trim(framework));
  if (kind != "next" && kind != "vite-jsx" && kind != "vite-tsx") return std::nullopt;
  std::string root(platform::text::trim(framework_root_path));
  if (root.empty()) root = ".";
  return FrameworkChoice{kind, std::move(root)};
}

// Normalises its arguments itself, so it also takes text that did not pass through
// framework_choice. "next" with a blank root gives "create-next-app noninteractive at .".
platform::Result<std::string> framework_bake_label(std::string_view kind, std::string_view root_path) {
  std::string root(platform::text::trim(root_path));
  if (root.empty()) root = ".";
  const std::string normalized = platform::text::ascii_lower(platform::text::trim(kind));
  if (normalized == "next") return "create-next-app noninteractive at " + root;
  if (normalized == "vite-jsx" || normalized == "vite-tsx") {
    return "bake " + std::string(kind) + " scaffold at " + root;
  }
  return platform::fail(std::string(UNKNOWN_SCAFFOLD_PREFIX) + normalized);
}

// The paths are not listed, they only bring in the opening sentence. Three empty lists give an
// empty string.
std::string format_prep_instruction(const std::vector<std::string>& paths,
                                    const std::vector<std::string>& search_strings,
                                    const std::vector<std::string>& web_queries) {
  std::vector<std::string> lines;
  if (!paths.empty()) {
    lines.emplace_back("File bodies in your visible context are already sealed in CURRENT VERSIONS at the top of context.");
  }
  append_numbered(lines, "Search strings architecture already ran (path hits sealed into CURRENT VERSIONS):",
                  search_strings);
  append_numbered(lines, "Web queries (public docs / APIs):", web_queries);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

Reconciliation reconcile_recon_with_workspace(const ReconDecision& decision, bool workspace_had_source_files) {
  Reconciliation out;
  // An empty workspace overrides the decision: both other flags stay false and the lists stay
  // empty, whatever was requested.
  if (!workspace_had_source_files) {
    out.building_new_in_empty_repo = true;
    return out;
  }
  out.paths_to_read = decision.paths_to_read();
  out.search_strings = first_n(clean_queries(decision.search_strings), MAX_SEARCH_STRINGS);
  // An explicit claim of new work is kept, and modifying_existing may be true beside it.
  if (decision.building_new_in_existing_repo) {
    out.building_new_in_existing_repo = true;
    out.modifying_existing = decision.modifying_existing;
  } else if (decision.modifying_existing || !out.paths_to_read.empty() || !out.search_strings.empty()) {
    // Without that claim, one path or search string that survived cleaning is enough to count as
    // modifying.
    out.modifying_existing = true;
  } else {
    // Nothing claimed and nothing left to read or search counts as new work, so a workspace with
    // source files ends with at least one flag set.
    out.building_new_in_existing_repo = true;
  }
  return out;
}

PrepReceipt PrepReceipt::from_recon(const ReconDecision& decision, std::string current_world_state,
                                    bool workspace_had_source_files) {
  Reconciliation settled = reconcile_recon_with_workspace(decision, workspace_had_source_files);
  PrepReceipt receipt;
  receipt.current_world_state = std::move(current_world_state);
  receipt.building_new_in_empty_repo = settled.building_new_in_empty_repo;
  receipt.building_new_in_existing_repo = settled.building_new_in_existing_repo;
  receipt.modifying_existing = settled.modifying_existing;
  receipt.workspace_had_source_files = workspace_had_source_files;
  receipt.paths_to_read = std::move(settled.paths_to_read);
  receipt.search_repo_for_strings = std::move(settled.search_strings);
  // Taken from the decision directly, since the reconciliation does not carry web queries; they
  // are therefore kept for an empty workspace too.
  receipt.web_queries = decision.web_queries();
  return receipt;
}

}  // namespace tavrin::prep
