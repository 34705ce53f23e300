// Runs one terminal command for the agent. It is reached from
// house_tools/dispatch/terminal_run.cpp and calls back there for the brain
// store folders and the empty-command text, so that both refuse the same
// commands in the same words.

#include "house_tools/terminal/run_tool.hpp"

#include <system_error>
#include <variant>

#include "house_tools/dispatch/terminal_run.hpp"
#include "house_tools/terminal/redirects.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"
#include "terminal/intent/intent.hpp"
#include "terminal/receipt/receipt.hpp"
#include "terminal/shaping/shaping.hpp"
#include "workspace_files/leading_cd/leading_cd.hpp"

namespace house_tools::terminal {
namespace {

namespace fs = std::filesystem;
namespace lcd = workspace_files::leading_cd;
namespace st = ::terminal::boundary::status;

class RunToolIntentSource final : public lcd::TerminalIntentSource {
 public:
  std::string terminal_intent(std::string_view command) const override {
    return ::terminal::intent::terminal_intent(command);
  }
};

std::optional<std::string> term_non_blank(const std::optional<std::string>& text) {
  if (!text || platform::text::trim(*text).empty()) return std::nullopt;
  return text;
}

bool term_contained_in(const fs::path& root, const fs::path& folder) {
  auto contained = platform::fs::is_contained(root, folder);
  return contained && *contained;
}

// A finished build that did not plainly succeed.
bool term_shows_failure(const TerminalBoundary& boundary) {
  if (boundary.status == st::FAILED || boundary.status == st::STOPPED) return true;
  if (boundary.status != st::COMPLETED) return false;
  return !(boundary.exit_code == 0 && boundary.run_app_build_errors.empty());
}

TerminalBoundary resolve_blocked_pty(TerminalBoundary boundary, const TerminalExecuteRequest& request,
                                     TerminalRunner& runner, const SideCallHook& side_calls) {
  for (std::uint8_t attempt = 1; attempt <= BLOCKED_MAX_ATTEMPTS; ++attempt) {
    if (boundary.status != st::BLOCKED_FOR_INPUT || !side_calls) break;
    auto reply = side_calls(BLOCKED_DECISION_KIND, blocked_prompt(request.command, boundary, attempt));
    if (!reply || reply_text(*reply, "action") != "send_input") break;
    auto next = runner.send_input_and_reobserve(boundary.session_id, reply_text(*reply, "input"));
    if (!next) break;
    boundary = std::move(*next);
  }
  return boundary;
}

std::optional<TerminalBoundary> typed_build_repair_and_rerun(TerminalRunner& runner,
                                                             const TerminalExecuteRequest& request,
                                                             const TerminalBoundary& failed);

ResolvedOutcome recover_known_terminal_failure(TerminalBoundary boundary, const TerminalExecuteRequest& request,
                                               TerminalRunner& runner, const SideCallHook& side_calls) {
  if (architecture_owns_success(boundary)) return {std::move(boundary), typed_success_settlement(), {}};
  bool repaired = false;
  if (::terminal::intent::command_is_finite_build(request.command) && term_shows_failure(boundary)) {
    if (auto rerun = typed_build_repair_and_rerun(runner, request, boundary)) {
      boundary = std::move(*rerun);
      repaired = true;
      if (architecture_owns_success(boundary)) return {std::move(boundary), typed_success_settlement(), {}};
    }
  }
  if (!terminal_command_uses_purpose_side_call(boundary)) return {std::move(boundary), std::nullopt, {}};
  auto settlement = settle_terminal_purpose(request.command, boundary, side_calls);
  if (!settlement) return {std::move(boundary), std::nullopt, {}};
  if (!repaired && settlement->result_classification == DEPENDENCY_STORE_CORRUPTION &&
      boundary.intent != ::terminal::intent::RUN_APP) {
    if (auto rerun = typed_build_repair_and_rerun(runner, request, boundary)) {
      boundary = std::move(*rerun);
      if (architecture_owns_success(boundary)) return {std::move(boundary), typed_success_settlement(), {}};
      if (auto again = settle_terminal_purpose(request.command, boundary, side_calls)) settlement = std::move(again);
    }
  }
  return {std::move(boundary), std::move(settlement), {}};
}

struct TermCondensed {
  std::string answer;
  std::string suggested;
};

platform::Json condense_prompt(std::string_view command, std::string_view bounded);

std::optional<TermCondensed> apply_size_rule(const TerminalBoundary& boundary, std::string_view command,
                                             const SideCallHook& side_calls) {
  const std::string filtered = ::terminal::shaping::filter_ignored_path_lines(boundary.recent_output);
  if (platform::text::count_chars(filtered) <= CONDENSE_THRESHOLD_CHARS) return std::nullopt;
  const std::string bounded = ::terminal::shaping::tail_chars(filtered, CONDENSE_INPUT_CHARS);
  std::optional<platform::Json> reply;
  if (side_calls) reply = side_calls(OUTPUT_CONDENSE_KIND, condense_prompt(command, bounded));
  if (reply) {
    std::string answer(platform::text::trim(reply_text(*reply, "answer")));
    if (!answer.empty()) {
      return TermCondensed{std::move(answer),
                           std::string(platform::text::trim(reply_text(*reply, "suggested_next_command")))};
    }
  }
  return TermCondensed{std::string(CONDENSE_WITHHELD_ANSWER), ""};
}

// The receipt of a stopped command whose output it left out for its length
// ends with the last lines of that output: no side call condenses it after a
// stop, and without them the model would not know how the command went.
void append_stopped_output_tail(TerminalCourier& courier, const TerminalBoundary& boundary) {
  // A verify command's receipt already ends with its last lines.
  if (courier.receipt_text.find("```text\n") != std::string::npos) return;
  const std::string filtered = ::terminal::shaping::filter_ignored_path_lines(boundary.recent_output);
  if (platform::text::count_chars(filtered) <= ::terminal::receipt::RECENT_OUTPUT_MAX_CHARS) return;
  std::string tail = ::terminal::shaping::bounded_output(filtered, ::terminal::receipt::TAIL_LINES);
  if (tail.empty()) return;
  std::string kept = ::terminal::shaping::tail_chars(tail, STOPPED_TAIL_MAX_CHARS);
  if (kept.size() < tail.size()) kept = "\u2026" + kept;
  courier.receipt_text += "\nrecent_output (last " + std::to_string(::terminal::receipt::TAIL_LINES) +
                          " lines):\n```text\n" + kept + "\n```";
}

TerminalExecuteResult term_refusal(const TerminalExecuteRequest& request, std::string_view command,
                                   const TerminalBoundary& boundary, std::string_view diagnosis, std::string_view hint,
                                   const std::optional<std::string>& settled) {
  return {mint_terminal_cannot_complete_courier(request.call_id, command, request.command, boundary, diagnosis, hint),
          settled};
}

}  // namespace

std::string dep_store_repair_command(const fs::path& folder) {
  std::string manager = "npm";
  std::error_code error;
  if (fs::is_regular_file(folder / "pnpm-lock.yaml", error))
    manager = "pnpm";
  else if (fs::is_regular_file(folder / "yarn.lock", error))
    manager = "yarn";
  else if (fs::is_regular_file(folder / "bun.lock", error) || fs::is_regular_file(folder / "bun.lockb", error))
    manager = "bun";
  // "--" and "./" keep a strange folder name or working directory from
  // turning the delete into anything but this one folder's node_modules.
  return "rm -rf -- ./node_modules && " + manager + " install";
}

namespace {

// Deletes and reinstalls node_modules, then reruns the request's command
// once; the rerun's boundary, or nothing when no rerun took place. Repairs
// only a folder inside the bound root that holds a package.json.
std::optional<TerminalBoundary> typed_build_repair_and_rerun(TerminalRunner& runner,
                                                             const TerminalExecuteRequest& request,
                                                             const TerminalBoundary& failed) {
  fs::path folder;
  if (!platform::text::trim(failed.cwd).empty())
    folder = failed.cwd;
  else if (request.cwd)
    folder = *request.cwd;
  const auto root = term_non_blank(request.workspace_root);
  if (!root || folder.empty() || !term_contained_in(*root, folder)) return std::nullopt;
  std::error_code error;
  if (!fs::is_regular_file(folder / "package.json", error)) return std::nullopt;

  auto repair = runner.run_watched(dep_store_repair_command(folder), platform::fs::path_to_text_lossy(folder));
  if (!repair) return std::nullopt;
  const TerminalBoundary& repaired = repair->boundary;
  if (repaired.status != st::COMPLETED || (repaired.exit_code && *repaired.exit_code != 0)) return std::nullopt;

  auto rerun = runner.run_watched(request.command, request.cwd);
  if (!rerun) return std::nullopt;
  return std::move(rerun->boundary);
}

}  // namespace

ResolvedOutcome resolve_outcome(const WatchedOutcome& outcome, const TerminalExecuteRequest& request,
                                TerminalRunner& runner, const SideCallHook& side_calls) {
  if (outcome.cannot_complete) return {outcome.boundary, std::nullopt, outcome.cannot_complete};
  TerminalBoundary boundary = outcome.boundary;
  if (boundary.status == st::BLOCKED_FOR_INPUT)
    boundary = resolve_blocked_pty(std::move(boundary), request, runner, side_calls);
  return recover_known_terminal_failure(std::move(boundary), request, runner, side_calls);
}

namespace {

// The "terminal-output-condense" question for an output tail.
platform::Json condense_prompt(std::string_view command, std::string_view bounded) {
  platform::Json instructions = platform::Json::object();
  instructions["role"] = "A terminal command produced large output. Condense it for the coding agent.";
  instructions["outcomes"] = {
      "answer — what happened, one concise paragraph (the agent reads this instead of the raw output)",
      "suggested_next_command — a better next call, or empty if the command already answered its intent"};
  instructions["rules"] = {"Do not echo the raw output; the agent will not see it.",
                           "answer must be a faithful summary of what the bounded response shows.",
                           "Only set suggested_next_command when a concrete next call would help; otherwise leave it "
                           "empty."};
  platform::Json input = platform::Json::object();
  input["command"] = std::string(command);
  input["terminal_response_bounded"] =
      platform::text::trim(bounded).empty() ? std::string("(empty)") : std::string(bounded);
  input["instructions"] = std::move(instructions);
  return input;
}

}  // namespace

platform::Result<TerminalExecuteResult> execute_terminal(const TerminalExecuteRequest& request, TerminalRunner& runner,
                                                         const SideCallHook& side_calls,
                                                         const TerminalToolSetup& setup) {
  if (platform::text::trim(request.command).empty()) {
    return platform::fail(std::string(dispatch::EMPTY_COMMAND_TEXT));
  }
  const auto root_text = term_non_blank(request.workspace_root);
  if (!root_text) return platform::fail(std::string(NO_BOUND_FOLDER_TEXT));
  const std::string root = *root_text;
  std::string cwd = term_non_blank(request.cwd).value_or(root);
  if (!term_contained_in(root, cwd)) cwd = root;

  std::string command = request.command;
  std::string directory = cwd;
  std::optional<std::string> settled;

  const auto& brain = setup.brain ? *setup.brain : dispatch::brain_store_folders();
  auto peeled = lcd::peel_existing_workspace_cd(brain, request.command, cwd, root);
  if (const auto* refused = std::get_if<lcd::Refused>(&peeled)) {
    const fs::path listing = refused->working_directory.empty() ? fs::path(cwd) : fs::path(refused->working_directory);
    const auto text = lcd::unresolved_cd_settlement(refused->code, refused->target, refused->resolved, listing);
    return term_refusal(request, request.command, synthetic_unresolved_cd_boundary(request.command, cwd), text.message,
                        text.advice, std::nullopt);
  }
  if (const auto* done = std::get_if<lcd::Peeled>(&peeled)) {
    command = done->command;
    directory = done->working_directory;
  }
  if (!lcd::same_directory(directory, cwd)) settled = platform::fs::path_to_text_lossy(directory);

  if (platform::text::trim(command).empty()) {
    if (!settled) return TerminalExecuteResult{mint_settled_bind_cd_courier(request.call_id, directory), std::nullopt};
    return TerminalExecuteResult{mint_settled_retarget_cd_courier(request.call_id, request.command, *settled), settled};
  }

  command = lcd::strip_redundant_output_cap(RunToolIntentSource{}, command);

  const auto verify = resolve_verify_redirect(command, directory, root);
  if (const auto* refuse = std::get_if<Refuse>(&verify)) {
    // Nothing of the command ran: the refusal names the command as written.
    return term_refusal(request, request.command, synthetic_no_verify_target_boundary(request.command, directory),
                        refuse->diagnosis, refuse->hint, settled);
  }
  if (const auto* redo = std::get_if<RedirectRedo>(&verify)) {
    command = redo->command;
    directory = redo->folder;
  }

  const auto cargo = resolve_cargo_redirect(command, directory, root);
  if (const auto* refuse = std::get_if<Refuse>(&cargo)) {
    return term_refusal(request, command, synthetic_no_cargo_manifest_boundary(command, directory), refuse->diagnosis,
                        refuse->hint, settled);
  }
  if (const auto* move = std::get_if<RunInFolder>(&cargo)) directory = move->folder;

  const auto node = resolve_node_manifest_redirect(command, directory, root);
  if (const auto* refuse = std::get_if<Refuse>(&node)) {
    return term_refusal(request, command, synthetic_no_node_manifest_boundary(command, directory), refuse->diagnosis,
                        refuse->hint, settled);
  }
  if (const auto* move = std::get_if<RunInFolder>(&node)) directory = move->folder;

  if (auto missing = resolve_missing_test_path(command, directory)) {
    return term_refusal(request, command, synthetic_missing_test_path_boundary(command, directory),
                        missing_test_path_diagnosis(*missing), MISSING_TEST_PATH_HINT, settled);
  }

  auto outcome = runner.run_watched(command, directory);
  if (!outcome) {
    if (is_runner_cancelled(outcome.error())) return platform::fail(outcome.error());
    return platform::fail(std::string(EXECUTE_FAILED_PREFIX) + outcome.error());
  }

  // A stopped command is told as it stood: no side call, repair or rerun
  // after the person's Stop or the program's closing.
  if (outcome->stopped) {
    TerminalCourier courier =
        mint_terminal_courier(request.call_id, command, request.command, outcome->boundary, {}, std::nullopt);
    append_stopped_output_tail(courier, outcome->boundary);
    return TerminalExecuteResult{std::move(courier), settled, outcome->stopped_by_person};
  }

  const TerminalExecuteRequest ran{request.call_id, command, directory, root};
  ResolvedOutcome resolved = resolve_outcome(*outcome, ran, runner, side_calls);
  if (resolved.cannot_complete) {
    return term_refusal(request, command, resolved.boundary, resolved.cannot_complete->diagnosis,
                        resolved.cannot_complete->hint, settled);
  }
  if (auto condensed = apply_size_rule(resolved.boundary, command, side_calls)) {
    return TerminalExecuteResult{
        mint_terminal_condensed_courier(request.call_id, command, request.command, resolved.boundary, condensed->answer,
                                        condensed->suggested),
        settled};
  }
  return TerminalExecuteResult{
      mint_terminal_courier(request.call_id, command, request.command, resolved.boundary, {}, resolved.settlement),
      settled};
}

}  // namespace house_tools::terminal
