/*
 * Decides which file bodies of earlier tool rounds are stubbed, narrowed or handed back for
 * eviction. The first half reads a wake's execute record and turns its results into lists of
 * normalised path keys: touched, superseded or released. The second half matches such keys against
 * the receipt table and the seated fingerprints, rewrites the tool messages on the wire, and
 * narrows the receipts of rounds that are reminted. Rounds left with no path are not removed here;
 * their call ids go back to the caller. Superseding runs before releasing, because the release
 * step reads fingerprints that superseding has already thinned out.
 */
#include "house_tools/inspect/ageing.hpp"

#include <algorithm>

#include "platform/text/trim.hpp"
#include "workspace_files/paths/normalizers.hpp"

namespace house_tools::inspect {

namespace {

using platform::Json;
using workspace_files::paths::tip_path_key;
namespace receipt = receipts::receipt;

// Null stands for a missing member as well as for one that is not an array, so callers treat both
// as a wake without results.
const Json* results_of(const Json& execute) {
  const Json* results = platform::find_member(execute, "results");
  return results != nullptr && results->is_array() ? results : nullptr;
}

std::string wire_kind(const Json& result) {
  auto kind = platform::get_string(result, "wireKind");
  return kind ? std::string(platform::text::trim(*kind)) : std::string();
}

// Keeps first-seen order and compares normalised keys, so two spellings that share a key give one
// entry. A path that normalises to nothing is dropped.
void push_key(std::vector<std::string>& keys, std::string_view path) {
  std::string key = tip_path_key(path);
  if (key.empty() || std::find(keys.begin(), keys.end(), key) != keys.end()) return;
  keys.push_back(std::move(key));
}

void push_strings(std::vector<std::string>& keys, const Json& object, std::string_view member) {
  const Json* list = platform::find_member(object, member);
  if (list == nullptr || !list->is_array()) return;
  for (const auto& entry : *list) {
    if (entry.is_string() && !platform::text::is_blank(entry.get_ref<const std::string&>())) {
      push_key(keys, entry.get_ref<const std::string&>());
    }
  }
}

void push_change_paths(std::vector<std::string>& keys, const Json& result) {
  const Json* changes = platform::find_member(result, "completedChanges");
  if (changes == nullptr || !changes->is_array()) return;
  for (const auto& change : *changes) {
    if (auto path = platform::get_string(change, "path")) push_key(keys, *path);
  }
}

// A read or dump receipt with an empty path list does not count, so having the receipt type alone
// does not make an inspect round.
bool is_inspect_round(const ReceiptList& receipts) {
  return std::any_of(receipts.begin(), receipts.end(), [](const auto& tip) {
    if (const auto* read = std::get_if<receipt::ReadIntoCurrentVersions>(&tip)) return !read->paths.empty();
    if (const auto* dump = std::get_if<receipt::FileDump>(&tip)) return !dump->paths.empty();
    return false;
  });
}

const llm::ChatMessage* first_tool_message_of(const Wire& wire, const std::string& call_id) {
  for (const auto& message : wire) {
    if (message.role == "tool" && message.tool_call_id == call_id) return &message;
  }
  return nullptr;
}

}  // namespace

// Takes paths from results of whatever wire kind, unlike superseded_file_paths_from_execute, which
// checks the kind first.
std::vector<std::string> file_hang_touch_paths_from_execute(const Json& execute) {
  std::vector<std::string> keys;
  if (const Json* results = results_of(execute)) {
    for (const auto& result : *results) {
      push_strings(keys, result, "inspectPaths");
      push_change_paths(keys, result);
    }
  }
  for (const auto& path : superseded_file_paths_from_execute(execute)) push_key(keys, path);
  return keys;
}

std::vector<std::string> superseded_file_paths_from_execute(const Json& execute) {
  std::vector<std::string> keys;
  const Json* results = results_of(execute);
  if (results == nullptr) return keys;
  for (const auto& result : *results) {
    // The kind decides which member counts: inspect and terminal results supersede through
    // inspectPaths, a mutation through the changes it completed. A mutation's inspectPaths
    // supersede nothing here.
    const std::string kind = wire_kind(result);
    if (kind == "inspect" || kind == "terminal") push_strings(keys, result, "inspectPaths");
    if (kind == "mutation") push_change_paths(keys, result);
  }
  return keys;
}

std::vector<std::string> previous_file_reads_no_longer_needed_from_execute(const Json& execute) {
  std::vector<std::string> keys;
  const Json* results = results_of(execute);
  if (results == nullptr) return keys;
  for (const auto& result : *results) {
    if (wire_kind(result) != "mutation") continue;
    const Json* changes = platform::find_member(result, "completedChanges");
    // A mutation that completed no change releases nothing, so the reads it named stay seated.
    if (changes == nullptr || !changes->is_array() || changes->empty()) continue;
    std::vector<std::string> own;
    push_strings(own, result, "previous_file_reads_no_longer_needed");
    // The result's own list wins. The emitted arguments are consulted when that list gave no
    // usable key, which includes a list of blanks.
    if (own.empty()) {
      if (const Json* emitted = platform::find_member(result, "emittedArguments")) {
        push_strings(own, *emitted, "previous_file_reads_no_longer_needed");
      }
    }
    for (const auto& key : own) push_key(keys, key);
  }
  return keys;
}

// Sorts the rounds first and rewrites them afterwards. With seats a, b and c and a drop of b, kept
// is a and c and the round is reminted with those two. If all three are dropped, the call id is
// returned and neither message nor receipts change. With file_hangs false nothing happens at all.
CallIds drop_file_hang_seats(Wire& wire, ReceiptsByCall& table, const std::vector<std::string>& drop,
                             const std::vector<std::string>& deposit_paths, bool file_hangs) {
  CallIds emptied;
  if (drop.empty() || !file_hangs) return emptied;
  const PathKeySet drop_keys = path_keys_of(drop);
  std::vector<std::pair<std::string, std::vector<std::string>>> inspect_rounds;
  std::vector<std::pair<std::string, std::vector<std::string>>> mutation_rounds;
  for (const auto& [call_id, receipts] : table) {
    const llm::ChatMessage* message = first_tool_message_of(wire, call_id);
    if (message == nullptr) continue;
    std::vector<std::string> kept;
    bool touched = false;
    for (const auto& [path, print] : seated_fingerprints_in_messages({*message})) {
      if (drop_keys.contains(path)) {
        touched = true;
      } else {
        kept.push_back(path);
      }
    }
    if (!touched) continue;
    if (kept.empty()) {
      emptied.insert(call_id);
    } else if (is_inspect_round(receipts)) {
      inspect_rounds.emplace_back(call_id, std::move(kept));
    } else if (file_hang_tip_paths(receipts)) {
      mutation_rounds.emplace_back(call_id, std::move(kept));
    }
  }
  for (const auto& [call_id, kept] : inspect_rounds) {
    if (auto entry = table.find(call_id); entry != table.end()) shrink_inspect_tip_paths(entry->second, kept);
    remint_inspect_round_keep_paths(wire, call_id, kept, deposit_paths, true);
  }
  for (const auto& [call_id, kept] : mutation_rounds) {
    ReceiptList receipts;
    // Narrow the table entry before copying it: the remint is given the copy, which would
    // otherwise still name the dropped paths.
    if (auto entry = table.find(call_id); entry != table.end()) {
      shrink_inspect_tip_paths(entry->second, kept);
      receipts = entry->second;
    }
    remint_mutation_file_hang_keep_paths(wire, call_id, kept, receipts, true);
  }
  return emptied;
}

// Picks rounds by the paths in their receipts, where drop_file_hang_seats goes by fingerprints. A
// round with tips a and b, of which b is superseded, is reminted with a; a round with b alone is
// evicted.
CallIds evict_superseded_inspect_wire_rounds(Wire& wire, ReceiptsByCall& table,
                                             const std::vector<std::string>& superseded,
                                             const std::vector<std::string>& no_longer_needed,
                                             const std::vector<std::string>& deposit_paths, bool file_hangs) {
  CallIds evicted;
  if (superseded.empty() && no_longer_needed.empty()) return evicted;
  const PathKeySet superseded_keys = path_keys_of(superseded);
  std::vector<std::string> stubs;
  std::vector<std::pair<std::string, std::vector<std::string>>> remints;
  if (!superseded_keys.empty()) {
    for (const auto& [call_id, receipts] : table) {
      auto tips = file_hang_tip_paths(receipts);
      if (!tips) continue;
      const bool hit = std::any_of(tips->begin(), tips->end(),
                                   [&](const std::string& tip) { return superseded_keys.contains(tip_path_key(tip)); });
      if (!hit) continue;
      // With file hangs on, an inspect round keeps its message and its receipts and has the
      // superseded sections stubbed in place. That holds even when all its paths are superseded,
      // so this step does not evict it.
      if (file_hangs && is_inspect_round(receipts)) {
        stubs.push_back(call_id);
        continue;
      }
      std::vector<std::string> kept;
      for (const auto& tip : *tips) {
        if (!superseded_keys.contains(tip_path_key(tip))) kept.push_back(tip);
      }
      if (kept.empty()) {
        evicted.insert(call_id);
      } else {
        remints.emplace_back(call_id, std::move(kept));
      }
    }
  }
  for (const auto& call_id : stubs) {
    for (auto& message : wire) {
      if (message.role != "tool" || message.tool_call_id != call_id) continue;
      message.content = stub_file_hang_superseded_paths(message.content, superseded);
      // The fingerprints must go with the bodies: left behind, they would still report the
      // superseded files as seated.
      drop_seated_fingerprints_for_paths(message, superseded);
    }
  }
  for (const auto& [call_id, kept] : remints) {
    ReceiptList receipts;
    if (auto entry = table.find(call_id); entry != table.end()) {
      shrink_inspect_tip_paths(entry->second, kept);
      receipts = entry->second;
    }
    // An inspect round gets here when file_hangs is false; otherwise the loop above has sent it to
    // the stubs.
    if (is_inspect_round(receipts)) {
      remint_inspect_round_keep_paths(wire, call_id, kept, deposit_paths, file_hangs);
    } else {
      remint_mutation_file_hang_keep_paths(wire, call_id, kept, receipts, file_hangs);
    }
  }
  evicted.merge(drop_file_hang_seats(wire, table, no_longer_needed, deposit_paths, file_hangs));
  return evicted;
}

}  // namespace house_tools::inspect
