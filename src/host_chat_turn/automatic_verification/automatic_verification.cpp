#include "host_chat_turn/automatic_verification/automatic_verification.hpp"

#include <filesystem>

#include "chat_lanes/chat_lane_host.hpp"
#include "host_chat_turn/automatic_verification/profiles.hpp"
#include "host_chat_turn/automatic_verification/render_phase.hpp"
#include "host_chat_turn/automatic_verification/verification_commands.hpp"
#include "platform/text/trim.hpp"
#include "workspace_files/paths/chat_lookups.hpp"

namespace host_chat_turn::automatic_verification {

namespace fs = std::filesystem;
using platform::Json;

namespace {

Json progress(std::string_view kind, std::string_view phase, std::string_view thread_id) {
  return Json{{"kind", kind}, {"phase", phase}, {"threadId", thread_id}};
}

Json build_record(const BuildProfile& profile, bool passed) {
  return Json{{"command", profile.command},     {"cwd", profile.cwd},
              {"ecosystem", profile.ecosystem}, {"kind", BUILD_RECORD_KIND},
              {"label", profile.label},         {"status", passed ? "passed" : "failed"},
              {"summary", passed ? BUILD_PASSED_TEXT : BUILD_FAILED_TEXT}};
}

}  // namespace

std::vector<Json> run_automatic_verification(const app_shell::AppHandle& app,
                                             const std::optional<std::string>& window_label,
                                             std::string_view thread_id, const std::vector<Json>& mutation_receipts,
                                             const std::vector<Json>& tool_results) {
  const std::vector<std::string> paths = mutation_paths(mutation_receipts);
  if (paths.empty()) return {};
  const auto lanes = app.get<chat_lanes::ChatLaneHost>();
  if (!lanes) return {};
  auto binding = workspace_files::paths::lane_bindings(*lanes->supervisor(), thread_id);
  if (!binding) return {};
  const fs::path root(std::string(platform::text::trim(binding->main.folder)));
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return {};
  if (!house_tools::terminal::NativeTerminalCoreRunner::from_app(app, window_label, thread_id)) return {};
  const VerificationRunner runner{app, std::string(platform::text::trim(*window_label)),
                                  std::string(platform::text::trim(thread_id))};
  const auto bus = app.get<turn_bus::HostTurnDispatch>();

  std::vector<Json> records;
  if (const auto profile = resolve_build_profile(root, paths)) {
    notify(bus, app, progress("build_check", "running", thread_id));
    auto boundary = run_command(profile->command, profile->dir, verification_limits().build, runner,
                                false);
    if (boundary) {
      const bool passed = boundary_passed(*boundary);
      notify(bus, app, progress("build_check", passed ? "done" : "error", thread_id));
      Json record = build_record(*profile, passed);
      const std::string tail = truncate_detail(boundary->recent_output);
      record["detail"] = passed ? std::string() : tail;
      record["exitCode"] = boundary->exit_code ? Json(*boundary->exit_code) : Json(nullptr);
      record["text"] = tail;
      records.push_back(std::move(record));
    } else {
      notify(bus, app, progress("build_check", "error", thread_id));
      Json record = build_record(*profile, false);
      record["detail"] = truncate_detail(boundary.error());
      records.push_back(std::move(record));
    }
  }
  // The page is checked whatever the build said: a failed build may still
  // leave a preview that shows what broke.
  if (const auto profile = resolve_render_profile(root, paths)) {
    run_render_phase(app, bus, thread_id, runner, *profile, tool_results, records);
  }
  return records;
}

}  // namespace host_chat_turn::automatic_verification
