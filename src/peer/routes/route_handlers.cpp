#include "peer/routes/route_handlers.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

#include "chat_lanes/chat_lane_host.hpp"
#include "peer/http/reply.hpp"
#include "peer/routes/desk_routes.hpp"
#include "peer/routes/orchestrator_routes.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/trim.hpp"
#include "tavrin_host/registry/controller.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "turn_bus/provider_seat/provider_seat.hpp"

namespace peer::routes {

namespace {

using platform::Json;

// How often an idle event stream looks whether its client hung up, so that
// a stream whose client left does not hold its task until the next event.
constexpr std::chrono::milliseconds STREAM_IDLE_CHECK{500};

struct PeerJobCompletion {
  std::string status;
  std::string summary;
  std::optional<std::string> blocker;
  std::optional<std::string> thread_id;
  std::uint32_t rounds = 0;
  static const platform::json_record::RecordReader<PeerJobCompletion>& json_reader() {
    static const auto reader = platform::json_record::RecordReader<PeerJobCompletion>("PeerJobCompletion")
                                   .required("status", &PeerJobCompletion::status)
                                   .required("summary", &PeerJobCompletion::summary)
                                   .optional("blocker", &PeerJobCompletion::blocker)
                                   .optional("threadId", &PeerJobCompletion::thread_id)
                                   .required("rounds", &PeerJobCompletion::rounds);
    return reader;
  }
};

struct PeerReleaseRequest {
  std::string job_id;
  PeerJobCompletion completion;
  static const platform::json_record::RecordReader<PeerReleaseRequest>& json_reader() {
    static const auto reader = platform::json_record::RecordReader<PeerReleaseRequest>("PeerReleaseRequest")
                                   .required("jobId", &PeerReleaseRequest::job_id)
                                   .required("completion", &PeerReleaseRequest::completion);
    return reader;
  }
};

bool is_completion_status(std::string_view status) {
  return status == "done" || status == "blocked" || status == "failed" || status == "cancelled";
}

platform::Result<void> reply(RouteContext& context, int status, const Json& body) {
  return http::write_json(context.connection.writer(), status, body);
}

platform::Result<void> reply_error(RouteContext& context, int status, std::string_view text) {
  return reply(context, status, http::error_body(text));
}

platform::Result<void> ready(RouteContext& context) {
  const bool provider = turn_bus::provider_seat::current(context.app).has_value();
  return reply(context, 200,
               Json{{"executionSurface", "workspace_canvas_v1"},
                    {"ok", true},
                    {"peerReady", true},
                    {"providerReady", provider},
                    {"yolo", true}});
}

platform::Result<void> unknown(RouteContext& context) {
  Json routes = Json::array();
  for (std::string_view route : http::route_list()) routes.push_back(std::string(route));
  return reply(context, 404, Json{{"ok", false}, {"error", std::string(http::UNKNOWN_ROUTE_TEXT)}, {"routes", routes}});
}

platform::Result<void> events(RouteContext& context) {
  http::Connection& connection = context.connection;
  VV_TRY(connection.write_all(http::sse_head()));
  auto subscription = context.controller.events().subscribe();
  VV_TRY(connection.write_all(http::sse_frame(Json{{"baseUrl", context.base_url}, {"type", "peer_ready"}})));
  for (const Json& event : context.controller.cancellation_events()) {
    VV_TRY(connection.write_all(http::sse_frame(event)));
  }
  // The program's quit cancels this task's token: the stream says so and
  // ends at once, rather than holding the way out until its drain gives up.
  // A follower that stopped reading is not waited for: a write waiting for
  // room ends at the quit, and the last word goes only if there is room.
  const platform::runtime::CancellationToken& quit = platform::runtime::this_task_token();
  while (true) {
    auto next = subscription->next(STREAM_IDLE_CHECK, &quit);
    if (quit.is_cancelled()) {
      connection.send_without_waiting(http::sse_frame(
          Json{{"reason", std::string(DESKTOP_CLOSED_TEXT)}, {"type", std::string(DESKTOP_CLOSED_TYPE)}}));
      return {};
    }
    if (!next) {
      if (connection.client_gone()) return {};
      continue;
    }
    if (!connection.write_all_unless(http::sse_frame(*next), quit)) return {};
  }
}

platform::Result<void> cancel(RouteContext& context) {
  Json body = http::parse_json_body(context.request).value_or(Json::object());
  auto bus = context.app.get<turn_bus::HostTurnDispatch>();
  if (!bus) return reply_error(context, 503, NO_DISPATCH_TEXT);
  const Json* thread = platform::find_member(body, "threadId");
  if (thread == nullptr) thread = platform::find_member(body, "thread_id");
  if (thread != nullptr && thread->is_string()) {
    const std::string id(platform::text::trim(thread->get_ref<const std::string&>()));
    if (!id.empty()) {
      if (auto lanes = context.app.get<chat_lanes::ChatLaneHost>()) (void)lanes->stop_turn(id);
      bus->emit_chat_kill(context.app, id, std::nullopt);
    }
  }
  auto answered = bus->dispatch(context.app, "cancel", body, WINDOW_REPLY_TIMEOUT_MS);
  if (!answered) return reply_error(context, 503, answered.error());
  return reply(context, 200, *answered);
}

platform::Result<void> release(RouteContext& context) {
  const auto parsed = http::parse_json_body(context.request);
  if (!parsed) return reply_error(context, 400, parsed.error());
  const Json& body = *parsed;
  auto record = PeerReleaseRequest::json_reader().read_value(body);
  if (record && !is_completion_status(record->completion.status)) {
    record = platform::fail("unknown variant `" + record->completion.status +
                            "`, expected one of `done`, `blocked`, `failed`, `cancelled`");
  }
  if (!record) return reply_error(context, 400, std::string(INVALID_RECEIPT_PREFIX) + record.error());
  const std::string job_id(platform::text::trim(record->job_id));
  if (job_id.empty()) return reply_error(context, 400, JOB_ID_REQUIRED_TEXT);
  auto bus = context.app.get<turn_bus::HostTurnDispatch>();
  if (!bus) return reply_error(context, 503, NO_DISPATCH_TEXT);
  // Without the orchestrator's desktop side the window is not asked and the
  // job is left exactly as it was.
  auto jobs = context.app.get<tavrin_host::TavrinHostController>();
  if (!jobs) return reply_error(context, 503, NO_TAVRIN_HOST_TEXT);
  // The job's window hears of the release first; a window that cannot be
  // reached leaves the job and its cancelled mark as they were.
  auto answered = bus->dispatch(context.app, "release", body, WINDOW_REPLY_TIMEOUT_MS);
  if (!answered) return reply_error(context, 503, answered.error());
  const PeerJobCompletion& completion = record->completion;
  (void)jobs->finish(context.app, job_id, completion.status, completion.summary, completion.blocker,
                     completion.thread_id, completion.rounds);
  bus->unbind_job_window(job_id);
  context.controller.clear_job_cancelled(job_id);
  return reply(context, 200, Json{{"jobId", job_id}, {"ok", true}, {"status", "released"}});
}

platform::Result<void> orchestrator_route(RouteContext& context, http::PeerRoute route) {
  auto body = http::parse_json_body(context.request);
  if (!body) return reply_error(context, 400, body.error());
  auto [status, reply_body] = run_orchestrator_route(context.app, context.controller, route, std::move(*body));
  return reply(context, status, reply_body);
}

platform::Result<void> desk_route(RouteContext& context, std::string_view command) {
  const auto body = http::parse_json_body(context.request);
  if (!body) return reply_error(context, 400, body.error());
  auto [status, reply_body] = run_desk_route(context.app, command, *body);
  return reply(context, status, reply_body);
}

}  // namespace

platform::Result<void> run_route(http::PeerRoute route, RouteContext& context) {
  using http::PeerRoute;
  switch (route) {
    case PeerRoute::Ready: return ready(context);
    case PeerRoute::OpenDesk: return desk_route(context, "open-desk");
    case PeerRoute::Oneshot: return desk_route(context, "oneshot");
    case PeerRoute::Handle: return desk_route(context, "handle");
    case PeerRoute::Attach:
    case PeerRoute::ThreadsEnsure:
    case PeerRoute::Messages:
    case PeerRoute::TavrinTool:
    case PeerRoute::BeginPrep:
    case PeerRoute::InstallFramework:
    case PeerRoute::PrepResearch: return orchestrator_route(context, route);
    case PeerRoute::Cancel: return cancel(context);
    case PeerRoute::Release: return release(context);
    case PeerRoute::Events: return events(context);
    case PeerRoute::Unknown: return unknown(context);
  }
  return unknown(context);
}

}  // namespace peer::routes
