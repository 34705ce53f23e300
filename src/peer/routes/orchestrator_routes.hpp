#pragma once

// The routes an outside orchestrating client drives a Tavrin job with:
// attaching the job to a fresh workspace window (and undoing that when any
// later step fails, so a refused attach leaves no job behind), asking the
// job's window for its coding thread, sending a chat message and waiting for
// the whole turn, running the orchestrator's workspace tools by name, and
// the preparation steps (begin-prep, install-framework, prep-research) on
// the job's coding chat. Every handler answers a status and a JSON body; the
// token check and the route choice happen before.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "peer/controller.hpp"
#include "peer/http/routes.hpp"
#include "platform/json.hpp"

namespace peer::routes {

inline constexpr std::string_view PEER_RUN_OWNER = "gravelin_peer";
inline constexpr std::string_view PEER_JOB_KIND = "full";
inline constexpr std::string_view ATTACH_ACTION = "attach";
inline constexpr std::string_view ENSURE_THREAD_ACTION = "ensure_thread";
inline constexpr std::string_view BEGIN_PREP_ACTION = "begin_prep";

inline constexpr std::string_view ATTACH_NEEDS_ROOT_TEXT = "rootPath is required to open a Virelo workspace for Tavrin.";
inline constexpr std::string_view ATTACH_NEEDS_JOB_TEXT =
    "jobId is required to bind Tavrin coding to a workspace window.";
inline constexpr std::string_view ATTACH_NEEDS_INTENT_TEXT =
    "outcomeIntent is required to bind the visible autonomous run.";
inline constexpr std::string_view RESUME_NEEDS_THREADS_TEXT =
    "Resume attach requires sealed coding threads for slots A and B.";
inline constexpr std::string_view TAVRIN_MAP_EMPTY_TEXT = "Tavrin workspace map mint returned empty.";
inline constexpr std::string_view MESSAGE_NEEDS_TEXT = "threadId and text are required.";

// One of routes Attach ... PrepResearch.
std::pair<int, platform::Json> run_orchestrator_route(const app_shell::AppHandle& app, PeerController& controller,
                                                      http::PeerRoute route, platform::Json body);

}  // namespace peer::routes
