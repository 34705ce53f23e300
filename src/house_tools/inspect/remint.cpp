/*
 * Narrows tool rounds already in the wire to the paths they keep. A round is tied together by its
 * call id, which links the assistant's call to its tool message, and both sides are rewritten so
 * that arguments, text and seated fingerprints name the same files. The two remint functions first
 * build the new text, reading the old tool message where file bodies hang, and only then hand it
 * to the shared rewrite, which overwrites that message. Dropping paths works the other way round:
 * it scans the whole wire, finds the affected rounds by their fingerprints and cuts single
 * sections out of the text.
 */
#include "house_tools/inspect/remint.hpp"

#include <algorithm>
#include <map>

#include "house_tools/inspect/file_hang.hpp"
#include "house_tools/mutations/checks.hpp"
#include "house_tools/mutations/receipts.hpp"
#include "house_tools/mutations/toolchains.hpp"
#include "house_tools/receipts/result_receipt.hpp"
#include "platform/text/trim.hpp"
#include "workspace_files/paths/normalizers.hpp"

namespace house_tools::inspect {

namespace {

using platform::Json;
using workspace_files::paths::tip_path_key;
namespace receipt = receipts::receipt;

// Returns a pointer into the receipt itself, so a caller can erase paths in place. Null means this
// kind of receipt has no path list, which differs from a list that is empty.
std::vector<std::string>* receipt_paths(receipts::ToolCollapsedReceipt& tip) {
  if (auto* created = std::get_if<receipt::Created>(&tip)) return &created->paths;
  if (auto* edited = std::get_if<receipt::Edited>(&tip)) return &edited->paths;
  if (auto* read = std::get_if<receipt::ReadIntoCurrentVersions>(&tip)) return &read->paths;
  if (auto* dump = std::get_if<receipt::FileDump>(&tip)) return &dump->paths;
  return nullptr;
}

// The cast is sound because the other overload only takes addresses, and the result is const
// again.
const std::vector<std::string>* receipt_paths(const receipts::ToolCollapsedReceipt& tip) {
  return receipt_paths(const_cast<receipts::ToolCollapsedReceipt&>(tip));
}

std::set<std::string> languages_of(const std::vector<std::string>& paths) {
  std::set<std::string> languages;
  for (const auto& path : paths) {
    if (auto language = mutations::language_for_path(path)) languages.insert(*language);
  }
  return languages;
}

// Replaces "paths" only where it already exists, on the object, in its "arguments" and, by
// recursion, in each of its "actions". Every action with such a member gets the full kept list,
// not just the paths it had before.
void set_paths(Json& object, const Json& paths) {
  if (!object.is_object()) return;
  if (object.contains("paths")) object["paths"] = paths;
  if (auto arguments = object.find("arguments");
      arguments != object.end() && arguments->is_object() && arguments->contains("paths")) {
    (*arguments)["paths"] = paths;
  }
  if (auto actions = object.find("actions"); actions != object.end() && actions->is_array()) {
    for (auto& action : *actions) set_paths(action, paths);
  }
}

// Declared early for the function below; the body stands in a later unnamed namespace, which is
// the same namespace within one source file.
std::string rewrite_inspect_fire_paths(std::string_view arguments, const std::vector<std::string>& keep);

// Mutation calls and reads carry their paths in different argument shapes, so mutation_call picks
// the rewriter. Every message that matches the call id is changed, and a call id that is not found
// changes nothing.
void rewrite_round(Wire& wire, std::string_view call_id, const std::vector<std::string>& keep, const std::string& text,
                   bool mutation_call) {
  for (auto& message : wire) {
    if (message.role == "assistant" && message.tool_calls) {
      for (auto& call : *message.tool_calls) {
        if (call.id != call_id) continue;
        call.function.arguments = mutation_call
                                      ? mutations::filter_mutation_fire_keep_paths(call.function.arguments, keep)
                                      : rewrite_inspect_fire_paths(call.function.arguments, keep);
      }
    }
  }
  for (auto& message : wire) {
    if (message.role != "tool" || message.tool_call_id != call_id) continue;
    message.content = text;
    // Fingerprints have to shrink with the text: drop_file_hang_paths_in_messages trusts them to
    // tell which files a message still holds.
    retain_seated_fingerprints_for_paths(message, keep);
  }
}

const llm::ChatMessage* first_tool_message(const Wire& wire, std::string_view call_id) {
  for (const auto& message : wire) {
    if (message.role == "tool" && message.tool_call_id == call_id) return &message;
  }
  return nullptr;
}

}  // namespace

// Two spellings with the same key count once, and the first spelling is returned rather than the
// key. Paths without a key are left out.
std::optional<std::vector<std::string>> file_hang_tip_paths(const ReceiptList& receipts) {
  std::vector<std::string> tips;
  std::set<std::string> keys;
  for (const auto& tip : receipts) {
    const auto* paths = receipt_paths(tip);
    if (paths == nullptr) continue;
    for (const auto& path : *paths) {
      std::string key = tip_path_key(path);
      if (!key.empty() && keys.insert(std::move(key)).second) tips.push_back(path);
    }
  }
  if (tips.empty()) return std::nullopt;
  return tips;
}

// Receipts stay in the list even when their own lists become empty. A toolchain has no path, so it
// stays as long as one kept file is of its language. An empty keep clears all of these lists.
void shrink_inspect_tip_paths(ReceiptList& receipts, const std::vector<std::string>& keep) {
  const PathKeySet keys = path_keys_of(keep);
  const std::set<std::string> languages = languages_of(keep);
  for (auto& tip : receipts) {
    if (auto* paths = receipt_paths(tip)) {
      std::erase_if(*paths, [&](const std::string& path) { return !keys.contains(tip_path_key(path)); });
    } else if (auto* checks = std::get_if<receipt::FileChecks>(&tip)) {
      std::erase_if(checks->checks, [&](const auto& check) { return !keys.contains(tip_path_key(check.path)); });
    } else if (auto* toolchains = std::get_if<receipt::Toolchains>(&tip)) {
      std::erase_if(toolchains->toolchains,
                    [&](const auto& toolchain) { return !languages.contains(toolchain.language); });
    }
  }
}

void remint_inspect_round_keep_paths(Wire& wire, std::string_view call_id, const std::vector<std::string>& keep,
                                     const std::vector<std::string>& deposit_paths, bool file_hangs) {
  std::string text;
  if (file_hangs) {
    // The old sections are the only source of the bodies here, so they must be read before
    // rewrite_round replaces the content.
    const llm::ChatMessage* message = first_tool_message(wire, call_id);
    auto body = message != nullptr ? filter_file_hang_keep_paths(message->content, keep) : std::nullopt;
    // A missing message, no kept section and a blank remainder all end in the same fixed text, so
    // the tool message is not left empty.
    text = body && !platform::text::is_blank(*body) ? *body : std::string(INSPECT_NO_BODY_TEXT);
  } else {
    text = receipts::render_collapsed_receipts({receipt::ReadIntoCurrentVersions{keep}}, deposit_paths);
  }
  rewrite_round(wire, call_id, keep, text, false);
}

// Without file hangs the receipts are rendered just as given, keep narrowing only the arguments
// and fingerprints, so the caller has to shrink the receipts beforehand.
void remint_mutation_file_hang_keep_paths(Wire& wire, std::string_view call_id, const std::vector<std::string>& keep,
                                          const ReceiptList& receipts, bool file_hangs) {
  std::string text;
  if (file_hangs) {
    const llm::ChatMessage* message = first_tool_message(wire, call_id);
    auto body = message != nullptr ? filter_file_hang_keep_paths(message->content, keep) : std::nullopt;
    // An Edited receipt whose paths were all removed no longer counts, and the round is then
    // worded as "create".
    const bool edited = std::any_of(receipts.begin(), receipts.end(), [](const auto& tip) {
      const auto* edit = std::get_if<receipt::Edited>(&tip);
      return edit != nullptr && !edit->paths.empty();
    });
    const PathKeySet keys = path_keys_of(keep);
    std::vector<mutations::ArchitectureFileCheck> checks;
    std::vector<mutations::ArchitectureToolchain> toolchains;
    const std::set<std::string> languages = languages_of(keep);
    for (const auto& tip : receipts) {
      if (const auto* found = std::get_if<receipt::FileChecks>(&tip)) {
        for (const auto& check : found->checks) {
          // Here an empty key set lets every check through, the opposite of
          // shrink_inspect_tip_paths. The language test below likewise passes all toolchains when
          // no kept path has a known language.
          if (keys.empty() || keys.contains(tip_path_key(check.path))) checks.push_back(check);
        }
      } else if (const auto* found_chains = std::get_if<receipt::Toolchains>(&tip)) {
        for (const auto& toolchain : found_chains->toolchains) {
          if (languages.empty() || languages.contains(toolchain.language)) toolchains.push_back(toolchain);
        }
      }
    }
    std::string notes;
    for (const std::string& part : {mutations::format_architecture_file_check_notes(checks),
                                    mutations::format_architecture_toolchain_notes(toolchains)}) {
      const std::string_view trimmed = platform::text::trim(part);
      if (trimmed.empty()) continue;
      if (!notes.empty()) notes += "\n\n";
      notes += trimmed;
    }
    text = receipts::mint_human_mutation_role_tool(body.value_or(""), edited ? "edit" : "create", notes);
  } else {
    text = receipts::render_collapsed_receipts(receipts, {});
  }
  rewrite_round(wire, call_id, keep, text, true);
}

namespace {

// Arguments that do not parse are returned untouched; those that do are written back compactly, so
// their spacing can change.
std::string rewrite_inspect_fire_paths(std::string_view arguments, const std::vector<std::string>& keep) {
  auto parsed = platform::parse_json(arguments);
  if (!parsed) return std::string(arguments);
  Json paths = Json::array();
  for (const auto& path : keep) paths.push_back(path);
  set_paths(*parsed, paths);
  return platform::dump_compact(*parsed);
}

}  // namespace

// Returns whether anything changed. A message is touched only if a dropped path is among its
// seated fingerprints; a FILE section without a fingerprint does not trigger the change by itself.
bool drop_file_hang_paths_in_messages(Wire& messages, const std::vector<std::string>& drop) {
  if (drop.empty()) return false;
  const PathKeySet drop_keys = path_keys_of(drop);
  bool changed = false;
  std::map<std::string, std::vector<std::string>> kept_by_call;
  for (auto& message : messages) {
    if (message.role != "tool" || !message.tool_call_id) continue;
    const auto seated = seated_fingerprints_in_messages({message});
    std::vector<std::string> kept;
    bool touched = false;
    for (const auto& [path, print] : seated) {
      if (drop_keys.contains(path)) {
        touched = true;
      } else {
        // Kept paths are the fingerprint map's keys, so they reach the call's arguments in sorted
        // order and not as first spelled.
        kept.push_back(path);
      }
    }
    if (!touched) continue;
    std::string text = message.content;
    const auto spans = file_section_spans(text);
    // Cutting from the last section to the first keeps the offsets of the earlier spans valid
    // while the text shrinks.
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
      if (!drop_keys.contains(it->path)) continue;
      std::size_t from = it->start;
      std::size_t to = it->end;
      while (from > 0 && text[from - 1] == '\n') --from;
      while (to < text.size() && text[to] == '\n') ++to;
      // The line breaks on both sides go with the section, and one blank line is put back only
      // between remaining texts: "A\n\n[section]\n\nB" becomes "A\n\nB", while "A\n\n[section]"
      // becomes "A".
      const bool edge = from == 0 || to == text.size();
      text.replace(from, to - from, edge ? "" : "\n\n");
    }
    if (text != message.content) message.content = std::move(text);
    drop_seated_fingerprints_for_paths(message, drop);
    // Stored even when nothing is kept, so that the call's arguments are narrowed to an empty list
    // as well.
    kept_by_call[*message.tool_call_id] = std::move(kept);
    changed = true;
  }
  // A second pass is needed because an assistant call comes before its tool message, whose kept
  // paths are known only after the first.
  for (auto& message : messages) {
    if (message.role != "assistant" || !message.tool_calls) continue;
    for (auto& call : *message.tool_calls) {
      auto kept = kept_by_call.find(call.id);
      if (kept == kept_by_call.end()) continue;
      const std::string_view name = platform::text::trim(call.function.name);
      // Matches by substring, so a tool name with a prefix or suffix around one of these is still
      // treated as a mutation.
      const bool mutation_call = name.find("make_edits") != std::string_view::npos ||
                                 name.find("create_new") != std::string_view::npos ||
                                 name.find("prepend_or_append") != std::string_view::npos;
      call.function.arguments = mutation_call
                                    ? mutations::filter_mutation_fire_keep_paths(call.function.arguments, kept->second)
                                    : rewrite_inspect_fire_paths(call.function.arguments, kept->second);
      changed = true;
    }
  }
  return changed;
}

}  // namespace house_tools::inspect
