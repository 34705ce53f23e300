#include "house_tools/receipts/confirmations.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "house_tools/receipts/collapse_mint.hpp"
#include "house_tools/receipts/readers.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/paths/normalizers.hpp"

namespace house_tools::receipts {
namespace {

using platform::Json;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t lf = text.find('\n');
    lines.push_back(text.substr(0, lf));
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

void add_once(std::vector<std::string>& list, const std::string& path) {
  if (std::ranges::find(list, path) == list.end()) list.push_back(path);
}

std::string file_name_of(const std::string& path) {
  std::string_view rest = path;
  std::string_view last;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (!piece.empty()) last = piece;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return last.empty() ? path : std::string(last);
}

// A JSON number as a whole count: fractions toward zero, saturating.
std::int64_t whole_count(const Json& value) {
  if (auto n = whole_i64(value)) return *n;
  if (value.is_number_unsigned()) return std::numeric_limits<std::int64_t>::max();
  if (!value.is_number_float()) return 0;
  const double d = value.get<double>();
  if (std::isnan(d)) return 0;
  if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

std::int64_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  const auto feeds = static_cast<std::int64_t>(std::ranges::count(text, '\n'));
  return feeds + (text.ends_with('\n') ? 0 : 1);
}

std::string created_line(const NormalizedChange& change, const Json& result) {
  const std::string name = file_name_of(change.path);
  std::int64_t lines = 0;
  const std::string key = workspace_files::paths::tip_path_key(change.path);
  if (!key.empty()) {
    for (const Json& fact : array_field(result, "confirmationWriteFacts")) {
      const std::string fact_path = platform::get_string(fact, "path").value_or("");
      if (workspace_files::paths::tip_path_key(fact_path) != key) continue;
      if (const Json* total = platform::find_member(fact, "totalLines")) lines = whole_count(*total);
      break;
    }
  }
  if (lines <= 0 && !change.new_content.empty()) lines = count_lines(change.new_content);
  if (lines > 0) return name + " — created · " + std::to_string(lines) + " lines";
  return name + " — created";
}

bool all_owned(const std::vector<std::string>& paths, const OwnedPaths& owned) {
  return std::ranges::all_of(paths, [&](const std::string& p) { return path_in_owned_set(p, owned); });
}

std::string_view failure_label(std::string_view kind) {
  static constexpr std::pair<std::string_view, std::string_view> LABELS[] = {
      {"ask", "Ask failed."},
      {"mcp", "MCP failed."},
      {"query", "Query failed."},
      {"skill", "Skill failed."},
      {"snippet", "Snippet failed."},
      {"browser", "Browser attempted."},
      {"research", "Web research failed."},
      {"whiteboard", "Whiteboard failed."},
      {"terminal_control", "Terminal control failed."},
      {"workspace_research", "Workspace research failed."},
  };
  if (is_quorvex_wire_kind(kind)) return "Quorvex failed.";
  for (const auto& [word, label] : LABELS) {
    if (word == kind) return label;
  }
  return "Tool failed.";
}

const Json* nonempty_array(const Json& object, std::string_view key) {
  const Json* member = platform::find_member(object, key);
  return member && member->is_array() && !member->empty() ? member : nullptr;
}

}  // namespace

std::optional<std::string> fenced_compact_diff(std::string_view old_text, std::string_view new_text,
                                               std::string_view path) {
  if (old_text == new_text) return std::nullopt;
  const auto old_lines = split_lines(old_text);
  const auto new_lines = split_lines(new_text);
  const std::size_t oc = old_lines.size();
  const std::size_t nc = new_lines.size();
  std::size_t prefix = 0;
  while (prefix < std::min(oc, nc) && old_lines[prefix] == new_lines[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (oc - suffix > prefix && nc - suffix > prefix && old_lines[oc - 1 - suffix] == new_lines[nc - 1 - suffix]) {
    ++suffix;
  }
  const std::size_t old_count = oc - suffix - prefix;
  const std::size_t new_count = nc - suffix - prefix;
  const std::size_t old_start = old_count > 0 ? prefix + 1 : prefix;
  const std::size_t new_start = new_count > 0 ? prefix + 1 : prefix;

  std::string body;
  body += "--- " + std::string(path) + "\n";
  body += "+++ " + std::string(path) + "\n";
  body += "@@ -" + std::to_string(old_start) + "," + std::to_string(old_count) + " +" + std::to_string(new_start) +
          "," + std::to_string(new_count) + " @@";
  for (std::size_t i = prefix; i < prefix + old_count; ++i) (body += "\n-") += old_lines[i];
  for (std::size_t i = prefix; i < prefix + new_count; ++i) (body += "\n+") += new_lines[i];
  return "```diff\n" + body + "\n```";
}

std::string mutation_apply_failure_notes(const Json& result) {
  std::vector<std::string> notes;
  for (const Json& failure : array_field(result, "applyFailures")) {
    std::string message = str_field(failure, "message");
    if (!message.empty()) {
      notes.push_back(std::move(message));
      continue;
    }
    std::vector<std::string> pieces;
    for (std::string_view key : {"code", "path"}) {
      std::string piece = str_field(failure, key);
      if (!piece.empty()) pieces.push_back(std::move(piece));
    }
    if (!pieces.empty()) notes.push_back(platform::text::join(pieces, " | "));
  }
  return platform::text::join(notes, "\n\n");
}

std::optional<std::string> mint_mutation_confirmation(const Json& result, const OwnedPaths& owned,
                                                      const ReceiptFamilies& families) {
  const std::vector<Json> changes = array_field(result, "completedChanges");
  if (changes.empty()) return std::nullopt;
  std::vector<std::string> created;
  std::vector<std::string> edited;
  std::vector<std::string> bodies;
  for (const Json& raw : changes) {
    auto change = normalize_change(raw);
    if (!change || change->path.empty()) continue;
    if (change->kind == "create") {
      add_once(created, change->path);
      bodies.push_back(created_line(*change, result));
    } else {
      add_once(edited, change->path);
      if (auto diff = fenced_compact_diff(change->old_content, change->new_content, change->path)) {
        bodies.push_back(std::move(*diff));
      }
    }
  }
  if (created.empty() && edited.empty()) return std::nullopt;

  std::vector<std::string> parts;
  if (!created.empty()) parts.push_back(render_collapsed_receipt(receipt::Created{created}, owned));
  if (!edited.empty()) parts.push_back(render_collapsed_receipt(receipt::Edited{edited}, owned));
  for (auto& body : bodies) parts.push_back(std::move(body));
  if (!created.empty() && all_owned(created, owned)) parts.emplace_back("Added to CURRENT VERSIONS.");
  if (!edited.empty() && all_owned(edited, owned)) parts.emplace_back("Updated in CURRENT VERSIONS.");
  parts.push_back(mutation_apply_failure_notes(result));
  parts.push_back(families.format_architecture_file_check_notes(families.architecture_file_checks_from_result(result)));
  parts.push_back(families.format_architecture_toolchain_notes(families.architecture_toolchains_from_result(result)));

  std::vector<std::string> kept;
  for (const auto& part : parts) {
    const std::string_view trimmed = platform::text::trim(part);
    if (!trimmed.empty()) kept.emplace_back(trimmed);
  }
  if (kept.empty()) return std::nullopt;
  return platform::text::join(kept, "\n\n");
}

std::string mint_failure_confirmation(const Json& result, const ReceiptFamilies& families) {
  const std::string kind = str_field(result, "wireKind");
  if (kind == "terminal") return families.mint_terminal_failure_confirmation(result);
  std::string detail = str_field(result, "error");
  // A stopped call is not a failure to retry: it says who stopped it.
  if (platform::get_bool(result, "stopped") == true && !detail.empty()) return detail + "\nstatus: stopped";
  if (detail.empty()) detail = str_field(result, "content");
  if (kind == "mutation") return detail.empty() ? "Mutation rejected: no write-proven completedChanges." : detail;
  if (kind == "inspect") return detail.empty() ? "Inspect failed: no typed seat outcomes." : "Inspect failed.\n" + detail;
  std::string text(failure_label(kind));
  if (!detail.empty()) text += "\n" + detail;
  return text;
}

std::string mint_rejected_collapse_tip(std::string_view tool_name, std::string_view reason) {
  const std::string name(platform::text::trim(tool_name));
  const std::string why(platform::text::trim(reason));
  if (!name.empty() && !why.empty()) return "✓ Rejected " + name + ": " + truncate_tip(why, 90);
  if (!name.empty()) return "✓ Rejected " + name;
  if (!why.empty()) return "✓ Rejected: " + why;
  return "✓ Rejected tool";
}

std::optional<std::string> mint_file_on_result(const Json& result, const ReceiptFamilies& families) {
  const Json* blocks = nonempty_array(result, "deferredDepositBlocks");
  if (blocks == nullptr) blocks = nonempty_array(result, "depositBlocks");
  if (blocks == nullptr) blocks = nonempty_array(result, "resultFileBlocks");
  if (blocks == nullptr) return std::nullopt;
  return families.mint_editable_blocks_from_blocks(std::vector<Json>(blocks->begin(), blocks->end()));
}

void annotate_transport_truncation_recovery_tips(ReceiptsByCall& receipts_by_call,
                                                 std::span<const wire::ExpandedToolCall> calls) {
  for (const auto& call : calls) {
    if (!call.transport_truncation_closed) continue;
    auto found = receipts_by_call.find(call.transport_tool_call_id);
    if (found == receipts_by_call.end()) continue;
    ReceiptList& list = found->second;
    const bool wrote = std::ranges::any_of(list, [](const ToolCollapsedReceipt& r) {
      if (auto* c = std::get_if<receipt::Created>(&r)) return !c->paths.empty();
      if (auto* e = std::get_if<receipt::Edited>(&r)) return !e->paths.empty();
      return false;
    });
    const bool noted = std::ranges::any_of(list, [](const ToolCollapsedReceipt& r) {
      auto* tip = std::get_if<receipt::Tip>(&r);
      return tip && platform::text::trim(tip->text) == TRANSPORT_TRUNCATION_NOTE;
    });
    if (wrote && !noted) list.push_back(receipt::Tip{std::string(TRANSPORT_TRUNCATION_NOTE)});
  }
}

namespace {

void strip_fire_bodies(Json& value) {
  if (value.is_array()) {
    for (Json& element : value) strip_fire_bodies(element);
    return;
  }
  if (!value.is_object()) return;
  for (std::string_view key : {"content", "exact_text_to_replace", "replacement_text", "exact_text", "text"}) {
    value.erase(std::string(key));
  }
  for (std::string_view key : {"arguments", "edits", "actions", "payloads"}) {
    auto found = value.find(key);
    if (found != value.end()) strip_fire_bodies(*found);
  }
}

}  // namespace

std::string slim_fire_arguments(std::string_view arguments) {
  const std::string_view trimmed = platform::text::trim(arguments);
  if (trimmed.empty()) return std::string(arguments);
  auto parsed = platform::parse_json(trimmed);
  if (!parsed) return std::string(arguments);
  strip_fire_bodies(*parsed);
  return platform::dump_compact(*parsed);
}

bool execute_has_completed_file_kind(const Json& execute, std::span<const std::string_view> kinds) {
  for (const Json& result : array_field(execute, "results")) {
    if (str_field(result, "wireKind") != "mutation" || !str_field(result, "error").empty()) continue;
    for (const Json& raw : array_field(result, "completedChanges")) {
      auto change = normalize_change(raw);
      if (change && std::ranges::find(kinds, std::string_view(change->kind)) != kinds.end()) return true;
    }
  }
  return false;
}

}  // namespace house_tools::receipts
