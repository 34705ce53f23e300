#include "house_tools/terminal/runner.hpp"

#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "house_tools/terminal/boundary_parse.hpp"
#include "house_tools/terminal/redirects.hpp"
#include "platform/text/trim.hpp"
#include "terminal/boundary/payload.hpp"
#include "terminal/intent/intent.hpp"
#include "terminal/windows/window_cores.hpp"

namespace house_tools::terminal {
namespace {

namespace core_ns = ::terminal::core;
namespace intent_ns = ::terminal::intent;

// How often a wait looks at the runner's token inside one wait slice.
constexpr std::chrono::milliseconds CANCEL_LOOK{250};

std::string term_core_lock_error(const std::string& error) { return std::string(CORE_LOCK_PREFIX) + error; }

// The first boundary's packet, handed from the watcher thread to the run.
// Only the first call of the boundary callback fills it.
struct TermFirstBoundarySlot {
  std::mutex mutex;
  std::condition_variable ready;
  bool taken = false;
  std::optional<std::string> packet;
};

// The events carry the payload every sender of them uses.
platform::Json term_event_payload(const std::string& session_id, const std::string& packet) {
  namespace boundary = ::terminal::boundary;
  return platform::Json(boundary::to_json(boundary::terminal_boundary_payload(session_id, packet)));
}

// The code a shell gives a process that a signal ended: the signal's number
// above this base.
constexpr std::int32_t SIGNAL_EXIT_BASE = 128;

// A command the turn's stop cut short, as the stop left it. The program's way
// out ends every session of the process with SIGTERM (then SIGKILL) without
// the core's stop, so the watcher saw the command fail with the code of our
// own signal: it was stopped, and that code is the stop's, not the command's.
// A command that completed as the stop came stays completed.
WatchedOutcome stopped_outcome(TerminalBoundary boundary) {
  namespace st = ::terminal::boundary::status;
  if (boundary.status != st::COMPLETED) {
    boundary.status = std::string(st::STOPPED);
    boundary.reason = std::string(::terminal::boundary::reason::STOPPED);
    if (boundary.exit_code == SIGNAL_EXIT_BASE + SIGTERM || boundary.exit_code == SIGNAL_EXIT_BASE + SIGKILL) {
      boundary.exit_code.reset();
    }
  }
  return WatchedOutcome{std::move(boundary), {}, true};
}

// A command a person stopped from a window while the turn waited on it. The
// core marked the stop before the process ended, so the code our own signal
// left is the stop's here too.
WatchedOutcome person_stopped_outcome(TerminalBoundary boundary) {
  WatchedOutcome outcome = stopped_outcome(std::move(boundary));
  outcome.stopped_by_person = outcome.boundary.status == ::terminal::boundary::status::STOPPED;
  outcome.stopped = outcome.stopped_by_person;
  return outcome;
}

std::string term_current_dir_or_dot() {
  std::error_code error;
  auto here = std::filesystem::current_path(error);
  if (error || here.empty()) return ".";
  return here.string();
}

}  // namespace

bool is_runner_cancelled(std::string_view error) { return error == RUNNER_CANCELLED_TEXT; }

std::string host_stop_notice(std::chrono::milliseconds elapsed, std::chrono::milliseconds quiet) {
  return "The process was still running after " + std::to_string(elapsed.count() / 1000) +
         "s and produced no new output for " + std::to_string(quiet.count() / 1000) + "s. The host stopped it.";
}

NativeTerminalCoreRunner::NativeTerminalCoreRunner(core_ns::SharedTerminalCore core, std::string thread_id,
                                                   WindowEmit window, platform::runtime::CancellationToken cancel,
                                                   RunnerTimings timings)
    : core_(std::move(core)),
      thread_id_(std::move(thread_id)),
      window_(std::move(window)),
      cancel_(std::move(cancel)),
      timings_(timings) {}

std::optional<NativeTerminalCoreRunner> NativeTerminalCoreRunner::from_app(
    const app_shell::AppHandle& app, const std::optional<std::string>& label, std::string_view thread_id,
    platform::runtime::CancellationToken cancel, RunnerTimings timings) {
  if (!label) return std::nullopt;
  const std::string trimmed_label(platform::text::trim(*label));
  const std::string trimmed_thread(platform::text::trim(thread_id));
  if (trimmed_label.empty() || trimmed_thread.empty()) return std::nullopt;
  auto core = ::terminal::windows::terminal_core_for_label(app, trimmed_label);
  if (!core) return std::nullopt;
  WindowEmit window;
  bool open = false;
  for (const auto& existing : app.shell().window_labels()) open = open || existing == trimmed_label;
  if (open) {
    // Held weakly: a session's watcher may outlive the window and the shell.
    window = [shell = app.weak_shell(), trimmed_label](std::string_view event, const platform::Json& payload) {
      auto live = shell.lock();
      if (!live) return;
      try {
        (void)live->emit_to(trimmed_label, event, payload);
      } catch (...) {
        // A window that cannot take the event any more misses it; the run goes on.
      }
    };
  }
  return NativeTerminalCoreRunner(std::move(*core), trimmed_thread, std::move(window), std::move(cancel), timings);
}

platform::Result<WatchedOutcome> NativeTerminalCoreRunner::run_watched(std::string_view command,
                                                                       const std::optional<std::string>& cwd) {
  return run_with_options(command, cwd, {});
}

platform::Result<WatchedOutcome> NativeTerminalCoreRunner::run_with_options(std::string_view command,
                                                                            const std::optional<std::string>& cwd,
                                                                            ::terminal::session::StartOptions options) {
  const std::string fixed = deterministic_command_fixup(command);
  const std::string working_dir = (cwd && !platform::text::trim(*cwd).empty()) ? *cwd : term_current_dir_or_dot();

  auto slot = std::make_shared<TermFirstBoundarySlot>();
  ::terminal::watcher::WatchCallbacks callbacks;
  WindowEmit window = window_;
  callbacks.on_boundary = [window, slot](const std::string& session_id, const std::string& packet) {
    if (window) window(TERMINAL_BOUNDARY_EVENT, term_event_payload(session_id, packet));
    std::lock_guard lock(slot->mutex);
    if (slot->taken) return;
    slot->taken = true;
    slot->packet = packet;
    slot->ready.notify_all();
  };
  if (window) {
    callbacks.on_completion = [window](const std::string& session_id, const std::string& packet) {
      window(TERMINAL_COMPLETION_EVENT, term_event_payload(session_id, packet));
    };
  }

  options.lane = thread_id_;
  std::string session_id;
  // Held from its start: a person may stop it from the window before it is
  // up, which takes it out of the core.
  std::optional<::terminal::session::NativeTerminalSession> held;
  ::terminal::config::Millis drain_limit{};
  {
    auto locked = core_->lock();
    if (!locked) return platform::fail(term_core_lock_error(locked.error()));
    auto ack = (*locked)->start_and_watch(fixed, working_dir, options, std::move(callbacks));
    if (!ack) return platform::fail(ack.error());
    session_id = ack->session_id;
    held = (*locked)->session(session_id);
    if (!held) return platform::fail(std::string(core_ns::SESSION_NOT_FOUND_TEXT));
    drain_limit = (*locked)->config().timings.reader_drain_limit;
  }

  if (intent_ns::terminal_intent(fixed) != intent_ns::RUN_APP) {
    return await_held_completion(session_id, *held, drain_limit, fixed);
  }

  // An app start is handed back at its first boundary when that one is ready.
  std::optional<std::string> first;
  while (!first) {
    // Stopped before it was up: the wait below sees the token at once and
    // hands back the stopped session, what it printed included.
    if (cancel_.is_cancelled()) return await_held_completion(session_id, *held, drain_limit, fixed);
    {
      std::unique_lock lock(slot->mutex);
      slot->ready.wait_for(lock, CANCEL_LOOK, [&] { return slot->packet.has_value(); });
      if (slot->packet) {
        first = slot->packet;
        break;
      }
    }
    bool gone = false;
    {
      auto locked = core_->lock();
      if (!locked) return platform::fail(term_core_lock_error(locked.error()));
      gone = !(*locked)->session_watch_face(session_id);
    }
    // Stopped from the window before it was up (the stop marks it under the
    // core's lock as it takes it out): the wait hands it back as the
    // person's stop.
    if (held->cells->stopped_by_person) return await_held_completion(session_id, *held, drain_limit, fixed);
    if (gone) return platform::fail(std::string(BOUNDARY_CHANNEL_CLOSED_TEXT));
  }
  auto boundary = parse_boundary(*first);
  if (!boundary) return platform::fail(boundary.error());
  if (::terminal::boundary::host_execute_boundary_is_ready(*boundary) && !held->cells->stopped_by_person) {
    return WatchedOutcome{std::move(*boundary), {}};
  }
  return await_held_completion(session_id, *held, drain_limit, fixed);
}

platform::Result<WatchedOutcome> NativeTerminalCoreRunner::stopped_wait(
    std::string_view session_id, const ::terminal::session::NativeTerminalSession& held,
    ::terminal::config::Millis drain_limit) {
  std::optional<std::string> packet;
  {
    auto locked = core_->lock();
    if (!locked) return platform::fail(term_core_lock_error(locked.error()));
    auto face = (*locked)->session_watch_face(session_id);
    if (face && face->status == ::terminal::boundary::status::READY_BACKGROUND) {
      return platform::fail(std::string(RUNNER_CANCELLED_TEXT));
    }
    if (face && ::terminal::boundary::is_live_status(face->status)) {
      auto stopped = (*locked)->stop_maybe_lane(session_id, thread_id_);
      if (stopped) packet = std::move(*stopped);
    }
  }
  // Ended by itself as the stop came, or by the program's closing.
  if (!packet) packet = core_ns::settled_packet_json(session_id, held, drain_limit);
  if (!packet) return platform::fail(std::string(RUNNER_CANCELLED_TEXT));
  auto boundary = parse_boundary(*packet);
  if (!boundary) return platform::fail(std::string(RUNNER_CANCELLED_TEXT));
  return stopped_outcome(std::move(*boundary));
}

platform::Result<WatchedOutcome> NativeTerminalCoreRunner::await_finite_completion(std::string_view session_id,
                                                                                   std::string_view command) {
  // The run keeps its own hold on the session: the window's terminal panel
  // reads a finished session out of the core, and a stop takes it out too,
  // while this run still owes the turn its final packet.
  std::optional<::terminal::session::NativeTerminalSession> held;
  ::terminal::config::Millis drain_limit{};
  {
    auto locked = core_->lock();
    if (!locked) return platform::fail(term_core_lock_error(locked.error()));
    held = (*locked)->session(session_id);
    if (!held) return platform::fail(std::string(core_ns::SESSION_NOT_FOUND_TEXT));
    drain_limit = (*locked)->config().timings.reader_drain_limit;
  }
  return await_held_completion(session_id, *held, drain_limit, command);
}

platform::Result<WatchedOutcome> NativeTerminalCoreRunner::await_held_completion(
    std::string_view session_id, const ::terminal::session::NativeTerminalSession& session,
    ::terminal::config::Millis drain_limit, std::string_view command) {
  const ::terminal::session::NativeTerminalSession* held = &session;
  const auto& cells = held->cells;
  const auto start = std::chrono::steady_clock::now();
  const std::string intent = intent_ns::terminal_intent(command);
  const bool finite = intent != intent_ns::DEPLOY_APP && intent != "deploy_and_confirm_live" &&
                      intent != intent_ns::RUN_APP && intent != intent_ns::PREPARE_PROJECT &&
                      !intent_ns::is_unambiguous_live_server(command) && !intent_ns::installs_then_serves(command);

  while (true) {
    std::optional<std::string> packet;
    const auto slice_end = std::chrono::steady_clock::now() + timings_.wait_slice;
    while (!packet) {
      if (cancel_.is_cancelled()) return stopped_wait(session_id, *held, drain_limit);
      const auto now = std::chrono::steady_clock::now();
      if (now >= slice_end) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(slice_end - now);
      packet = cells->completion_signal.wait_for(std::min(left, CANCEL_LOOK));
    }
    if (packet) {
      cells->completion_signal.clear();
      auto boundary = parse_boundary(*packet);
      if (!boundary) return platform::fail(boundary.error());
      // Ended by the stop that ended every session as the program closed.
      if (cancel_.is_cancelled()) return stopped_outcome(std::move(*boundary));
      if (cells->stopped_by_person) return person_stopped_outcome(std::move(*boundary));
      return WatchedOutcome{std::move(*boundary), {}};
    }

    const auto face = core_ns::watch_face_of(*held);
    if (!face) return platform::fail(std::string(core_ns::SESSION_NOT_FOUND_TEXT));
    // A session that settled as running in the background (a server after
    // its install, at its deadline) is handed back as it stands, like an app
    // start at its first boundary.
    if (!::terminal::boundary::is_live_status(face->status) ||
        face->status == ::terminal::boundary::status::READY_BACKGROUND) {
      const auto final_packet = core_ns::settled_packet_json(session_id, *held, drain_limit);
      if (!final_packet) return platform::fail(std::string(core_ns::SESSION_NOT_FOUND_TEXT));
      auto boundary = parse_boundary(*final_packet);
      if (!boundary) return platform::fail(boundary.error());
      if (cells->stopped_by_person) return person_stopped_outcome(std::move(*boundary));
      return WatchedOutcome{std::move(*boundary), {}};
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const std::chrono::milliseconds quiet(face->quiet_ms);
    if (finite && elapsed >= timings_.finite_run_limit && quiet >= timings_.quiet_limit) {
      auto stopped = stop_session(session_id);
      if (!stopped) return platform::fail(stopped.error());
      auto boundary = parse_boundary(*stopped);
      if (!boundary) return platform::fail(boundary.error());
      return WatchedOutcome{std::move(*boundary), WatchedOutcome::CannotComplete{host_stop_notice(elapsed, quiet), ""}};
    }
  }
}

platform::Result<std::string> NativeTerminalCoreRunner::stop_session(std::string_view session_id) {
  const std::string id(platform::text::trim(session_id));
  if (id.empty()) return platform::fail(std::string(SESSION_ID_EMPTY_TEXT));
  auto locked = core_->lock();
  if (!locked) return platform::fail(term_core_lock_error(locked.error()));
  return (*locked)->stop_maybe_lane(id, thread_id_);
}

void NativeTerminalCoreRunner::stop_unless_backgrounded(std::string_view session_id) {
  auto locked = core_->lock();
  if (!locked) return;
  auto face = (*locked)->session_watch_face(session_id);
  if (!face || !::terminal::boundary::is_live_status(face->status) ||
      face->status == ::terminal::boundary::status::READY_BACKGROUND) {
    return;
  }
  // A session of another chat is refused by the lane; nothing to report.
  (void)(*locked)->stop_maybe_lane(session_id, thread_id_);
}

platform::Result<TerminalBoundary> NativeTerminalCoreRunner::send_input_and_reobserve(std::string_view session_id,
                                                                                      std::string_view input) {
  bool was_background = false;
  {
    auto locked = core_->lock();
    if (!locked) return platform::fail(term_core_lock_error(locked.error()));
    if (auto face = (*locked)->session_watch_face(session_id)) {
      was_background = face->status == ::terminal::boundary::status::READY_BACKGROUND;
    }
    auto sent = (*locked)->send_input_maybe_lane(session_id, input, thread_id_);
    if (!sent) return platform::fail(sent.error());
  }
  const auto give_up_at = std::chrono::steady_clock::now() + timings_.reobserve_limit;
  while (true) {
    std::optional<std::string> packet;
    {
      auto locked = core_->lock();
      if (!locked) return platform::fail(term_core_lock_error(locked.error()));
      auto polled = (*locked)->poll_run_app_ready(session_id);
      if (!polled) return platform::fail(polled.error());
      packet = std::move(*polled);
      // Still plainly running at the limit: its state as it stands (a
      // "running" record), and the turn goes on.
      if (!packet && std::chrono::steady_clock::now() >= give_up_at) {
        packet = (*locked)->session_packet_json(session_id);
      }
    }
    if (packet) return parse_boundary(*packet);
    if (cancel_.wait_for(timings_.reobserve_poll)) {
      // A server that ran in the background before the input runs on.
      if (!was_background) stop_unless_backgrounded(session_id);
      return platform::fail(std::string(RUNNER_CANCELLED_TEXT));
    }
  }
}

}  // namespace house_tools::terminal
