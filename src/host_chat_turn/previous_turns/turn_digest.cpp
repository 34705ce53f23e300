#include "host_chat_turn/previous_turns/turn_digest.hpp"

#include <algorithm>
#include <map>

#include "host_chat_turn/render/conversation_render.hpp"
#include "host_chat_turn/turn_context/wake_tool_prefs.hpp"
#include "house_tools/receipts/confirmations.hpp"
#include "house_tools/receipts/readers.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"
#include "platform/time/time.hpp"
#include "terminal/shaping/shaping.hpp"

namespace host_chat_turn::previous_turns {

using platform::Json;

namespace {

constexpr std::string_view DIFF_SEPARATOR = "\n\n";

std::optional<std::string> trimmed_string(const Json& object, std::string_view key) {
  auto value = platform::get_string(object, key);
  if (!value) return std::nullopt;
  return std::string(platform::text::trim(*value));
}

RecallPart part(std::string text) {
  const std::uint64_t chars = platform::text::count_chars(text);
  return RecallPart{std::move(text), chars};
}

// The diffs of the files a turn changed; created files are left out, since
// the whole new file is not an edit worth recalling.
std::vector<std::string> turn_edit_diffs(const Json& turn) {
  std::vector<std::string> diffs;
  const Json* rows = platform::find_member(turn, "rawEvents");
  if (rows == nullptr || !rows->is_array()) return diffs;
  static const Json::json_pointer changes_at("/observation/completed_changes");
  for (const Json& row : *rows) {
    if (!row.is_object() || !row.contains(changes_at)) continue;
    const Json& changes = row.at(changes_at);
    if (!changes.is_array()) continue;
    for (const Json& change : changes) {
      auto normalized = house_tools::receipts::normalize_change(change);
      if (!normalized || normalized->kind == "create") continue;
      auto diff = house_tools::receipts::fenced_compact_diff(normalized->old_content, normalized->new_content,
                                                             normalized->path);
      if (diff) diffs.push_back(std::move(*diff));
    }
  }
  return diffs;
}

// The brain hands a stored turn back with its metadata flattened into the
// turn, while a turn still in memory keeps it under "metadata".
std::string status_of(const Json& turn) {
  std::string status;
  if (const Json* metadata = platform::find_member(turn, "metadata")) {
    status = trimmed_string(*metadata, "status").value_or("");
  }
  if (status.empty()) status = trimmed_string(turn, "status").value_or("");
  return status;
}

constexpr std::size_t STOPPED_CALL_ARGS_CHARS = 200;
constexpr std::size_t STOPPED_CALL_RESULT_CHARS = 300;
// What a command last printed, kept whole from its end: the lines that tell
// how its last rounds went.
constexpr std::size_t STOPPED_CALL_OUTPUT_LINES = 20;
constexpr std::size_t STOPPED_CALL_OUTPUT_CHARS = 1500;

constexpr std::string_view OUTPUT_BLOCK_OPEN = "```text\n";
constexpr std::string_view OUTPUT_BLOCK_CLOSE = "\n```";

std::string cut(std::string text, std::size_t chars) {
  std::string kept(platform::text::take_chars(text, chars));
  if (kept.size() < text.size()) kept += "\u2026";
  return kept;
}

bool is_terminal_row(const Json& row) {
  if (row.value("name", "") == "terminal_run") return true;
  const Json* metadata = platform::find_member(row, "metadata");
  return metadata != nullptr && metadata->is_object() && metadata->value("wireKind", "") == "terminal";
}

// A terminal call's outcome for its line: how it ended, then the last lines
// of what it printed. Its receipt opens with the whole command and the folder
// it ran in, which the line's arguments already show and which, for a long
// command deep in a workspace, filled the line's share before any output.
std::string terminal_outcome(const std::string& error, std::string_view receipt) {
  // The output block closes the receipt. What the command printed may hold
  // fences of its own, and so may a command of several lines: the head ends
  // at the first fence, the last lines follow the last one.
  std::string_view head_text = receipt.substr(0, std::min(receipt.size(), receipt.find(OUTPUT_BLOCK_OPEN)));
  std::optional<std::string_view> block;
  if (receipt.ends_with(OUTPUT_BLOCK_CLOSE)) {
    const std::size_t close = receipt.size() - OUTPUT_BLOCK_CLOSE.size();
    const std::size_t open = receipt.rfind(OUTPUT_BLOCK_OPEN, close);
    if (open != std::string_view::npos) {
      const std::size_t from = std::min(open + OUTPUT_BLOCK_OPEN.size(), close);
      block = receipt.substr(from, close - from);
    }
  }
  // The command runs from its "command: " line to the folder's line (it may
  // span lines); a receipt without a folder has only its first line dropped.
  const bool folder_follows = head_text.find("\ncwd: ") != std::string_view::npos;
  bool in_command = false;
  std::string head;
  while (!head_text.empty()) {
    const std::size_t end = head_text.find('\n');
    const std::string_view line = head_text.substr(0, end);
    head_text = end == std::string_view::npos ? std::string_view() : head_text.substr(end + 1);
    if (in_command) {
      in_command = !line.starts_with("cwd: ");
      continue;
    }
    if (line.starts_with("command: ")) {
      in_command = folder_follows;
      continue;
    }
    if (line.starts_with("ran: ") || line.starts_with("cwd: ")) continue;
    if (line == "Terminal Command Receipt" || platform::text::is_blank(line)) continue;
    if (!head.empty()) head += "\n";
    head += line;
  }
  std::string outcome = error;
  if (!head.empty()) outcome += (outcome.empty() ? "" : "\n") + cut(std::move(head), STOPPED_CALL_RESULT_CHARS);
  if (!block) return outcome;
  const std::string last = ::terminal::shaping::bounded_output(*block, STOPPED_CALL_OUTPUT_LINES);
  if (last.empty()) return outcome;
  std::string kept = ::terminal::shaping::tail_chars(last, STOPPED_CALL_OUTPUT_CHARS);
  if (kept.size() < last.size()) kept = "\u2026" + kept;
  if (!outcome.empty()) outcome += "\n";
  outcome += std::string(OUTPUT_BLOCK_OPEN) + kept + std::string(OUTPUT_BLOCK_CLOSE);
  return outcome;
}

// The calls of a stopped turn with what each gave, one line each: the
// model's words before them are recalled as the answer, and without this
// the next turn would not know what it already ran, or that a call was cut
// off by the stop.
std::optional<RecallPart> stopped_calls(const Json& turn) {
  const Json* rows = platform::find_member(turn, "rawEvents");
  if (rows == nullptr || !rows->is_array()) return std::nullopt;
  std::map<std::string, std::string> outcomes;
  for (const Json& row : *rows) {
    if (!row.is_object() || row.value("type", "") != "tool_result") continue;
    // A call the stop cut short says so, then what it gave before the stop
    // (what a command printed so far).
    std::string outcome = trimmed_string(row, "error").value_or("");
    const std::string result = trimmed_string(row, "result").value_or("");
    if (is_terminal_row(row)) {
      outcome = terminal_outcome(cut(std::move(outcome), STOPPED_CALL_RESULT_CHARS), result);
    } else {
      if (outcome.empty()) {
        outcome = result;
      } else if (!result.empty() && result != outcome) {
        outcome += "\n" + result;
      }
      outcome = cut(std::move(outcome), STOPPED_CALL_RESULT_CHARS);
    }
    if (outcome.empty()) outcome = row.value("status", "");
    outcomes[row.value("toolCallId", "")] = std::move(outcome);
  }
  std::string text;
  for (const Json& row : *rows) {
    if (!row.is_object() || row.value("type", "") != "tool_call") continue;
    auto found = outcomes.find(row.value("toolCallId", ""));
    const std::string outcome = found != outcomes.end() && !found->second.empty() ? found->second : "no result";
    const Json* args = platform::find_member(row, "args");
    text += "\n- " + row.value("name", "") + " " +
            cut(args != nullptr ? args->dump(-1, ' ', false, Json::error_handler_t::replace) : "{}",
                STOPPED_CALL_ARGS_CHARS) +
            ": " + outcome;
  }
  if (text.empty()) return std::nullopt;
  return part("[StoppedToolCalls]" + text);
}

PriorTurnFacts facts_of(const Json& turn, std::string trimmed_id) {
  PriorTurnFacts facts;
  facts.turn_id = std::move(trimmed_id);
  facts.started_at = trimmed_string(turn, "startedAt").value_or("");
  const std::string status = status_of(turn);
  if (status == "failed" || status == "cancelled") {
    facts.interrupted = true;
    return facts;
  }
  const Json* events = turn_context::find_either(turn, "rawEvents", "raw_events");
  if (events == nullptr || !events->is_array()) return facts;
  for (const Json& event : *events) {
    if (trimmed_string(event, "role") != "assistant") continue;
    const Json* metadata = platform::find_member(event, "metadata");
    if (metadata != nullptr && platform::get_bool(*metadata, "reasoning") == true) continue;
    auto content = trimmed_string(event, "content");
    if (content && !content->empty()) facts.assistant_reply = std::move(*content);
  }
  return facts;
}

}  // namespace

TurnDigest digest_turn(const Json& turn) {
  TurnDigest digest;
  if (auto id = platform::get_string(turn, "id")) digest.id = std::string(*id);
  digest.trimmed_id = trimmed_string(turn, "id").value_or("");
  if (const Json* completed = platform::find_member(turn, "completedAt")) digest.completed = completed->is_string();
  digest.orchestrated = render::is_tavrin_driven_turn(turn);
  digest.lite_interject = render::is_lite_interject_turn(turn);
  if (auto message = render::user_message_for_turn(turn)) {
    std::string text = render::model_content_for_user_message(*message);
    if (!text.empty()) digest.parts.push_back(part("[USER]\n" + text));
  }
  std::string answer = render::final_assistant_user_facing_text_from_turn(turn);
  if (!answer.empty()) digest.parts.push_back(part("[AssistantToUser]\n" + answer));
  const bool stopped = status_of(turn) == "cancelled";
  std::optional<RecallPart> calls;
  if (stopped) calls = stopped_calls(turn);
  if (calls) digest.parts.push_back(*calls);
  const std::vector<std::string> diffs = turn_edit_diffs(turn);
  if (!diffs.empty()) {
    std::string text = "[Edited]\n";
    for (std::size_t i = 0; i < diffs.size(); ++i) {
      if (i > 0) text += DIFF_SEPARATOR;
      text += diffs[i];
    }
    digest.edits = part(std::move(text));
  }
  if (!digest.trimmed_id.empty()) digest.facts = facts_of(turn, digest.trimmed_id);
  // A stopped turn's own reply, for the turn that continues its wire: what
  // the model said and what its calls gave, so it neither repeats nor
  // forgets what it did.
  if (stopped && !digest.trimmed_id.empty() && (calls || !answer.empty())) {
    digest.facts.assistant_reply = answer;
    if (calls) digest.facts.assistant_reply += (answer.empty() ? "" : "\n\n") + calls->text;
  }
  return digest;
}

StoredThread digest_thread(const Json& thread) {
  StoredThread stored;
  const Json* turns = platform::find_member(thread, "turns");
  if (turns == nullptr || !turns->is_array()) return stored;
  stored.turns.reserve(turns->size());
  for (const Json& turn : *turns) stored.turns.push_back(std::make_shared<const TurnDigest>(digest_turn(turn)));
  return stored;
}

PriorTurnFacts prior_turn_facts(const StoredThread& thread, std::string_view current_turn_id) {
  const std::string_view current = platform::text::trim(current_turn_id);
  const TurnDigest* previous = nullptr;
  for (const auto& turn : thread.turns) {
    if (turn->trimmed_id.empty()) continue;
    if (turn->trimmed_id == current) break;
    previous = turn.get();
  }
  return previous == nullptr ? PriorTurnFacts{} : previous->facts;
}

bool undone_since(const std::vector<workspace_brain::journal::UndoneChange>& undone, std::string_view since) {
  if (undone.empty()) return false;
  auto from = platform::time::parse_rfc3339_ns(since);
  if (!from) return true;
  for (const auto& change : undone) {
    auto at = platform::time::parse_rfc3339_ns(change.rolled_back_at);
    if (!at || *at >= *from) return true;
  }
  return false;
}

}  // namespace host_chat_turn::previous_turns
