#include "terminal/watcher/watcher.hpp"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

#include "platform/process/fd.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "terminal/boundary/boundary.hpp"
#include "terminal/core/packet.hpp"
#include "terminal/intent/intent.hpp"
#include "terminal/shaping/shaping.hpp"
#include "workspace_files/paths/resolution.hpp"
#include "workspace_files/paths/vocab.hpp"

namespace terminal::watcher {
namespace {

namespace st = boundary::status;
using session::Clock;
using session::NativeTerminalSession;

// A signal death reads as the shell reports it.
constexpr std::int32_t SIGNAL_EXIT_BASE = 128;

RunAppEvaluation evaluate_scanned(bool has_url, const std::vector<markers::RunAppBuildError>& found,
                                  std::optional<Instant> url_seen_at, Instant now, config::Millis settle) {
  RunAppEvaluation out;
  out.state = std::string(RUN_APP_PENDING);
  if (!has_url) return out;
  const Instant reference = url_seen_at.value_or(now);
  out.url_seen_at = reference;
  if (!found.empty()) {
    out.state = std::string(boundary::BUILD_STATUS_FAILED);
    out.reached = true;
    out.build_errors = found;
    return out;
  }
  if (std::chrono::duration_cast<config::Millis>(now - reference) >= settle) {
    out.state = std::string(boundary::BUILD_STATUS_READY);
    out.reached = true;
  }
  return out;
}

// The run-app evaluation of a session's output; the scan is redone only when
// new output has arrived, so an idle app costs nothing per tick.
platform::Result<RunAppEvaluation> evaluate_session(const NativeTerminalSession& session, Instant now,
                                                    config::Millis settle) {
  auto& cells = *session.cells;
  bool has_url = false;
  std::vector<markers::RunAppBuildError> found;
  {
    auto output = VV_TRY(cells.output.lock());
    auto scan = VV_TRY(cells.run_app_scan.lock());
    if (scan->scanned_end != output->end()) {
      const std::string visible = shaping::strip_ansi(output->text);
      scan->scanned_end = output->end();
      scan->has_url = !shaping::extract_urls(visible).empty();
      scan->markers = scan->has_url ? markers::detect_compiler_markers(visible)
                                    : std::vector<markers::RunAppBuildError>{};
    }
    has_url = scan->has_url;
    found = scan->markers;
  }
  auto seen = VV_TRY(cells.app_url_seen_at.lock());
  RunAppEvaluation evaluation = evaluate_scanned(has_url, found, *seen, now, settle);
  if (evaluation.url_seen_at) *seen = evaluation.url_seen_at;
  return evaluation;
}

platform::Result<void> store_run_app_result(const NativeTerminalSession& session, const RunAppEvaluation& evaluation,
                                            std::string& status) {
  *VV_TRY(session.cells->run_app_build_status.lock()) = evaluation.state;
  *VV_TRY(session.cells->run_app_build_errors.lock()) = evaluation.build_errors;
  status = std::string(st::READY_BACKGROUND);
  return {};
}

bool path_token_start(char previous) {
  return previous == ' ' || previous == '\t' || previous == '\n' || previous == '\r' || previous == '"' ||
         previous == '\'' || previous == '=';
}

bool token_end_char(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '&' || c == ';' ||
         c == '<' || c == '>' || c == '|';
}

std::vector<std::string> collect_root_tokens(std::string_view command) {
  std::vector<std::string> tokens;
  bool in_single = false;
  bool in_double = false;
  std::size_t i = 0;
  while (i < command.size()) {
    const char c = command[i];
    if (c == '\'' && !in_double) {
      in_single = !in_single;
      ++i;
      continue;
    }
    if (c == '"' && !in_single && !(in_double && i > 0 && command[i - 1] == '\\')) {
      in_double = !in_double;
      ++i;
      continue;
    }
    if (c == '/' && (i == 0 || path_token_start(command[i - 1]))) {
      std::size_t end = i;
      while (end < command.size()) {
        const char e = command[end];
        if (in_double ? (e == '"' && command[end - 1] != '\\') : in_single ? e == '\'' : token_end_char(e)) break;
        ++end;
      }
      std::string_view token = command.substr(i, end - i);
      while (!token.empty() && (token.back() == '/' || token.back() == '\\')) token.remove_suffix(1);
      if (!token.empty() && std::find(tokens.begin(), tokens.end(), token) == tokens.end()) {
        tokens.emplace_back(token);
      }
      i = end;
      continue;
    }
    ++i;
  }
  return tokens;
}

bool replacement_end(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '&' || c == '/' ||
         c == ';' || c == '<' || c == '>' || c == '\\' || c == '|';
}

std::string replace_token(std::string_view text, std::string_view token, std::string_view replacement) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t hit = text.find(token, pos);
    if (hit == std::string_view::npos) break;
    const bool starts_ok = hit == 0 || path_token_start(text[hit - 1]);
    const std::size_t after = hit + token.size();
    const bool ends_ok = after == text.size() || replacement_end(text[after]);
    out.append(text.substr(pos, hit - pos));
    if (starts_ok && ends_ok) {
      out.append(replacement);
    } else {
      out.append(token.substr(0, 1));
      pos = hit + 1;
      continue;
    }
    pos = after;
  }
  out.append(text.substr(pos));
  return out;
}

