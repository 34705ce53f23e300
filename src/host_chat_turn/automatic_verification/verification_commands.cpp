#include "host_chat_turn/automatic_verification/verification_commands.hpp"

#include <vector>

#include "host_chat_turn/side_calls/deadline_call.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::automatic_verification {

using ::terminal::boundary::TerminalBoundary;

namespace {

std::string stopped_text(std::chrono::milliseconds timeout) {
  return "The command was still running after " + std::to_string(timeout.count() / 1000) +
         " s and was stopped.";
}

}  // namespace

VerificationLimits& verification_limits() {
  static VerificationLimits limits;
  return limits;
}

platform::Result<TerminalBoundary> run_command(std::string_view command, const std::filesystem::path& dir,
                                               std::chrono::milliseconds timeout, const VerificationRunner& runner,
                                               bool long_running) {
  // The agent's quiet-command rule stays out of the way: the time limit is
  // this command's only bound.
  house_tools::terminal::RunnerTimings timings;
  timings.finite_run_limit = timeout + std::chrono::minutes(1);
  timings.quiet_limit = timeout + std::chrono::minutes(1);
  ::terminal::session::StartOptions options;
  options.timeout_ms = static_cast<std::uint64_t>(timeout.count());
  options.stdin_policy = false;
  options.long_running = long_running;
  options.spawn_modality = long_running;
  bool no_terminal = false;
  auto ran = side_calls::call_with_deadline(
      platform::runtime::CancellationToken{}, timeout,
      [&](const platform::runtime::CancellationToken& deadline)
          -> platform::Result<house_tools::terminal::WatchedOutcome> {
        auto native = house_tools::terminal::NativeTerminalCoreRunner::from_app(
            runner.app, runner.window_label, runner.thread_id, deadline, timings);
        if (!native) {
          no_terminal = true;
          return platform::fail(std::string());
        }
        return native->run_with_options(command, platform::fs::path_to_text_lossy(dir), options);
      });
  if (no_terminal) return platform::fail("No terminal is open for this chat's window.");
  auto& outcome = ran.result;
  // Once the limit has passed, whatever the stopped session reported (the
  // runner's "cancelled", or a boundary of the stop itself) is the limit.
  if (ran.timed_out || (outcome && outcome->cannot_complete)) return platform::fail(stopped_text(timeout));
  if (!outcome) return platform::fail(std::move(outcome.error()));
  return std::move(outcome->boundary);
}

bool boundary_passed(const TerminalBoundary& boundary) {
  const std::string status = platform::text::ascii_lower(platform::text::trim(boundary.status));
  return status == "completed" && (!boundary.exit_code || *boundary.exit_code == 0);
}

std::string truncate_detail(std::string_view text) {
  std::string unified;
  unified.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    unified.push_back(text[i]);
  }
  std::vector<std::string_view> lines;
  std::string_view rest = unified;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(rest);
      break;
    }
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  const std::size_t first = lines.size() > DETAIL_MAX_LINES ? lines.size() - DETAIL_MAX_LINES : 0;
  std::string joined;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined.push_back('\n');
    joined.append(lines[i]);
  }
  std::string detail(platform::text::trim(joined));
  if (detail.size() <= DETAIL_MAX_BYTES) return detail;
  // Forwards to the next character start, so the cut never splits one.
  std::size_t cut = detail.size() - (DETAIL_MAX_BYTES - 2);
  while (cut < detail.size() && (static_cast<unsigned char>(detail[cut]) & 0xC0) == 0x80) ++cut;
  return "\u2026\n" + std::string(platform::text::trim(std::string_view(detail).substr(cut)));
}

void notify(const std::shared_ptr<turn_bus::HostTurnDispatch>& bus, const app_shell::AppHandle& app,
            platform::Json body) {
  if (!bus) return;
  bus->notify(app, PROGRESS_ACTION, body);
}

}  // namespace host_chat_turn::automatic_verification
