/*
 * Renders a boundary record as receipt lines: a header of known facts, then a result section
 * chosen by status and intent, then possibly the full output. Empty or uninformative fields are
 * left out instead of printed blank. The helpers append to one shared list of lines, which is
 * joined at the end, so the order of appending is the order of the text.
 */
#include "terminal/receipt/receipt.hpp"

#include <vector>

#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"
#include "terminal/intent/intent.hpp"
#include "terminal/shaping/shaping.hpp"

namespace terminal::receipt {
namespace {

namespace st = boundary::status;

// In these states the command has not ended, so its full output is held back from the receipt.
bool is_receipt_live(std::string_view s) {
  return s == st::RUNNING || s == st::DETACHED || s == st::READY_BACKGROUND || s == st::BLOCKED_FOR_INPUT;
}

void push_block(std::vector<std::string>& lines, std::string text) {
  if (text.empty()) return;
  lines.emplace_back("```text");
  lines.push_back(std::move(text));
  lines.emplace_back("```");
}

void push_prompt(std::vector<std::string>& lines, std::string_view output) {
  // Filtering comes before bounding, so ignored path lines do not use up the line limit.
  std::string tail = shaping::bounded_output(shaping::filter_ignored_path_lines(output), TAIL_LINES);
  if (tail.empty()) return;
  lines.emplace_back("prompt:");
  push_block(lines, std::move(tail));
}

}  // namespace

std::string mint_terminal_receipt_text_with_emitted(const boundary::TerminalBoundary& record,
                                                    std::string_view emitted) {
  std::vector<std::string> lines;
  lines.emplace_back("Terminal Command Receipt");
  if (!record.intent.empty() && record.intent != intent::TERMINAL_COMMAND) lines.push_back("intent: " + record.intent);
  lines.push_back("status: " + record.status);
  if (!record.reason.empty() && record.reason != boundary::reason::PROCESS_EXITED) {
    lines.push_back("reason: " + record.reason);
  }

  const std::string_view emitted_trimmed = platform::text::trim(emitted);
  const std::string_view ran = platform::text::trim(record.command);
  // The caller's text wins when it is not blank. If `npm test` was asked for and `cd web && npm
  // test` ran, the first becomes "command:" and the second "ran:"; when both are equal after
  // trimming, "ran:" is omitted.
  const std::string_view shown = emitted_trimmed.empty() ? ran : emitted_trimmed;
  if (!shown.empty()) lines.push_back("command: " + std::string(shown));
  if (!emitted_trimmed.empty() && !ran.empty() && ran != shown) lines.push_back("ran: " + std::string(ran));
  if (!record.cwd.empty()) lines.push_back("cwd: " + record.cwd);
  if (record.exit_code) lines.push_back("exit_code: " + std::to_string(*record.exit_code));
  if (!record.detected_urls.empty()) {
    lines.emplace_back("detected_urls:");
    for (const auto& url : record.detected_urls) lines.push_back("- " + url);
  }

  const std::string_view output = record.recent_output;
  const bool verify = intent::finite_verify_intent(record.intent);
  if (record.status == st::READY_BACKGROUND && record.intent == intent::RUN_APP) {
    const std::string build_status =
        record.run_app_build_status.empty() ? std::string(boundary::BUILD_STATUS_READY) : record.run_app_build_status;
    lines.emplace_back("current_result:");
    if (build_status != boundary::BUILD_STATUS_FAILED) {
      lines.push_back(record.detected_urls.empty() ? std::string("- app_url: not detected yet")
                                                   : "- app_url: " + record.detected_urls.front());
      lines.emplace_back("- run_app_outcome: ready");
    } else {
      lines.emplace_back("- run_app_outcome: failed");
      lines.emplace_back("- build_status: failed");
      std::size_t listed = 0;
      for (const auto& error : record.run_app_build_errors) {
        // The counter advances for each error looked at, even one that prints nothing, so at most
        // the first four are considered.
        if (listed++ == LISTED_BUILD_ERRORS) break;
        if (!error.path.empty() && error.line != 0) {
          lines.push_back("- build_error: " + error.path + ":" + std::to_string(error.line) + " " + error.kind);
        } else if (error.kind == markers::BUILD_FAILED_KIND) {
          lines.emplace_back("- build_error: Build failed");
        }
      }
      // A server whose build failed can still have a URL. It is labelled as the process's, not the
      // app's, so that it does not read as a working app.
      if (!record.detected_urls.empty()) lines.push_back("- process_url: " + record.detected_urls.front());
    }
  } else if (verify) {
    if (boundary::is_finished_status(record.status)) {
      lines.emplace_back("Result:");
      // Compiler errors allow the longer limit of 60 lines and drop ignored paths; without them 20
      // lines of unfiltered output are enough. With no output left, a sentence stands in, and only
      // a completed command is said to have no compiler errors.
      if (!record.run_app_build_errors.empty()) {
        push_block(lines, shaping::bounded_output(shaping::filter_ignored_path_lines(output), VERIFY_ERROR_LINES));
      } else {
        std::string tail = shaping::bounded_output(output, TAIL_LINES);
        if (!tail.empty()) {
          push_block(lines, std::move(tail));
        } else {
          lines.emplace_back(record.status == st::COMPLETED ? "- no compiler errors" : "- no compiler markers in output");
        }
      }
    } else if (record.status == st::BLOCKED_FOR_INPUT) {
      push_prompt(lines, output);
    }
  } else if (record.status == st::FAILED && platform::text::is_blank(output)) {
    // A failure without output would otherwise leave the reader nothing but the status, so this
    // line states the outcome.
    lines.emplace_back("current_result:");
    lines.emplace_back("- failure: command exited non-zero");
  } else if (record.status == st::BLOCKED_FOR_INPUT) {
    push_prompt(lines, output);
  }

  // Verify intents are excluded because their branch above already chose what output to show.
  if (!is_receipt_live(record.status) && !verify && !platform::text::is_blank(output)) {
    std::string remainder = shaping::filter_ignored_path_lines(output);
    // The limit is measured on the filtered text: 32999 characters are still shown, while 33000
    // drop the whole section.
    if (!remainder.empty() && platform::text::count_chars(remainder) <= RECENT_OUTPUT_MAX_CHARS) {
      lines.emplace_back("recent_output:");
      push_block(lines, std::move(remainder));
    }
  }

  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Newlines go between lines only, so the receipt has no final newline of its own.
    if (i > 0) text.push_back('\n');
    text += lines[i];
  }
  return text;
}

}  // namespace terminal::receipt
