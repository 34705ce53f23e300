#include "house_tools/user/ask.hpp"

#include <vector>

#include "house_tools/receipts/readers.hpp"
#include "house_tools/wire/catalogue.hpp"
#include "platform/text/join.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::user {

using platform::Json;
using receipts::str_field;

namespace {

constexpr std::string_view ASK_TOOL = "user_ask_question";

// The prompt, or the question when the prompt is blank or no text.
std::string asked_text(const Json& question) {
  std::string text = str_field(question, "prompt");
  return text.empty() ? str_field(question, "question") : text;
}

}  // namespace

std::optional<std::string> mint_ask_tip(const Json& courier) {
  std::vector<std::string> lines;
  for (const Json& record : receipts::array_field(courier, "questions")) {
    if (const std::string prompt = asked_text(record); !prompt.empty()) lines.push_back("✓ Asked: " + prompt);
    if (const std::string answer = str_field(record, "answer"); !answer.empty()) lines.push_back("Answer: " + answer);
  }
  if (lines.empty()) return std::nullopt;
  return platform::text::join(lines, "\n");
}

std::string mint_ask_result(const Json& courier) {
  std::vector<std::string> answers;
  for (const Json& record : receipts::array_field(courier, "questions")) {
    if (std::string answer = str_field(record, "answer"); !answer.empty()) answers.push_back(std::move(answer));
  }
  std::string text = answers.empty() ? str_field(courier, "content") : platform::text::join(answers, "\n");
  text = std::string(platform::text::trim(text));
  if (text.empty() || text == "(no answer)") return "USER ANSWERED: (no answer)";
  return "USER ANSWERED: " + text;
}

std::string live_name(std::string_view transport_name) {
  const std::string trimmed(platform::text::trim(transport_name));
  if (trimmed.empty()) return std::string(ASK_TOOL);
  auto house = wire::transport_to_house(trimmed);
  if (!house) return trimmed;
  return house->empty() ? std::string(ASK_TOOL) : *house;
}

namespace {

// The questions of the courier in compact form: ids, prompts and options.
Json asked_questions(const Json& courier) {
  std::vector<Json> list;
  const Json* emitted = courier.is_object() && courier.contains("emittedArguments") ? &courier["emittedArguments"]
                                                                                      : nullptr;
  if (emitted != nullptr) list = receipts::array_field(*emitted, "questions");
  if (list.empty()) list = receipts::array_field(courier, "questions");
  Json compact = Json::array();
  for (const Json& question : list) {
    const std::string id = str_field(question, "id");
    const std::string prompt = asked_text(question);
    if (id.empty() && prompt.empty()) continue;
    Json kept = Json::object();
    if (!id.empty()) kept["id"] = id;
    if (!prompt.empty()) kept["prompt"] = prompt;
    Json options = Json::array();
    for (const Json& option : receipts::array_field(question, "options")) {
      const std::string option_id = str_field(option, "id");
      const std::string label = str_field(option, "label");
      if (option_id.empty() && label.empty()) continue;
      Json entry = Json::object();
      if (!option_id.empty()) entry["id"] = option_id;
      if (!label.empty()) entry["label"] = label;
      options.push_back(std::move(entry));
    }
    if (!options.empty()) kept["options"] = std::move(options);
    compact.push_back(std::move(kept));
  }
  return compact;
}

}  // namespace

receipts::ToolFireReceipt mint_ask_confirmation_fire(const Json& courier, std::string_view transport_name) {
  const std::string name = live_name(transport_name);
  Json questions = asked_questions(courier);
  // Nothing was asked: the fired call keeps what the model sent.
  if (questions.empty()) return {name, "", true};
  return {name, receipts::json_arg_object(Json{{"questions", std::move(questions)}}), false};
}

}  // namespace house_tools::user
