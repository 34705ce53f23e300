/*
 * Keeps the deposit by rewriting its entries and deriving the rest from them. Merging, aging and
 * narrowing build a new list of entries and hand it to rebuild_deposit_from_entries, which
 * refreshes the derived keys in one step. Paths are compared in their clean form, and within one
 * entry file_seat_id decides whether a new block replaces a stored one or joins it. The functions
 * that take an execute object read a wake's results: one lists the edited paths, the other
 * collects blocks and feeds them to the merge.
 */
#include "tavrin/current_versions/deposit.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>

#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace tavrin::current_versions {

using platform::Json;

namespace {

const Json& deposit_entries_or_empty(const Json& deposit) {
  // The static array lets callers loop over the returned reference even when the deposit has no
  // usable entries.
  static const Json EMPTY = Json::array();
  const Json* entries = platform::find_member(deposit, "entries");
  return entries != nullptr && entries->is_array() ? *entries : EMPTY;
}

bool deposit_has_entries_array(const Json& deposit) {
  const Json* entries = platform::find_member(deposit, "entries");
  return entries != nullptr && entries->is_array();
}

std::string entry_clean_path(const Json& entry) {
  const auto path = platform::get_string(entry, "path");
  return path ? clean_line(*path) : std::string();
}

// Builds the entry afresh, so its life goes back to RETAIN_WAKES and any other key an older entry
// held is dropped. The entry takes the fingerprint of the first block that has one.
Json make_entry(const std::string& path, Json blocks) {
  Json entry{{"path", path}, {"blocks", std::move(blocks)}, {"retainWakes", RETAIN_WAKES}};
  for (const auto& block : entry["blocks"]) {
    if (auto fingerprint = block_fingerprint(block)) {
      entry["contentFingerprint"] = *fingerprint;
      break;
    }
  }
  return entry;
}

}  // namespace

std::string file_seat_id(const Json& block) {
  const std::string path = block_clean_path(block);
  if (path.empty()) return {};
  // A whole file ignores its start and takes the bare path. A range of "/a.md" starting at 40 gets
  // "/a.md#40"; its end plays no part, so a later range with the same start takes the same seat. A
  // start that is missing, zero or negative falls back to the bare path.
  if (block_is_complete(block)) return path;
  const auto start = line_number_of(first_present(block, {"start", "start_line"}));
  if (start && *start > 0) return path + "#" + std::to_string(*start);
  return path;
}

std::optional<Json> serialize_deposit_block(const Json& block) {
  const std::string id = file_seat_id(block);
  const std::string path = block_clean_path(block);
  if (id.empty() || path.empty()) return std::nullopt;
  // The record is written under one spelling per field, whichever alias the source used. The
  // numbers and the fingerprint below are left out when absent, not stored as null.
  Json out{{"id", id}, {"path", path}, {"content", block_content(block)}, {"completeFile", block_is_complete(block)}};
  if (auto start = line_number(block, "start")) out["start"] = *start;
  if (auto end = line_number(block, "end")) out["end"] = *end;
  if (auto total = block_total_lines(block)) out["totalLines"] = *total;
  if (auto fingerprint = block_fingerprint(block)) out["contentFingerprint"] = *fingerprint;
  return out;
}

Json empty_deposit() { return Json{{"blocks", Json::array()}, {"entries", Json::array()}, {"paths", Json::array()}}; }

std::vector<std::string> deposit_paths(const Json& deposit) {
  std::vector<std::string> paths;
  if (const Json* listed = platform::find_member(deposit, "paths"); listed != nullptr && listed->is_array()) {
    for (const auto& path : *listed) {
      if (!path.is_string()) continue;
      std::string clean = clean_line(path.get_ref<const std::string&>());
      if (!clean.empty()) paths.push_back(std::move(clean));
    }
    // One usable listed path is enough for the list to win; the entries are read only when it
    // gives nothing. Duplicates are kept in both cases.
    if (!paths.empty()) return paths;
  }
  for (const auto& entry : deposit_entries_or_empty(deposit)) {
    std::string clean = entry_clean_path(entry);
    if (!clean.empty()) paths.push_back(std::move(clean));
  }
  return paths;
}

