#pragma once

// The agent's question to the user, `user_ask_question`. In a chat the
// question goes to the chat's window as a "host_turn_ask" request through the
// turn bus; the turn's task waits for the person's answer (at most
// ASK_TIMEOUT_MS) or for the turn's stop, which wins over an answer that
// arrives in the same instant or later. The answers go back to the model as
// text. In a turn that an orchestrator drives (the turn context's viaTavrin),
// no window is asked: the questions are written out as prose and become the
// turn's response, and the turn seals after this wake, so the orchestrator,
// which reads the turn's response, is the one who answers them. Each call
// leaves one courier and one event.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "house_tools/dispatch/execute_out.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace house_tools::user {

inline constexpr std::string_view ASK_REQUEST_KIND = "host_turn_ask";
// How long the card waits for the person: thirty minutes.
inline constexpr std::uint64_t ASK_TIMEOUT_MS = 1'800'000;
inline constexpr std::string_view ASK_FAILED_TEXT = "Ask failed.";
inline constexpr std::string_view ASK_CANCELLED_TEXT = "cancelled";
inline constexpr std::string_view NO_ANSWER_TEXT = "(no answer)";
inline constexpr std::string_view ANSWERED_SUMMARY = "User answered clarifying questions.";
inline constexpr std::string_view DISMISSED_SUMMARY = "User dismissed the clarifying questions.";
inline constexpr std::string_view POSED_SUMMARY = "Questions posed.";
// The prose of a call whose questions hold nothing to show.
inline constexpr std::string_view NO_QUESTION_PROSE = "The coding agent asked a question.";

struct AskSettings {
  std::uint64_t timeout_ms = ASK_TIMEOUT_MS;
};

using OptionPairs = std::vector<std::pair<std::string, std::string>>;

struct FormattedAnswers {
  platform::Json records = platform::Json::array();  // {id, prompt, answer?} per question with an id
  std::string text;  // one answer alone, else "id: answer" joined with "; "
};
// In this header for its table of cases.
FormattedAnswers format_answers(const platform::Json& questions, const platform::Json& answers);

// Each question's text followed by "\n- label" per option, the questions
// apart by a blank line; NO_QUESTION_PROSE when none has a text or an option.
// In this header for its table of cases.
std::string format_questions_as_prose(const platform::Json& questions);

void execute_ask(const app_shell::AppHandle& app, const std::shared_ptr<turn_bus::HostTurnDispatch>& bus,
                 const platform::Json& turn_context, std::string_view thread_id, std::string_view turn_id,
                 const platform::runtime::CancellationToken& cancel, const dispatch::ExpandedToolCall& call,
                 dispatch::HouseExecuteOut& out, const AskSettings& settings = {});

}  // namespace house_tools::user
