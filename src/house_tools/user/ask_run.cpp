#include "house_tools/user/ask_run.hpp"

#include "house_tools/dispatch/couriers.hpp"
#include "platform/text/join.hpp"
#include "platform/text/trim.hpp"
#include "turn_bus/bus_texts.hpp"

namespace house_tools::user {

using dispatch::ExpandedToolCall;
using dispatch::HouseExecuteOut;
using platform::Json;

namespace {

// The trimmed text, or "" for a value that is not a non-blank text.
std::string trimmed_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return {};
  return std::string(platform::text::trim(value->get_ref<const std::string&>()));
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

Json ask_courier(const ExpandedToolCall& call, Json records, std::string_view content,
                 const std::optional<std::string>& error);

void fail(HouseExecuteOut& out, const ExpandedToolCall& call, const std::string& error) {
  dispatch::push_error(out, call, ask_courier(call, Json::array(), "", error), error);
}

// One answer object as text: the chosen options' labels joined with ", ", or
// the free text; empty for anything else.
std::string format_one_answer(const Json& answer, const OptionPairs& options) {
  const std::string type = trimmed_text(member(answer, "type"));
  if (type == "other") return trimmed_text(member(answer, "text"));
  if (type != "option") return {};
  std::vector<std::string> labels;
  const Json* chosen = member(answer, "optionIds");
  if (chosen == nullptr || !chosen->is_array()) return {};
  for (const Json& entry : *chosen) {
    const std::string id = trimmed_text(&entry);
    if (id.empty()) continue;
    std::string label = id;
    for (const auto& [option_id, option_label] : options) {
      if (option_id == id) {
        label = option_label;
        break;
      }
    }
    labels.push_back(std::move(label));
  }
  return platform::text::join(labels, ", ");
}

}  // namespace

FormattedAnswers format_answers(const Json& questions, const Json& answers) {
  FormattedAnswers formatted;
  if (!questions.is_array()) return formatted;
  std::vector<std::pair<std::string, std::string>> answered;
  for (const Json& question : questions) {
    const std::string id = trimmed_text(member(question, "id"));
    if (id.empty()) continue;
    // The prompt when present (even when it is no text); "question" only
    // stands in for a missing prompt.
    const Json* label_value = member(question, "prompt");
    if (label_value == nullptr) label_value = member(question, "question");
    std::string label = trimmed_text(label_value);
    if (label.empty()) label = id;
    OptionPairs options;
    if (const Json* list = member(question, "options"); list != nullptr && list->is_array()) {
      for (const Json& option : *list) {
        const std::string option_id = trimmed_text(member(option, "id"));
        if (option_id.empty()) continue;
        std::string option_label = trimmed_text(member(option, "label"));
        options.emplace_back(option_id, option_label.empty() ? option_id : option_label);
      }
    }
    std::string answer;
    if (const Json* given = member(answers, id); given != nullptr) answer = format_one_answer(*given, options);
    Json record{{"id", id}, {"prompt", label}};
    if (!answer.empty()) {
      record["answer"] = answer;
      answered.emplace_back(id, answer);
    }
    formatted.records.push_back(std::move(record));
  }
  if (answered.size() == 1) {
    formatted.text = answered.front().second;
  } else {
    std::vector<std::string> parts;
    for (const auto& [id, answer] : answered) parts.push_back(id + ": " + answer);
    formatted.text = platform::text::join(parts, "; ");
  }
  return formatted;
}

std::string format_questions_as_prose(const Json& questions) {
  std::vector<std::string> blocks;
  if (questions.is_array()) {
    for (const Json& question : questions) {
      const Json* text_value = member(question, "prompt");
      if (text_value == nullptr) text_value = member(question, "question");
      std::string block = trimmed_text(text_value);
      bool has_option = false;
      if (const Json* list = member(question, "options"); list != nullptr && list->is_array()) {
        for (const Json& option : *list) {
          const Json* label_value = member(option, "label");
          if (label_value == nullptr) label_value = member(option, "id");
          const std::string label = trimmed_text(label_value);
          if (label.empty()) continue;
          if (!block.empty()) block += '\n';
          block += "- " + label;
          has_option = true;
        }
      }
      if (block.empty() && !has_option) continue;
      blocks.push_back(std::move(block));
    }
  }
  if (blocks.empty()) return std::string(NO_QUESTION_PROSE);
  return platform::text::join(blocks, "\n\n");
}

namespace {

// The orchestrator road: one courier and one done event, and the turn sealed
// with the wake's assistant text (when not blank) and the prose as its
// response.
void pose_questions_to_proxy(const Json& questions, const Json& turn_context, const ExpandedToolCall& call,
                             HouseExecuteOut& out) {
  const std::string prose = format_questions_as_prose(questions);
  const std::string said = trimmed_text(member(turn_context, "assistantContent"));
  std::string response = said.empty() ? prose : said + "\n\n" + prose;
  // Records name each question; there is no answer yet.
  FormattedAnswers unanswered = format_answers(questions, Json::object());
  Json observation{{"kind", "user_ask_question"},
                   {"summary", std::string(POSED_SUMMARY)},
                   {"posedToProxy", true},
                   {"questions", questions}};
  dispatch::push_ok_with_label(out, call, ask_courier(call, std::move(unanswered.records), prose, std::nullopt),
                               prose, std::move(observation), std::nullopt);
  out.seal_turn = true;
  out.architecture_owned_response_to_user = std::move(response);
}

Json ask_courier(const ExpandedToolCall& call, Json records, std::string_view content,
                 const std::optional<std::string>& error) {
  Json courier = dispatch::courier_identity(call);
  courier["wireKind"] = "ask";
  courier["questions"] = std::move(records);
  if (!content.empty()) courier["content"] = std::string(content);
  if (error) courier["error"] = *error;
  return courier;
}

}  // namespace

void execute_ask(const app_shell::AppHandle& app, const std::shared_ptr<turn_bus::HostTurnDispatch>& bus,
                 const Json& turn_context, std::string_view thread_id, std::string_view turn_id,
                 const platform::runtime::CancellationToken& cancel, const ExpandedToolCall& call,
                 HouseExecuteOut& out, const AskSettings& settings) {
  const Json* asked = member(call.arguments, "questions");
  const Json questions = asked != nullptr ? *asked : Json::array();
  Json payload = turn_context.is_object() ? turn_context : Json::object();
  if (const Json* via = member(payload, "viaTavrin"); via != nullptr && via->is_boolean() && via->get<bool>()) {
    return pose_questions_to_proxy(questions, payload, call, out);
  }
  payload["questions"] = questions;
  payload["toolId"] = call.id;
  payload["toolName"] = call.name;
  // The bus finds the chat's window through these; a turn context that
  // already names them keeps its own.
  if (!payload.contains("threadId") && !thread_id.empty()) payload["threadId"] = std::string(thread_id);
  if (!payload.contains("turnId") && !turn_id.empty()) payload["turnId"] = std::string(turn_id);
  if (!bus) return fail(out, call, std::string(turn_bus::REPLY_CHANNEL_CLOSED_TEXT));

  auto reply = bus->dispatch(app, ASK_REQUEST_KIND, payload, settings.timeout_ms, &cancel);
  // The stop is looked at first: an answer that came with it or after it
  // does not reach the model.
  if (cancel.is_cancelled()) return fail(out, call, std::string(ASK_CANCELLED_TEXT));
  if (!reply) return fail(out, call, reply.error());
  const Json* ok = member(*reply, "ok");
  if (ok == nullptr || !ok->is_boolean() || !ok->get<bool>()) {
    const Json* error = member(*reply, "error");
    return fail(out, call, error != nullptr && error->is_string() ? error->get<std::string>()
                                                                  : std::string(ASK_FAILED_TEXT));
  }
  const Json* given = member(*reply, "answers");
  const Json answers = given != nullptr ? *given : Json::object();
  FormattedAnswers formatted = format_answers(questions, answers);
  const bool dismissed = formatted.text.empty();
  const std::string content = dismissed ? std::string(NO_ANSWER_TEXT) : formatted.text;
  Json observation{{"kind", "user_ask_question"},
                   {"summary", std::string(dismissed ? DISMISSED_SUMMARY : ANSWERED_SUMMARY)},
                   {"structuredAnswers", answers},
                   {"questions", questions}};
  dispatch::push_ok_with_label(out, call, ask_courier(call, std::move(formatted.records), content, std::nullopt),
                               content, std::move(observation), std::nullopt);
}

}  // namespace house_tools::user
