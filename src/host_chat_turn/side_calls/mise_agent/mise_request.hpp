#pragma once

// The preparation call before a turn's first wake: a model reads the new user
// message and answers, through the forced tool "agent_mise_en_place", what
// the user expects, which visual regime the work is in and (in file-tree
// mode) which files to look at. This module holds everything around the
// call except running it: the request, the answer and its reading, the text
// the answer becomes for the coding agent and where it is seated, and the
// two trace records that end the call.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_chat_turn/side_calls/side_call_context.hpp"
#include "llm/chat_wire.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"

namespace host_chat_turn::side_calls::mise_agent {

using llm::ChatMessage;
using llm::LlmUsage;
using platform::Json;

inline constexpr std::string_view MISE_TOOL_NAME = "agent_mise_en_place";
inline constexpr std::string_view MISE_TRACE_TITLE = "MISE EN PLACE";
inline constexpr std::string_view MISE_ACTOR = "mise";
inline constexpr std::string_view UNPARSED_USER_EXPECTS = "(unparsed)";

inline constexpr std::string_view NO_TOOL_CALL_TEXT = "mise tool_choice miss: no tool call";
inline constexpr std::string_view EMPTY_ARGUMENTS_TEXT = "mise tool call had empty arguments";
inline constexpr std::string_view ARGUMENTS_PARSE_FAILED_PREFIX = "mise tool arguments parse failed: ";

// The coding agent's design checklist, seated with the answer whenever the
// turn has visual work.
extern const std::string_view DESIGN_STANCE;

enum class MiseUiWork : std::uint8_t { Existing, New, Both, NotApplicable };

// Trimmed, lower-cased, spaces and hyphens as underscores: "existing" or
// "existing_styles", "new" or "new_styles", "both"; anything else is
// NotApplicable.
MiseUiWork parse_mise_ui_work(std::string_view text);

// The tool arguments as the model sends them.
struct MiseJson {
  std::string user_expects;
  std::string ui_work;
  std::vector<std::string> files_to_load;

  static const platform::json_record::RecordReader<MiseJson>& json_reader();
};

struct MiseAnswer {
  std::string user_expects;
  std::vector<std::string> files_to_load;
  MiseUiWork ui_work = MiseUiWork::NotApplicable;

  // "User expects: ..." and, unless there is no visual work, the design stance.
  std::string mint_user_expects_content() const;
  // {"files_to_load", "ui_work", "user_expects"} as the feed shows it.
  Json to_feed_json() const;
};

// The answer the turn keeps from a successful call until it ends.
struct MiseTurnState {
  MiseAnswer answer;

  // Seats the answer on the early seat before the second wake and on the late
  // one after; without content, withdraws it. `open_tail` is the part of the
  // wake's messages not yet sealed.
  void inject_into_messages(std::vector<ChatMessage>& open_tail, std::uint32_t wake_count,
                            bool include_content) const;
};

Json mise_tools(bool file_tree_mode);
Json mise_tool_choice();
// In this header for its test of both modes; mise_messages calls it from this file only.
std::string mise_system_prompt(bool file_tree_mode);
std::vector<ChatMessage> mise_messages(const SideCallContext& context, std::string_view user_text,
                                       bool file_tree_mode);

Json failed_mise_trace(std::string_view model, const std::vector<ChatMessage>& messages, const Json& tools,
                       std::string_view started_at, std::string_view error);
Json sealed_mise_trace(std::string_view model, const std::vector<ChatMessage>& messages, const Json& tools,
                       std::string_view started_at, std::string_view arguments, const LlmUsage& usage);

// The trimmed arguments text and the record, or one of the three error texts.
platform::Result<std::pair<std::string, MiseJson>> parse_mise_tool_args(const std::vector<llm::ToolCall>& calls);

// Trimmed, backslashes as slashes, blanks and exact repeats dropped.
std::vector<std::string> normalize_files_to_load(const std::vector<std::string>& paths);

// Clears both preparation seats, then seats the non-blank texts (trimmed) on
// `seat`; with both texts blank the message is only withdrawn.
// In this header for its test of the seats; MiseTurnState::inject_into_messages calls it from this file only.
void insert_mise_crumbs(std::vector<ChatMessage>& messages, std::string_view first, std::string_view second,
                        llm::WorldSeat seat);

}  // namespace host_chat_turn::side_calls::mise_agent
