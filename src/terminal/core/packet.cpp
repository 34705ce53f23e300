/*
 * Gathers one session's state into a boundary record and renders that record as JSON. The values
 * come from cells that are locked one after another, so a session that is still running can change
 * between two reads and the record may mix moments. Derived fields follow the copied ones, because
 * the errors, the URLs and the reason are computed from the output and statuses already in the
 * record.
 */
#include "terminal/core/packet.hpp"

#include "platform/text/utf8.hpp"
#include "terminal/intent/intent.hpp"
#include "terminal/shaping/shaping.hpp"

namespace terminal::core {

platform::Result<boundary::TerminalBoundary> terminal_boundary(std::string_view session_id,
                                                               const session::NativeTerminalSession& session) {
  auto& cells = *session.cells;
  boundary::TerminalBoundary record;
  record.status = *VV_TRY(cells.status.lock());
  record.exit_code = *VV_TRY(cells.exit_code.lock());
  record.recent_output = shaping::strip_ansi(VV_TRY(cells.output.lock())->text);
  record.intent = intent::terminal_intent(session.command);
  record.run_app_build_status = *VV_TRY(cells.run_app_build_status.lock());
  record.run_app_build_errors = *VV_TRY(cells.run_app_build_errors.lock());
  if (record.intent != intent::RUN_APP) {
    auto found = markers::detect_compiler_markers(record.recent_output);
    if (!found.empty()) {
      record.run_app_build_errors = std::move(found);
      record.run_app_build_status = std::string(boundary::BUILD_STATUS_FAILED);
    }
  }
  record.detected_urls = shaping::extract_urls(record.recent_output);
  // Must come after the override above and the URL scan, since it reads both results.
  record.reason = boundary::derive_reason(record.status, record.run_app_build_status, !record.detected_urls.empty());
  record.command = session.command;
  record.cwd = platform::text::decode_utf8_lossy(session.cwd);
  record.session_id = std::string(session_id);
  record.stdin_policy = std::string(session.stdin_open ? boundary::STDIN_OPEN : boundary::STDIN_CLOSED);
  record.spawn_modality = std::string(session.is_pty ? boundary::MODALITY_PTY : boundary::MODALITY_PIPE);
  record.pid = session.pid;
  return record;
}

platform::Result<std::string> terminal_packet_json(std::string_view session_id,
                                                   const session::NativeTerminalSession& session) {
  auto record = terminal_boundary(session_id, session);
  if (!record) return platform::fail(record.error());
  return boundary::packet_json(*record);
}

}  // namespace terminal::core