struct WatcherState {
  // Our own copy of the child's pidfd, so a tick ends the moment the process
  // does; empty without one.
  platform::process::UniqueFd exit_fd;
  std::string id;
  NativeTerminalSession session;
  std::string intent;
  // An install followed by a server: it settles in the background at its
  // deadline although its install makes it look finite.
  bool installs_then_serves = false;
  std::optional<config::Millis> deadline;
  Instant started;
  WatchCallbacks callbacks;
  config::TerminalTimings timings;
};

// A callback that throws must not end the watcher before its waiters hear.
void call(const PacketCallback& callback, const std::string& id, const std::string& packet) {
  if (!callback) return;
  try {
    callback(id, packet);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[desktop] terminal callback failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "[desktop] terminal callback failed\n");
  }
}

platform::Result<std::string> read_status(const NativeTerminalSession& session) {
  return *VV_TRY(session.cells->status.lock());
}

// The one report of a watcher that cannot go on: a failed record with the
// reason in its output, so nobody waits for a packet that never comes.
void fail_waiters(const WatcherState& state, const std::string& error) {
  boundary::TerminalBoundary record;
  record.status = std::string(st::FAILED);
  record.reason = boundary::derive_reason(record.status, "", false);
  record.command = state.session.command;
  record.cwd = state.session.cwd;
  record.session_id = state.id;
  record.intent = state.intent;
  record.recent_output = "terminal watcher failed: " + error;
  record.stdin_policy = std::string(state.session.stdin_open ? boundary::STDIN_OPEN : boundary::STDIN_CLOSED);
  record.spawn_modality = std::string(state.session.is_pty ? boundary::MODALITY_PTY : boundary::MODALITY_PIPE);
  record.pid = state.session.pid;
  const std::string packet = boundary::packet_json(record);
  call(state.callbacks.on_completion, state.id, packet);
  if (!state.session.cells->boundary_signal.peek()) state.session.cells->boundary_signal.set(packet);
  state.session.cells->completion_signal.set(packet);
}

// Only the process's end (or a stop) can move this session: no prompt (no
// terminal), no deadline and no address to wait for.
bool ends_only_by_exit(const WatcherState& state) {
  return state.exit_fd && !state.session.is_pty && !state.deadline && state.intent != intent::RUN_APP;
}

// Sleeps one poll interval, or less when the process ends meanwhile.
void pause(const WatcherState& state) {
  if (state.exit_fd) {
    const auto interval =
        ends_only_by_exit(state) ? state.timings.exit_only_poll_interval : state.timings.poll_interval;
    pollfd ready{state.exit_fd.get(), POLLIN, 0};
    // Readable means ended: the next tick reaps it and the watcher leaves.
    // A descriptor that fails instead gets a plain sleep, so it cannot spin.
    if (::poll(&ready, 1, static_cast<int>(interval.count())) < 0 || (ready.revents & (POLLERR | POLLNVAL)) != 0) {
      std::this_thread::sleep_for(state.timings.poll_interval);
    }
    return;
  }
  std::this_thread::sleep_for(state.timings.poll_interval);
}

