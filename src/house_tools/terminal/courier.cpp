#include "house_tools/terminal/courier.hpp"

#include "platform/text/trim.hpp"
#include "terminal/receipt/receipt.hpp"
#include "terminal/shaping/shaping.hpp"

namespace house_tools::terminal {
namespace {

using ::terminal::boundary::TerminalBoundary;

bool term_blank(std::string_view text) { return platform::text::trim(text).empty(); }
std::string term_trimmed(std::string_view text) { return std::string(platform::text::trim(text)); }

TerminalCourier term_courier_for_call(std::string_view call_id) {
  TerminalCourier courier;
  courier.id = std::string(call_id);
  courier.transport_tool_call_id = std::string(call_id);
  return courier;
}

void term_copy_boundary(TerminalCourier& courier, const TerminalBoundary& boundary) {
  courier.terminal_status = boundary.status;
  courier.terminal_reason = boundary.reason;
  courier.cwd = boundary.cwd;
  courier.session_id = boundary.session_id;
  courier.detected_urls = boundary.detected_urls;
  courier.stdin_policy = boundary.stdin_policy;
  courier.spawn_modality = boundary.spawn_modality;
  courier.run_app_build_status = boundary.run_app_build_status;
  courier.terminal_intent = boundary.intent;
  courier.pid = boundary.pid;
  if (boundary.exit_code) courier.exit_code = *boundary.exit_code;
}

bool term_live_status(std::string_view status) {
  namespace st = ::terminal::boundary::status;
  return status == st::RUNNING || status == st::DETACHED || status == st::READY_BACKGROUND ||
         status == st::BLOCKED_FOR_INPUT;
}

// "\nran: …" when what ran is not what the model wrote.
std::string term_ran_line(std::string_view command, std::string_view emitted) {
  const std::string shown = term_trimmed(emitted);
  const std::string ran = term_trimmed(command);
  if (shown.empty() || ran == shown) return {};
  return "\nran: " + ran;
}

TerminalCourier term_settled_cd_courier(std::string_view call_id, std::string_view directory) {
  TerminalCourier courier = term_courier_for_call(call_id);
  courier.cwd = std::string(directory);
  courier.terminal_status = std::string(::terminal::boundary::status::COMPLETED);
  courier.terminal_reason = "architecture_settled";
  courier.exit_code = 0;
  courier.architecture_settled = true;
  return courier;
}

}  // namespace

platform::Json TerminalCourier::to_value() const {
  platform::Json value = platform::Json::object();
  value["id"] = id;
  value["name"] = name;
  value["transportToolCallId"] = transport_tool_call_id;
  value["wireKind"] = std::string(TERMINAL_WIRE_KIND);
  value["command"] = command;
  value["terminalStatus"] = terminal_status;
  value["terminalReason"] = terminal_reason;
  value["cwd"] = cwd;
  value["sessionId"] = session_id;
  value["detectedUrls"] = detected_urls;
  value["inspectSeats"] = inspect_seats;
  value["stdinPolicy"] = stdin_policy;
  value["spawnModality"] = spawn_modality;
  value["runAppBuildStatus"] = run_app_build_status;
  value["terminalIntent"] = terminal_intent;
  value["stderr"] = stderr_text;
  value["live"] = live;
  if (!term_blank(emitted_command) && emitted_command != command) value["emittedCommand"] = emitted_command;
  if (pid) value["pid"] = *pid;
  if (exit_code) value["exitCode"] = *exit_code;
  if (!term_blank(receipt_text)) value["receiptText"] = receipt_text;
  if (!stdout_text.empty()) value["stdout"] = stdout_text;
  if (!error.empty()) value["error"] = error;
  if (!term_blank(result_classification)) value["resultClassification"] = result_classification;
  if (!term_blank(followup_fix_command)) value["followupFixCommand"] = followup_fix_command;
  if (!term_blank(purpose_settlement)) value["purposeSettlement"] = purpose_settlement;
  if (!term_blank(summary)) value["summary"] = summary;
  if (architecture_settled) value["architectureSettled"] = true;
  return value;
}

TerminalCourier mint_terminal_courier(std::string_view call_id, std::string_view command, std::string_view emitted,
                                      const TerminalBoundary& boundary, std::vector<std::string> inspect_seats,
                                      const std::optional<PurposeSettlement>& settlement) {
  TerminalCourier courier = term_courier_for_call(call_id);
  const bool answered = settlement && !term_blank(settlement->answer);
  if (answered) {
    courier.receipt_text = mint_purpose_settlement_receipt(emitted, boundary, *settlement);
    courier.summary = term_trimmed(settlement->answer);
    courier.purpose_settlement = format_purpose_settlement_block(*settlement);
  } else {
    courier.receipt_text = ::terminal::receipt::mint_terminal_receipt_text_with_emitted(boundary, emitted);
    courier.stdout_text = ::terminal::shaping::mint_human_terminal_stdout(boundary.recent_output);
  }
  if (settlement) {
    courier.result_classification = settlement->result_classification;
    courier.followup_fix_command = settlement->followup_fix_command;
  }
  courier.command = std::string(command);
  courier.emitted_command = std::string(emitted);
  term_copy_boundary(courier, boundary);
  courier.inspect_seats = std::move(inspect_seats);
  courier.live = term_live_status(boundary.status);
  return courier;
}

TerminalCourier mint_terminal_condensed_courier(std::string_view call_id, std::string_view command,
                                                std::string_view emitted, const TerminalBoundary& boundary,
                                                std::string_view answer, std::string_view suggested) {
  TerminalCourier courier = term_courier_for_call(call_id);
  courier.receipt_text = "Terminal output was condensed (large output).\ncommand: " + term_trimmed(emitted) +
                         "\nanswer: " + std::string(answer) + term_ran_line(command, emitted);
  if (!term_blank(suggested)) courier.receipt_text += "\nsuggested_next_command: " + term_trimmed(suggested);
  courier.command = std::string(command);
  courier.emitted_command = term_trimmed(emitted);
  courier.result_classification = "condensed";
  courier.followup_fix_command = term_trimmed(suggested);
  courier.summary = term_trimmed(answer);
  term_copy_boundary(courier, boundary);
  return courier;
}

TerminalCourier mint_terminal_cannot_complete_courier(std::string_view call_id, std::string_view command,
                                                      std::string_view emitted, const TerminalBoundary& boundary,
                                                      std::string_view diagnosis, std::string_view hint) {
  TerminalCourier courier = term_courier_for_call(call_id);
  courier.receipt_text = "This command will not complete.\ncommand: " + term_trimmed(emitted) +
                         "\ndiagnosis: " + std::string(diagnosis) + term_ran_line(command, emitted);
  if (!term_blank(hint)) courier.receipt_text += "\nalternative_approach_hint: " + term_trimmed(hint);
  const std::string out = ::terminal::shaping::mint_human_terminal_stdout(boundary.recent_output);
  if (!term_blank(out)) courier.receipt_text += "\noutput:\n```text\n" + term_trimmed(out) + "\n```";
  courier.command = std::string(command);
  courier.emitted_command = term_trimmed(emitted);
  courier.result_classification = "cannot_complete";
  courier.summary = term_trimmed(diagnosis);
  term_copy_boundary(courier, boundary);
  return courier;
}

TerminalCourier mint_settled_bind_cd_courier(std::string_view call_id, std::string_view directory) {
  return term_settled_cd_courier(call_id, directory);
}

TerminalCourier mint_settled_retarget_cd_courier(std::string_view call_id, std::string_view emitted,
                                                 std::string_view directory) {
  TerminalCourier courier = term_settled_cd_courier(call_id, directory);
  courier.receipt_text = "cd settled the working directory: " + std::string(directory) +
                         "\ncwd persists across terminal.run calls — subsequent bare commands run from here.\nTo run a "
                         "command from a subfolder, `cd <dir>` first, or prefix: `cd <dir> && <command>`.";
  courier.command = std::string(emitted);
  courier.emitted_command = std::string(emitted);
  return courier;
}

}  // namespace house_tools::terminal
