#include "workspace_files/watcher/running_builds.hpp"
#include "host_chat_turn/loop/turn_loop.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::loop {

namespace watcher = workspace_files::watcher;

namespace {

// The window draws these as one line of the turn, replaced as the build goes.
inline constexpr std::string_view INDEX_BUILD_ACTIVITY_KIND = "index_build";
inline constexpr std::string_view PREP_ACTIVITY_KIND = "prep_activity";

}  // namespace

// The folder's first index build (started when the window opened it) may
// still be running: the turn's map needs it, so the turn waits for it here,
// where the person sees how far it has come and Stop ends the wait.
StepEnd TurnLoop::wait_for_index_build() {
  if (!in_.workspace_root || platform::text::is_blank(*in_.workspace_root)) return std::nullopt;
  const std::filesystem::path root(std::string(platform::text::trim(*in_.workspace_root)));
  auto tell = [&](std::string_view phase, watcher::BuildStep step) {
    Json body = base_body(route_.address);
    body["kind"] = INDEX_BUILD_ACTIVITY_KIND;
    body["phase"] = phase;
    body["turnId"] = turn_id_;
    body["current"] = step.current;
    body["total"] = step.total;
    stamp_workspace_root(body, in_.workspace_root);
    dispatch_notify(in_.app, *in_.bus, PREP_ACTIVITY_KIND, std::move(body), overlay_);
  };
  watcher::BuildStep last;
  const auto waited = watcher::wait_for_running_build(root, in_.cancel, [&](watcher::BuildStep step) {
    last = step;
    tell("running", step);
  });
  switch (waited) {
    case watcher::BuildWait::NoBuild: return std::nullopt;
    case watcher::BuildWait::Stopped: return cancel_exit(true);
    case watcher::BuildWait::Finished:
      tell("done", {last.total, last.total});
      return std::nullopt;
    // The map goes on without the index, as it does whenever a build fails.
    case watcher::BuildWait::Failed:
      tell("error", last);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace host_chat_turn::loop