// A finished process's packet carries all of its output.
void settle_output(const WatcherState& state) {
  auto status = read_status(state.session);
  if (status && !boundary::is_live_status(*status)) {
    session::wait_for_readers(*state.session.cells, state.timings.reader_drain_limit);
  }
}

enum class CompletionDelivery { sent, resumed, superseded };

// A packet reaches the completion waiter only while the session still has the
// status the packet carries. A stop (or the process's end) that lands after
// the packet was built would otherwise leave the waiter with the status from
// before it: "superseded" asks for a fresh packet. Input that set the session
// running again ("resumed") leaves the report to its next settling.
platform::Result<CompletionDelivery> deliver_completion(const WatcherState& state, std::string_view packet_status,
                                                        const std::string& packet) {
  const auto moved_on = [](const std::string& now) {
    return boundary::is_live_status(now) ? CompletionDelivery::resumed : CompletionDelivery::superseded;
  };
  // A session that input has just set running again has nothing to report
  // yet; its next settling reports.
  if (packet_status == st::RUNNING) return CompletionDelivery::resumed;
  {
    auto status = VV_TRY(state.session.cells->status.lock());
    if (*status != packet_status) return moved_on(*status);
  }
  // Never under the status lock: a callback may reach back into the core,
  // whose lock a stopping thread may hold while it waits for the status.
  call(state.callbacks.on_completion, state.id, packet);
  // Held while the signal is set, so a stop cannot slip in between the check
  // and the set; the stop's own report then follows this one.
  auto status = VV_TRY(state.session.cells->status.lock());
  if (*status != packet_status) return moved_on(*status);
  state.session.cells->completion_signal.set(packet);
  return CompletionDelivery::sent;
}

bool report_completion(const WatcherState& state) {
  for (;;) {
    settle_output(state);
    auto record = core::terminal_boundary(state.id, state.session);
    if (!record) {
      fail_waiters(state, record.error());
      return false;
    }
    auto delivered = deliver_completion(state, record->status, boundary::packet_json(*record));
    if (!delivered) {
      fail_waiters(state, delivered.error());
      return false;
    }
    if (*delivered != CompletionDelivery::superseded) return true;
  }
}

bool process_quiet_waiting_for_input(const NativeTerminalSession& session, config::Millis quiet, Instant now);
bool try_architecture_auto_confirm(const NativeTerminalSession& session);

// One first-phase tick; true when a boundary holds.
platform::Result<bool> first_phase_tick(WatcherState& state) {
  const NativeTerminalSession& session = state.session;
  VV_TRY(update_status(session));
  const Instant now = Clock::now();
  const auto elapsed = std::chrono::duration_cast<config::Millis>(now - state.started);
  const bool deadline_passed = state.deadline && elapsed >= *state.deadline;
  auto status = VV_TRY(session.cells->status.lock());
  if (*status != st::RUNNING) return true;
  if (state.intent == intent::RUN_APP) {
    auto evaluation = VV_TRY(evaluate_session(session, now, state.timings.app_url_settle));
    if (evaluation.reached) {
      VV_TRY(store_run_app_result(session, evaluation, *status));
      return true;
    }
    if (!evaluation.url_seen_at && elapsed >= state.timings.run_app_ready_deadline) {
      *status = std::string(st::READY_BACKGROUND);
      return true;
    }
    return false;
  }
  if (process_quiet_waiting_for_input(session, state.timings.quiet_for_input, now)) {
    if (try_architecture_auto_confirm(session)) return false;
    *status = std::string(st::BLOCKED_FOR_INPUT);
    return true;
  }
  const bool backgrounds = state.installs_then_serves ||
                           (session.long_running && !intent::finite_verify_intent(state.intent) &&
                            state.intent != intent::DEPLOY_APP && state.intent != intent::PREPARE_PROJECT);
  if (backgrounds && deadline_passed) {
    *status = std::string(st::READY_BACKGROUND);
    return true;
  }
  return false;
}

// After input a busy session settles again within its deadline.
std::optional<config::Millis> input_deadline(const WatcherState& state) {
  if (state.deadline) return state.deadline;
  if (state.intent == intent::RUN_APP) return state.timings.run_app_ready_deadline;
  return std::nullopt;
}

