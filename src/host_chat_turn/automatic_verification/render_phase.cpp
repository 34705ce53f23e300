#include "host_chat_turn/automatic_verification/render_phase.hpp"

#include "platform/text/trim.hpp"

namespace host_chat_turn::automatic_verification {

using platform::Json;

namespace {

Json render_progress(std::string_view phase, std::string_view thread_id) {
  return Json{{"kind", "render_check"}, {"phase", phase}, {"threadId", thread_id}};
}

void stop_preview(const VerificationRunner& runner, std::string_view session_id) {
  auto native =
      house_tools::terminal::NativeTerminalCoreRunner::from_app(runner.app, runner.window_label, runner.thread_id);
  if (native) (void)native->stop_session(session_id);
}

// The record of a render check that ran in the browser.
Json render_record(const BuildProfile& profile, const browser::RenderCheckResult& result) {
  Json exceptions = Json::array();
  for (const auto& exception : result.uncaught_exceptions) exceptions.push_back(exception.to_json());
  return Json{{"cwd", profile.cwd},
              {"detail", result.status == "passed" ? std::string() : result.detail},
              {"durationMs", result.duration_ms},
              {"ecosystem", profile.ecosystem},
              {"kind", RENDER_RECORD_KIND},
              {"label", profile.label},
              {"loadPhase", result.load_phase},
              {"previewCommand", profile.command},
              {"provider", result.provider ? Json(*result.provider) : Json(nullptr)},
              {"status", result.status},
              {"summary", result.summary},
              {"title", result.title},
              {"uncaughtExceptions", std::move(exceptions)},
              {"url", result.url}};
}

// The record of a preview that never gave an address to open.
Json render_failure_record(const BuildProfile& profile, std::string_view load_phase, std::string_view detail) {
  return Json{{"cwd", profile.cwd},
              {"detail", truncate_detail(detail)},
              {"ecosystem", profile.ecosystem},
              {"kind", RENDER_RECORD_KIND},
              {"label", profile.label},
              {"loadPhase", load_phase},
              {"previewCommand", profile.command},
              {"status", "failed"},
              {"summary", browser::RENDER_FAILED_TEXT},
              {"url", ""}};
}

// The first detected address with an http or https scheme, or "".
std::string preview_ready_url(const ::terminal::boundary::TerminalBoundary& boundary) {
  for (const std::string& url : boundary.detected_urls) {
    if (url.starts_with("http://") || url.starts_with("https://")) return url;
  }
  return "";
}

}  // namespace

void run_render_phase(const app_shell::AppHandle& app, const std::shared_ptr<turn_bus::HostTurnDispatch>& bus,
                      std::string_view thread_id, const VerificationRunner& runner, const BuildProfile& profile,
                      const std::vector<Json>& tool_results, std::vector<Json>& records) {
  notify(bus, app, render_progress("running", thread_id));
  std::string session_id;
  // A server the agent started during the turn is used as it runs, and
  // left running afterwards.
  std::string ready_url = ready_url_from_results(tool_results);
  if (ready_url.empty()) {
    auto started = run_command(profile.command, profile.dir, verification_limits().server, runner, true);
    if (!started) {
      notify(bus, app, render_progress("error", thread_id));
      records.push_back(render_failure_record(profile, "spawn_failed", started.error()));
      return;
    }
    session_id = started->session_id;
    ready_url = preview_ready_url(*started);
    if (ready_url.empty()) {
      notify(bus, app, render_progress("error", thread_id));
      const std::string detail = platform::text::is_blank(started->reason)
                                     ? "Preview did not publish a typed ready URL (status=" + started->status + ")."
                                     : started->reason;
      records.push_back(render_failure_record(profile, started->status, detail));
      stop_preview(runner, session_id);
      return;
    }
  }
  const browser::RenderCheckResult result = browser::run_render_check(ready_url, RENDER_CHECK_TIMEOUT_MS);
  notify(bus, app, render_progress(result.status == "passed" ? "done" : "error", thread_id));
  records.push_back(render_record(profile, result));
  if (!session_id.empty()) stop_preview(runner, session_id);
}

}  // namespace host_chat_turn::automatic_verification
