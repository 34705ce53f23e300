/*
 * Works on what mutation calls leave behind. One part condenses couriers into one receipt per
 * written path, and another joins failure, check and toolchain notes into a single text. A third
 * strips recorded call arguments down to the edits whose paths are to be kept, walking nested
 * actions, arguments and payloads. The last adds line counts and file blocks to the mutation
 * results of an execute value. Path matching for keeping and for confirmation goes through
 * normalised keys, while receipts are keyed by the trimmed text alone.
 */
#include "house_tools/mutations/receipts.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "house_tools/inspect/blocks.hpp"
#include "house_tools/mutations/checks.hpp"
#include "house_tools/mutations/toolchains.hpp"
#include "house_tools/receipts/confirmations.hpp"
#include "platform/text/trim.hpp"
#include "workspace_files/paths/normalizers.hpp"

namespace house_tools::mutations {

namespace {

using platform::Json;
using workspace_files::paths::tip_path_key;

// Gives null both for a missing key and for a value that is not an array, so callers can loop over
// the result without another type test.
const Json* list_member(const Json& object, std::string_view key) {
  const Json* found = platform::find_member(object, key);
  return found != nullptr && found->is_array() ? found : nullptr;
}

// Blank parts add no separator: "a", "" and "b" joined by "," give "a,b".
std::string join_parts(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (const auto& part : parts) {
    const std::string_view trimmed = platform::text::trim(part);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += separator;
    joined += trimmed;
  }
  return joined;
}

// An empty list yields false, which is how an action whose edits were all filtered out comes to be
// dropped.
bool edits_name_kept_path(const Json& edits, const KeepPaths& keep) {
  return std::any_of(edits.begin(), edits.end(), [&](const Json& edit) {
    auto path = platform::get_string(edit, "path");
    return path && path_in_keep(*path, keep);
  });
}

// Whole numbers as they are, fractions cut toward zero, beyond the signed
// range held at its largest value.
std::optional<std::int64_t> line_count(const Json& value) {
  // Has to come before the signed test, which is true for unsigned numbers as well; a value above
  // the signed range would otherwise turn negative.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    return n > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double n = std::trunc(value.get<double>());
    // The cut lies slightly below the true limit of about 9.223e18, because converting a double
    // outside the signed range is undefined. In range, 12.9 becomes 12 and -3.7 becomes -3.
    if (n >= 9.2e18) return INT64_MAX;
    if (n <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(n);
  }
  return std::nullopt;
}

const Json* first_present(const Json& object, std::string_view key, std::string_view twin) {
  if (const Json* found = platform::find_member(object, key)) return found;
  return platform::find_member(object, twin);
}

}  // namespace

// A later record for the same path replaces the earlier one, so a file created by one courier and
// edited by the next ends as a single "edit" receipt. The map also makes the receipts come out
// sorted by path.
std::vector<Json> derive_mutation_receipts(const std::vector<Json>& couriers) {
  std::map<std::string, Json> by_path;
  auto record = [&](std::string_view path, std::string_view kind) {
    const std::string_view trimmed = platform::text::trim(path);
    if (trimmed.empty()) return;
    std::string_view kind_text = platform::text::trim(kind);
    if (kind_text.empty()) kind_text = "edit";
    by_path[std::string(trimmed)] = Json{{"kind", std::string(kind_text)}, {"path", std::string(trimmed)}};
  };
  for (const auto& courier : couriers) {
    const Json* observation = platform::find_member(courier, "observation");
    // The observation may sit directly on the courier or one level down under "result"; the inner
    // one is tried only when the outer is missing or not an object.
    if (observation == nullptr || !observation->is_object()) {
      const Json* result = platform::find_member(courier, "result");
      observation = result != nullptr ? platform::find_member(*result, "observation") : nullptr;
    }
    if (observation == nullptr || !observation->is_object()) continue;
    if (const Json* changes = list_member(*observation, "completed_changes")) {
      for (const auto& change : *changes) {
        record(platform::get_string(change, "path").value_or(""),
               platform::get_string(change, "kind").value_or("edit"));
      }
    }
    if (const Json* written = list_member(*observation, "writtenPaths")) {
      for (const auto& path : *written) {
        if (path.is_string()) record(path.get_ref<const std::string&>(), "edit");
      }
    }
    auto path = platform::get_string(*observation, "path");
    auto kind = platform::get_string(*observation, "kind");
    // A lone path counts as written only when the observation's kind begins with this prefix; for
    // other kinds it is ignored.
    if (path && kind && kind->starts_with("ostrel")) record(*path, "edit");
  }
  std::vector<Json> receipts;
  for (auto& [path, receipt] : by_path) receipts.push_back(std::move(receipt));
  return receipts;
}

std::string mutation_role_tool_notes(const Json& result) {
  return join_parts({receipts::mutation_apply_failure_notes(result),
                     format_architecture_file_check_notes(architecture_file_checks_from_result(result)),
                     format_architecture_toolchain_notes(architecture_toolchains_from_result(result))},
                    "\n\n");
}

// An empty keep list keeps nothing, and a path that normalises to an empty key never matches.
bool path_in_keep(std::string_view path, const KeepPaths& keep) {
  const std::string key = tip_path_key(path);
  if (key.empty() || keep.empty()) return false;
  return std::any_of(keep.begin(), keep.end(), [&](const std::string& kept) { return tip_path_key(kept) == key; });
}

namespace {

// The first place that names paths decides: the action's own edits, then edits in its arguments,
// then the arguments' path, then the action's path. An action that names none of these is kept, as
// there is nothing to judge it by.
bool action_still_live(const Json& action, const KeepPaths& keep) {
  if (const Json* edits = list_member(action, "edits")) return edits_name_kept_path(*edits, keep);
  if (const Json* arguments = platform::find_member(action, "arguments")) {
    if (const Json* edits = list_member(*arguments, "edits")) return edits_name_kept_path(*edits, keep);
    if (auto path = platform::get_string(*arguments, "path")) return path_in_keep(*path, keep);
  }
  if (auto path = platform::get_string(action, "path")) return path_in_keep(*path, keep);
  return true;
}

// Changes the value in place and leaves texts and numbers alone, so arguments stored as a string
// pass through unfiltered.
void filter_mutation_value_keep_paths(Json& value, const KeepPaths& keep) {
  if (value.is_array()) {
    for (auto& element : value) filter_mutation_value_keep_paths(element, keep);
    return;
  }
  if (!value.is_object()) return;
  if (auto edits = value.find("edits"); edits != value.end() && edits->is_array()) {
    Json kept = Json::array();
    for (auto& edit : *edits) {
      auto path = platform::get_string(edit, "path");
      // An edit without a path is dropped along with those whose path is not kept.
      if (path && path_in_keep(*path, keep)) kept.push_back(std::move(edit));
    }
    *edits = std::move(kept);
  }
  if (auto arguments = value.find("arguments"); arguments != value.end()) {
    filter_mutation_value_keep_paths(*arguments, keep);
  }
  if (auto actions = value.find("actions"); actions != value.end() && actions->is_array()) {
    Json kept = Json::array();
    for (auto& action : *actions) {
      // Filtering must come before the move into kept. With edits for a.txt and b.txt and only
      // a.txt kept, the action survives with one edit; with only c.txt kept, its list becomes
      // empty and the action goes.
      filter_mutation_value_keep_paths(action, keep);
      if (action_still_live(action, keep)) kept.push_back(std::move(action));
    }
    *actions = std::move(kept);
  }
  if (auto payloads = value.find("payloads"); payloads != value.end())
    filter_mutation_value_keep_paths(*payloads, keep);
}

}  // namespace

// Blank or unparsable arguments come back exactly as given. Parsable ones are written out again,
// so their spacing can change even when nothing was removed.
std::string filter_mutation_fire_keep_paths(std::string_view arguments, const KeepPaths& keep) {
  if (platform::text::trim(arguments).empty()) return std::string(arguments);
  auto parsed = platform::parse_json(arguments);
  if (!parsed) return std::string(arguments);
  filter_mutation_value_keep_paths(*parsed, keep);
  return platform::dump_compact(*parsed);
}

// First gathers one line-count fact per written file from the blocks, then hands the facts to the
// results that changed those files. The written paths are normalised here, and they are matched
// directly against the blocks' source paths.
void attach_mutation_confirmation_facts(Json& execute, const std::vector<std::string>& written_paths,
                                        const std::vector<Json>& blocks) {
  if (written_paths.empty()) return;
  std::set<std::string> written;
  for (const auto& path : written_paths) written.insert(tip_path_key(path));
  std::map<std::string, Json> facts;
  for (const auto& block : blocks) {
    const std::string key = inspect::block_source_path(block);
    if (key.empty() || !written.contains(key)) continue;
    const Json* lines = first_present(block, "totalLines", "total_lines");
    auto count = lines != nullptr ? line_count(*lines) : std::nullopt;
    // A block without a usable count, or with a count below 1, yields no fact but can still be
    // attached as a file block further down.
    if (!count || *count < 1) continue;
    const Json* complete = first_present(block, "completeFile", "complete_file");
    const bool whole = complete != nullptr && complete->is_boolean() && complete->get<bool>();
    // A block marked complete always replaces the stored fact, a partial one only fills a gap. A
    // partial block with 40 lines followed by a complete one with 52 gives 52, and a later partial
    // one does not change it.
    if (whole || !facts.contains(key)) facts[key] = Json{{"path", key}, {"totalLines", *count}};
  }
  if (facts.empty()) return;
  Json* results = execute.is_object() && execute.contains("results") ? &execute["results"] : nullptr;
  if (results == nullptr || !results->is_array()) return;
  for (auto& result : *results) {
    // The wireKind set in the courier's head is what marks a result as a mutation; other results
    // stay untouched.
    if (!result.is_object() || platform::get_string(result, "wireKind") != std::optional<std::string>("mutation")) {
      continue;
    }
    std::vector<std::string> keys;
    if (const Json* changes = list_member(result, "completedChanges")) {
      for (const auto& change : *changes) {
        std::string key = tip_path_key(platform::get_string(change, "path").value_or(""));
        if (!key.empty()) keys.push_back(std::move(key));
      }
    }
    Json list = Json::array();
    std::set<std::string> taken;
    for (const auto& key : keys) {
      // Two changes to the same file yield a single fact.
      if (!taken.insert(key).second) continue;
      if (auto fact = facts.find(key); fact != facts.end()) list.push_back(fact->second);
    }
    // A result with no fact for any of its files gets neither of the two keys.
    if (list.empty()) continue;
    result["confirmationWriteFacts"] = std::move(list);
    Json seated = Json::array();
    for (const auto& block : blocks) {
      // Blocks are copied, not moved, since several results may have changed the same file. The
      // match runs over all changed paths of the result, including those without a fact of their
      // own.
      if (std::find(keys.begin(), keys.end(), inspect::block_source_path(block)) != keys.end()) seated.push_back(block);
    }
    if (!seated.empty()) result["resultFileBlocks"] = std::move(seated);
  }
}

}  // namespace house_tools::mutations