void run_watcher(WatcherState state) {
  const NativeTerminalSession& session = state.session;
  for (;;) {
    auto tick = first_phase_tick(state);
    if (!tick) return fail_waiters(state, tick.error());
    if (*tick) break;
    pause(state);
  }

  settle_output(state);
  auto record = core::terminal_boundary(state.id, session);
  if (!record) return fail_waiters(state, record.error());
  const std::string packet = boundary::packet_json(*record);
  call(state.callbacks.on_boundary, state.id, packet);
  session.cells->boundary_signal.set(packet);
  auto status = read_status(session);
  if (!status) return fail_waiters(state, status.error());
  if (!boundary::is_live_status(*status)) {
    // A finished command reports its boundary packet again as its completion,
    // unless a stop came after the boundary: the waiter must hear the stop.
    auto delivered = deliver_completion(state, record->status, packet);
    if (!delivered) return fail_waiters(state, delivered.error());
    if (*delivered == CompletionDelivery::superseded) report_completion(state);
    return;
  }

  std::string previous = *status;
  for (;;) {
    if (auto updated = update_status(session); !updated) return fail_waiters(state, updated.error());
    (void)maybe_promote_run_app_readiness(session, state.timings);
    auto now_status = read_status(session);
    if (!now_status) return fail_waiters(state, now_status.error());
    const std::string& current = *now_status;
    if (current == st::BLOCKED_FOR_INPUT || current == st::READY_BACKGROUND) {
      // Settled again after input (an app that came back up).
      if (previous == st::RUNNING && !report_completion(state)) return;
    } else if (current == st::RUNNING) {
      const Instant now = Clock::now();
      std::optional<std::string> settle_to;
      if (process_quiet_waiting_for_input(session, state.timings.quiet_for_input, now) &&
          !try_architecture_auto_confirm(session)) {
        settle_to = std::string(st::BLOCKED_FOR_INPUT);
      } else if (auto limit = input_deadline(state)) {
        std::optional<Instant> input_at;
        if (auto last = session.cells->last_input_at.lock()) input_at = **last;
        if (input_at && now - *input_at >= *limit) settle_to = std::string(st::READY_BACKGROUND);
      }
      if (settle_to) {
        bool changed = false;
        {
          auto locked = session.cells->status.lock();
          if (!locked) return fail_waiters(state, locked.error());
          if (**locked == st::RUNNING) {
            **locked = *settle_to;
            changed = true;
          }
        }
        if (changed && !report_completion(state)) return;
      }
    } else {
      break;
    }
    if (auto latest = read_status(session)) previous = *latest;
    pause(state);
  }
  report_completion(state);
}

}  // namespace

RunAppEvaluation evaluate_run_app_boundary(std::string_view visible, std::optional<Instant> url_seen_at,
                                           Instant now, config::Millis settle) {
  const bool has_url = !shaping::extract_urls(visible).empty();
  const auto found = has_url ? markers::detect_compiler_markers(visible) : std::vector<markers::RunAppBuildError>{};
  return evaluate_scanned(has_url, found, url_seen_at, now, settle);
}

platform::Result<void> update_status(const NativeTerminalSession& session) {
  auto& cells = *session.cells;
  auto child = VV_TRY(cells.child.lock());
  if (!*child) return {};
  auto ended = (*child)->try_wait();
  if (!ended) return platform::fail(ended.error());
  if (!*ended) return {};
  const auto& exit = **ended;
  const std::int32_t code = exit.code() ? *exit.code() : SIGNAL_EXIT_BASE + exit.signal().value_or(0);
  *VV_TRY(cells.exit_code.lock()) = code;
  auto status = VV_TRY(cells.status.lock());
  if (*status != st::STOPPED) *status = std::string(code == 0 ? st::COMPLETED : st::FAILED);
  return {};
}