// The first fingerprint found for a path wins, in entry order and then block order. The top-level
// blocks are consulted only when the entries gave no fingerprint at all, so the two sources are
// never mixed.
Json deposit_path_fingerprints(const Json& deposit) {
  Json out = Json::object();
  for (const auto& entry : deposit_entries_or_empty(deposit)) {
    const std::string path = entry_clean_path(entry);
    const Json* blocks = platform::find_member(entry, "blocks");
    if (path.empty() || blocks == nullptr || !blocks->is_array()) continue;
    for (const auto& block : *blocks) {
      if (out.contains(path)) break;
      if (auto fingerprint = block_fingerprint(block)) out[path] = *fingerprint;
    }
  }
  if (!out.empty()) return out;
  if (const Json* blocks = platform::find_member(deposit, "blocks"); blocks != nullptr && blocks->is_array()) {
    for (const auto& block : *blocks) {
      const std::string path = block_clean_path(block);
      if (path.empty() || out.contains(path)) continue;
      if (auto fingerprint = block_fingerprint(block)) out[path] = *fingerprint;
    }
  }
  return out;
}

bool path_requires_complete_current_versions(std::string_view path) {
  const std::string clean = clean_line(path);
  const std::size_t slash = clean.rfind('/');
  // Only the last path component is judged, without regard to case: "/src/Main.CPP" gives the
  // extension "cpp" and "/Makefile" gives none.
  const std::string lower = platform::text::ascii_lower(slash == std::string::npos ? clean : clean.substr(slash + 1));
  const std::size_t dot = lower.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : lower.substr(dot + 1);
  static const std::set<std::string, std::less<>> WHOLE_DOCS = {"md", "mdx", "json", "jsonc"};
  static const std::set<std::string, std::less<>> NAMES = {
      ".env",     "go.mod",   "go.sum",     "readme",     "gemfile",      "makefile",
      "rakefile", "procfile", "dockerfile", ".gitignore", ".env.example", "requirements.txt"};
  static const std::set<std::string, std::less<>> CODE = {
      "c",    "h",    "js",   "ts",   "py",    "rb",    "go",     "rs",     "sh",     "cc",   "kt",   "cs",
      "fs",   "jsx",  "tsx",  "mjs",  "cjs",   "css",   "vue",    "htm",    "yml",    "xml",  "sql",  "php",
      "lua",  "zsh",  "cpp",  "hpp",  "cxx",   "kts",   "fsx",    "scss",   "sass",   "less", "html", "yaml",
      "toml", "bash", "java", "dart", "astro", "swift", "svelte", "prisma", "graphql"};
  // The order of the tests settles the overlaps. "readme.md" leaves here as a document that may be
  // partial, while "requirements.txt" and ".env" are caught by full name, since their extensions
  // "txt" and "env" are in neither table.
  if (WHOLE_DOCS.contains(ext)) return false;
  if (NAMES.contains(lower)) return true;
  return !ext.empty() && CODE.contains(ext);
}

