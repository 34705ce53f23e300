#include "house_tools/terminal/settlement.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/text/trim.hpp"
#include "terminal/intent/intent.hpp"
#include "terminal/shaping/shaping.hpp"

namespace house_tools::terminal {
namespace {

namespace st = ::terminal::boundary::status;
using ::terminal::boundary::TerminalBoundary;

constexpr std::array<std::string_view, 9> CLASSIFICATIONS{
    "success",      "unclassified_failure",      "dependency_store_corruption", "type_error",
    "syntax_error", "import_resolution_failure", "build_configuration_error",   "test_failure",
    "lint_failure"};

bool verification_intent(std::string_view intent) {
  return intent == ::terminal::intent::QUALITY_GATE || intent == ::terminal::intent::VERIFY_PROJECT ||
         intent == ::terminal::intent::PREPARE_PROJECT || intent == ::terminal::intent::PREPARE_AND_VERIFY_PROJECT;
}

bool app_build_failed(const TerminalBoundary& boundary) {
  return boundary.run_app_build_status == ::terminal::boundary::BUILD_STATUS_FAILED ||
         boundary.reason == ::terminal::boundary::reason::RUN_APP_BUILD_FAILED;
}

std::string trimmed_reply(const platform::Json& reply, std::string_view key) {
  return std::string(platform::text::trim(reply_text(reply, key)));
}

}  // namespace

bool architecture_owns_success(const TerminalBoundary& boundary) {
  if (boundary.intent == ::terminal::intent::RUN_APP) {
    return boundary.status == st::READY_BACKGROUND && !app_build_failed(boundary);
  }
  if (verification_intent(boundary.intent)) {
    return boundary.status == st::COMPLETED && boundary.exit_code == 0 && boundary.run_app_build_errors.empty() &&
           boundary.run_app_build_status != ::terminal::boundary::BUILD_STATUS_FAILED;
  }
  return false;
}

bool terminal_command_uses_purpose_side_call(const TerminalBoundary& boundary) {
  if (architecture_owns_success(boundary)) return false;
  if (boundary.intent == ::terminal::intent::RUN_APP) return app_build_failed(boundary);
  if (verification_intent(boundary.intent)) {
    if (!boundary.run_app_build_errors.empty()) return false;
    return boundary.status == st::FAILED || boundary.status == st::STOPPED || boundary.status == st::COMPLETED;
  }
  return false;
}

PurposeSettlement typed_success_settlement() { return PurposeSettlement{"success", "", "", ""}; }

platform::Json settlement_prompt(std::string_view command, const TerminalBoundary& boundary) {
  std::string bounded = ::terminal::shaping::bounded_output(boundary.recent_output, SETTLEMENT_OUTPUT_LINES);
  if (bounded.empty()) bounded = "(empty)";
  platform::Json input = platform::Json::object();
  input["command"] = std::string(command);
  input["intent"] = boundary.intent;
  input["status"] = boundary.status;
  input["exitCode"] = boundary.exit_code ? platform::Json(*boundary.exit_code) : platform::Json(nullptr);
  input["runAppBuildStatus"] = boundary.run_app_build_status;
  input["terminal_response_bounded_lines"] = std::move(bounded);
  return input;
}

std::optional<PurposeSettlement> parse_purpose_settlement(const platform::Json& reply) {
  std::string classification = trimmed_reply(reply, "result_classification");
  if (std::find(CLASSIFICATIONS.begin(), CLASSIFICATIONS.end(), classification) == CLASSIFICATIONS.end()) {
    return std::nullopt;
  }
  std::string sanitized = trimmed_reply(reply, "sanitized_command");
  std::string answer = trimmed_reply(reply, "answer");
  if (sanitized.empty() || answer.empty()) return std::nullopt;
  return PurposeSettlement{std::move(classification), "", std::move(sanitized), std::move(answer)};
}

std::optional<PurposeSettlement> settle_terminal_purpose(std::string_view command, const TerminalBoundary& boundary,
                                                         const SideCallHook& hook) {
  if (!hook) return std::nullopt;
  auto reply = hook(PURPOSE_SETTLEMENT_KIND, settlement_prompt(command, boundary));
  if (!reply) return std::nullopt;
  return parse_purpose_settlement(*reply);
}

std::string format_purpose_settlement_block(const PurposeSettlement& settlement) {
  std::vector<std::string> lines;
  const std::string_view sought = platform::text::trim(settlement.sanitized_command);
  const std::string_view found = platform::text::trim(settlement.answer);
  if (!sought.empty()) lines.push_back("Sought: " + std::string(sought));
  if (!found.empty()) lines.push_back("Found: " + std::string(found));
  std::string block;
  for (const auto& line : lines) {
    if (!block.empty()) block += "\n";
    block += line;
  }
  return block;
}

std::string mint_purpose_settlement_receipt(std::string_view command, const TerminalBoundary& boundary,
                                            const PurposeSettlement& settlement) {
  std::string shown(platform::text::trim(settlement.sanitized_command));
  if (shown.empty()) shown = std::string(platform::text::trim(command));
  std::string text = "Terminal Command Receipt";
  if (!boundary.intent.empty() && boundary.intent != ::terminal::intent::TERMINAL_COMMAND) {
    text += "\nintent: " + boundary.intent;
  }
  text += "\nstatus: " + boundary.status;
  if (!shown.empty()) text += "\ncommand: " + shown + "\nSought: " + shown;
  if (!settlement.result_classification.empty()) text += "\nclassification: " + settlement.result_classification;
  const std::string_view found = platform::text::trim(settlement.answer);
  if (!found.empty()) text += "\nFound: " + std::string(found);
  return text;
}

}  // namespace house_tools::terminal