namespace {

// A pseudo-terminal session with open stdin, not long-running, that has shown
// output and been quiet (no output, no input) for `quiet`.
bool process_quiet_waiting_for_input(const NativeTerminalSession& session, config::Millis quiet, Instant now) {
  if (!session.is_pty || !session.stdin_open || session.long_running) return false;
  auto& cells = *session.cells;
  {
    auto output = cells.output.lock();
    if (!output) return false;
    // Most prompts end the output, so the recent tail answers without
    // stripping the whole retained text each tick.
    const std::string& text = (*output)->text;
    std::size_t from = text.size() > 4096 ? text.size() - 4096 : 0;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    if (platform::text::is_blank(shaping::strip_ansi(std::string_view(text).substr(from)))) {
      if (from == 0 || platform::text::is_blank(shaping::strip_ansi(text))) return false;
    }
  }
  if (auto input = cells.last_input_at.lock()) {
    if (**input && now - ***input < quiet) return false;
  }
  auto last = cells.last_output_at.lock();
  if (!last) return false;
  return !**last || now - ***last >= quiet;
}

// Sends the one automatic carriage return a session may get; true when sent
// now.
bool try_architecture_auto_confirm(const NativeTerminalSession& session) {
  if (!session.is_pty || !session.auto_confirm_on_block) return false;
  auto& cells = *session.cells;
  {
    auto used = cells.auto_confirm_used.lock();
    if (!used || **used) return false;
    auto writer = cells.writer.lock();
    if (!writer || !**writer) return false;
    if (!(**writer)->write_all("\r")) return false;
    **used = true;
  }
  if (auto input = cells.last_input_at.lock()) **input = Clock::now();
  return true;
}

}  // namespace

platform::Result<void> maybe_promote_run_app_readiness(const NativeTerminalSession& session,
                                                       const config::TerminalTimings& timings) {
  auto status = VV_TRY(session.cells->status.lock());
  if (*status != st::RUNNING || intent::terminal_intent(session.command) != intent::RUN_APP) return {};
  auto evaluation = VV_TRY(evaluate_session(session, Clock::now(), timings.app_url_settle));
  if (evaluation.reached) VV_TRY(store_run_app_result(session, evaluation, *status));
  return {};
}

std::string rewrite_workspace_root_urls(const workspace_files::paths::BrainDataFolders& brain,
                                        std::string_view command, const std::filesystem::path& root) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& token : collect_root_tokens(command)) {
    if (workspace_files::paths::is_filesystem_absolute_path(token)) continue;
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::path(token), error)) continue;
    auto resolved = workspace_files::paths::resolve_path_under_root(brain, root, token);
    if (!resolved) continue;
    const auto relative = resolved->lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") continue;
    if (!std::filesystem::exists(*resolved, error)) continue;
    std::string replacement = platform::text::decode_utf8_lossy(resolved->string());
    std::replace(replacement.begin(), replacement.end(), '\\', '/');
    if (replacement == token) continue;
    pairs.emplace_back(token, std::move(replacement));
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  std::string out(command);
  for (const auto& [token, replacement] : pairs) out = replace_token(out, token, replacement);
  return out;
}

std::optional<config::Millis> session_deadline(const NativeTerminalSession& session,
                                               const session::StartOptions& options,
                                               const config::TerminalTimings& timings) {
  // Like an app start that shows no sign of being up.
  if (intent::installs_then_serves(session.command)) return timings.run_app_ready_deadline;
  const std::string intent = intent::terminal_intent(session.command);
  if (!session.long_running || intent == intent::RUN_APP || intent == intent::DEPLOY_APP ||
      intent::finite_verify_intent(intent)) {
    return std::nullopt;
  }
  if (options.timeout_ms) return config::Millis(*options.timeout_ms);
  return timings.default_deadline;
}

platform::Result<void> start_watcher(std::string session_id, NativeTerminalSession session,
                                     std::optional<config::Millis> deadline, WatchCallbacks callbacks,
                                     config::TerminalTimings timings) {
  WatcherState state{{}, std::move(session_id), std::move(session), {}, false, deadline, Clock::now(),
                     std::move(callbacks), timings};
  if (auto child = state.session.cells->child.lock(); child && **child && (**child)->exit_fd() >= 0) {
    state.exit_fd = platform::process::UniqueFd(::fcntl((**child)->exit_fd(), F_DUPFD_CLOEXEC, 3));
  }
  state.intent = intent::terminal_intent(state.session.command);
  state.installs_then_serves = intent::installs_then_serves(state.session.command);
  return platform::runtime::spawn("term-watch", [state = std::move(state)]() mutable { run_watcher(std::move(state)); });
}

}  // namespace terminal::watcher