// Works on a copy of the entries and writes the deposit back once at the end. An empty list of
// blocks changes nothing, not even a deposit of the wrong type.
void merge_blocks_into_deposit(Json& deposit, const std::vector<Json>& blocks) {
  if (blocks.empty()) return;
  if (!deposit.is_object()) deposit = empty_deposit();
  std::vector<Json> entries;
  for (const auto& entry : deposit_entries_or_empty(deposit)) entries.push_back(entry);
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string path = entry_clean_path(entries[i]);
    // emplace keeps the first position, so when two entries share a path, new blocks go to the
    // earlier one.
    if (!path.empty()) index.emplace(path, i);
  }
  for (const auto& block : blocks) {
    const std::string path = block_clean_path(block);
    const std::string id = file_seat_id(block);
    if (path.empty() || id.empty()) continue;
    const bool complete = block_is_complete(block);
    // Ranges of such files are dropped before they can create an entry or renew the life of one.
    if (!complete && path_requires_complete_current_versions(path)) continue;
    auto found = index.find(path);
    if (found == index.end()) {
      // The size is read before the push, so it is the position the new entry is about to take. A
      // later block in the same call with this path then finds it.
      index.emplace(path, entries.size());
      entries.push_back(make_entry(path, Json::array({block})));
      continue;
    }
    Json& entry = entries[found->second];
    Json list = Json::array();
    if (const Json* old = platform::find_member(entry, "blocks"); old != nullptr && old->is_array()) list = *old;
    const bool has_complete = std::any_of(list.begin(), list.end(), [](const Json& b) { return block_is_complete(b); });
    // A range never displaces or joins a whole file already held. Skipping here also leaves the
    // entry's remaining life as it was.
    if (!complete && has_complete) continue;
    // With ranges at 1 and 40 stored, a new range at 40 replaces the second in place and one at 80
    // is appended. A whole file has the seat of the bare path, matches neither, and takes the
    // place of the entire list.
    auto same = std::find_if(list.begin(), list.end(), [&](const Json& b) { return file_seat_id(b) == id; });
    if (same != list.end()) {
      *same = block;
    } else if (complete) {
      list = Json::array({block});
    } else {
      list.push_back(block);
    }
    entry = make_entry(path, std::move(list));
  }
  rebuild_deposit_from_entries(deposit, std::move(entries));
}

// The one place that writes the three linked keys, so "paths" and "blocks" follow the order of the
// entries. Callers must pass the complete list, since entries left out are gone afterwards.
void rebuild_deposit_from_entries(Json& deposit, std::vector<Json> entries) {
  if (!deposit.is_object()) return;
  Json paths = Json::array();
  Json blocks = Json::array();
  for (const auto& entry : entries) {
    if (const Json* path = platform::find_member(entry, "path")) paths.push_back(*path);
    if (const Json* list = platform::find_member(entry, "blocks"); list != nullptr && list->is_array()) {
      for (const auto& block : *list) blocks.push_back(block);
    }
  }
  // The entries are moved only after the loop above has copied their paths and blocks.
  deposit["entries"] = Json(std::move(entries));
  deposit["paths"] = std::move(paths);
  deposit["blocks"] = std::move(blocks);
  // Text rendered from the former entries would no longer match the deposit, so it is removed.
  deposit.erase("renderedContent");
}

// Takes one wake off each counted entry. A fresh entry has 6, goes to 5 on the first pass and is
// dropped on the sixth, when the count reaches 0.
void age_host_deposit(Json& deposit) {
  if (!deposit_has_entries_array(deposit)) return;
  std::vector<Json> kept;
  for (Json entry : deposit["entries"]) {
    if (entry.is_object()) {
      if (auto retain = platform::get_i64(entry, "retainWakes")) {
        // The lowest 64-bit value is not decremented, as that would overflow; it is still below
        // zero, so the entry is dropped.
        const std::int64_t next = *retain == std::numeric_limits<std::int64_t>::min() ? *retain : *retain - 1;
        if (next <= 0) continue;
        entry["retainWakes"] = next;
      } else {
        // An entry without a count starts as if it were fresh and had just been aged once. Entries
        // that are not objects pass through unchanged.
        entry["retainWakes"] = AGED_DEFAULT_RETAIN_WAKES;
      }
    }
    kept.push_back(std::move(entry));
  }
  rebuild_deposit_from_entries(deposit, std::move(kept));
}

void narrow_deposit_to_paths(Json& deposit, const std::vector<std::string>& paths) {
  std::set<std::string, std::less<>> keep;
  for (const auto& path : paths) {
    std::string clean = clean_line(path);
    if (!clean.empty()) keep.insert(std::move(clean));
  }
  // No usable path means keep nothing, so the whole deposit is emptied.
  if (keep.empty() || !deposit_has_entries_array(deposit)) {
    deposit = empty_deposit();
    return;
  }
  std::vector<Json> kept;
  // Walking the entries rather than the paths keeps the deposit's own order, whatever order the
  // caller gave.
  for (const auto& entry : deposit["entries"]) {
    const std::string path = entry_clean_path(entry);
    if (!path.empty() && keep.contains(path)) kept.push_back(entry);
  }
  rebuild_deposit_from_entries(deposit, std::move(kept));
}

// Keeps the same paths as narrow_deposit_to_paths, but the result follows the caller's order, with
// a repeated path counted at its first mention.
void narrow_deposit_to_paths_in_order(Json& deposit, const std::vector<std::string>& paths) {
  std::vector<std::string> ordered;
  for (const auto& path : paths) {
    std::string clean = clean_line(path);
    if (!clean.empty() && std::find(ordered.begin(), ordered.end(), clean) == ordered.end()) {
      ordered.push_back(std::move(clean));
    }
  }
  if (ordered.empty() || !deposit_has_entries_array(deposit)) {
    deposit = empty_deposit();
    return;
  }
  std::unordered_map<std::string, std::size_t> index;
  // This reference points into the deposit, so the chosen entries are copied into kept before the
  // rebuild overwrites the array.
  const Json& entries = deposit["entries"];
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string path = entry_clean_path(entries[i]);
    if (!path.empty()) index.emplace(path, i);
  }
  std::vector<Json> kept;
  for (const auto& path : ordered) {
    if (auto found = index.find(path); found != index.end()) kept.push_back(entries[found->second]);
  }
  rebuild_deposit_from_entries(deposit, std::move(kept));
}

void prune_deposit_to_edited_paths(Json& deposit, const std::vector<std::string>& edited) {
  std::vector<std::string> cleaned;
  for (const auto& path : edited) {
    std::string clean = clean_line(path);
    if (!clean.empty()) cleaned.push_back(std::move(clean));
  }
  // With no usable edited path the deposit stays untouched. Without this return the narrowing
  // below would empty it.
  if (cleaned.empty()) return;
  narrow_deposit_to_paths(deposit, cleaned);
}

std::vector<std::string> edited_paths_from_execute(const Json& execute) {
  std::vector<std::string> paths;
  const Json* results = platform::find_member(execute, "results");
  if (results == nullptr || !results->is_array()) return paths;
  for (const auto& result : *results) {
    const auto kind = platform::get_string(result, "wireKind");
    if (!kind || platform::text::trim(*kind) != "mutation") continue;
    const Json* changes = first_present(result, {"completedChanges", "completed_changes"});
    if (changes == nullptr || !changes->is_array()) continue;
    for (const auto& change : *changes) {
      // Both keys are read, not the first present, so a change that names two different paths
      // contributes both.
      for (std::string_view key : {"path", "file_path"}) {
        const auto raw = platform::get_string(change, key);
        if (!raw) continue;
        std::string clean = clean_line(*raw);
        // The linear search removes duplicates while keeping the order of first mention, which a
        // set would lose.
        if (!clean.empty() && std::find(paths.begin(), paths.end(), clean) == paths.end()) {
          paths.push_back(std::move(clean));
        }
      }
    }
  }
  return paths;
}

void absorb_execute_deposit_blocks(Json& deposit, const Json& execute) {
  std::vector<Json> collected;
  const Json* results = platform::find_member(execute, "results");
  if (results == nullptr || !results->is_array()) return;
  for (const auto& result : *results) {
    const auto kind = platform::get_string(result, "wireKind");
    if (!kind) continue;
    const std::string_view trimmed = platform::text::trim(*kind);
    if (trimmed != "terminal" && trimmed != "inspect") continue;
    const Json* blocks = platform::find_member(result, "deferredDepositBlocks");
    if (blocks == nullptr || !blocks->is_array()) continue;
    for (const auto& block : *blocks) collected.push_back(block);
  }
  // Collecting first means the deposit is rebuilt once for all results. When nothing was collected
  // it is left alone.
  if (!collected.empty()) merge_blocks_into_deposit(deposit, collected);
}

}  // namespace tavrin::current_versions
