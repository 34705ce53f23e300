/*
 * Handles the peer requests that drive coding chats: attaching a job to a window, sending
 * messages, running tools and preparing work. run_orchestrator_route picks one handler by route,
 * and the handler returns an HTTP status with a JSON body. The handlers keep no state of their
 * own; what lasts between requests lives in services taken from the app handle, such as the
 * dispatch bus that reaches the windows and the job registry. attach opens the window, binds the
 * job and settles the two chats, and undoes the binding and the record when a later step is
 * refused.
 */
#include "peer/routes/orchestrator_routes.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <memory>

#include "chat_lanes/chat_lane_host.hpp"
#include "code_index/map/lane_map.hpp"
#include "peer/http/reply.hpp"
#include "peer/routes/desk_routes.hpp"
#include "peer/routes/model_resolution.hpp"
#include "host_chat_turn/turn_request/turn_request.hpp"
#include "peer/routes/route_handlers.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "tavrin_host/backend/host_backend.hpp"
#include "tavrin_host/inspect_seating/inspect_cv.hpp"
#include "tavrin_host/prep_research/prep_research.hpp"
#include "tavrin_host/registry/controller.hpp"
#include "tavrin_host/scaffolds/scaffolds.hpp"
#include "tavrin_host/seats/coding_seats.hpp"
#include "tavrin_host/workspace_tools/workspace_tools.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "turn_bus/provider_seat/provider_seat.hpp"
#include "workspace_windows/lifecycle/open_windows.hpp"

namespace peer::routes {

namespace {

// Declared ahead because the handlers call these two, while their definitions further down call
// back into first_present.
std::optional<std::string> body_text(const platform::Json& body, std::initializer_list<std::string_view> keys);
std::vector<std::string> body_string_list(const platform::Json& body, std::initializer_list<std::string_view> keys);

}  // namespace

namespace orchestrator_impl {

using platform::Json;
using Reply = std::pair<int, Json>;
using TavrinModel = tavrin::backend::BackendModelConfig;

Reply fail(int status, std::string_view text) { return {status, http::error_body(text)}; }

// A body that is null, an array or a plain value reads as having no fields, so handlers can look
// up keys without checking the body's type first.
const Json* first_present(const Json& body, std::initializer_list<std::string_view> keys) {
  if (!body.is_object()) return nullptr;
  for (std::string_view key : keys) {
    if (const Json* value = platform::find_member(body, key)) return value;
  }
  return nullptr;
}

// The value when it is a JSON string, untouched; otherwise the default.
std::string raw_string(const Json& body, std::initializer_list<std::string_view> keys, std::string fallback) {
  // A present key of the wrong type gives the fallback at once; the other spellings are not tried.
  // Blank text is kept as sent.
  const Json* value = first_present(body, keys);
  if (value != nullptr && value->is_string()) return value->get<std::string>();
  return fallback;
}

bool is_blank(std::string_view text) { return platform::text::trim(text).empty(); }

// Missing, non-string and blank values all become empty text here, so a handler that requires the
// field has to test for empty itself, as messages does.
std::string trimmed_or_empty(const Json& body, std::initializer_list<std::string_view> keys) {
  return body_text(body, keys).value_or("");
}

// Callers test the result for null. attach, ensure_thread and messages answer 503 without a bus,
// while begin_prep and install_framework go on, because they can produce their answer without a
// window.
std::shared_ptr<turn_bus::HostTurnDispatch> coding_dispatch(const app_shell::AppHandle& app) {
  return app.get<turn_bus::HostTurnDispatch>();
}

// Callers pass the raw pointer of the returned temporary straight into a call. The temporary holds
// the lookup until that whole expression ends, so the raw pointer must not be stored for later
// use.
std::shared_ptr<const workspace_files::paths::LaneBindingLookup> lane_lookup(const app_shell::AppHandle& app) {
  if (auto lanes = app.get<chat_lanes::ChatLaneHost>()) return lanes->supervisor();
  return nullptr;
}

// Copies field by field between two distinct types that share a name. A field added to the
// configuration has to be added here as well, or it is lost on the way to the backend.
TavrinModel tavrin_model(const BackendModelConfig& config) {
  TavrinModel out;
  out.provider = config.provider;
  out.api_key = config.api_key;
  out.model = config.model;
  out.endpoint = config.endpoint;
  out.openrouter_provider = config.open_router_provider;
  out.byok_key = config.byok_key;
  return out;
}

// The body's own "llm" settings, without the seated provider under them.
std::optional<TavrinModel> body_model(const Json& body) {
  // The result is not tested for being runnable, unlike that of overlay_seated_llm, and provider
  // preferences alone are enough to produce one.
  auto config = peer_llm_from_payload(body);
  if (!config) return std::nullopt;
  return tavrin_model(*config);
}

bool window_is_open(const app_shell::AppHandle& app, std::string_view label) {
  const auto labels = app.shell().window_labels();
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// "ok" says that the request was carried out, not that the turn succeeded: a failed turn still has
// "ok" true, with "status" set to "failed" and its text in "error". A status other than failed or
// stopped reads as "turn_complete". Missing optional texts are sent as null, so the keys stay in
// the reply.
Json tavrin_turn_http_value(const tavrin::backend::TurnResult& turn, bool tavrin) {
  std::string_view status = "turn_complete";
  if (turn.status == tavrin::backend::TURN_FAILED) status = "failed";
  if (turn.status == tavrin::backend::TURN_STOPPED) status = "cancelled";
  auto optional_text = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(); };
  return Json{{"ok", true},
              {"status", std::string(status)},
              {"mode", tavrin ? "tavrin" : "human"},
              {"threadId", turn.thread_id},
              {"turnId", optional_text(turn.turn_id)},
              {"assistantText", turn.reply},
              {"error", optional_text(turn.error)},
              {"turnReceipt", turn.receipt.to_json_value()},
              {"currentVersionsContent", optional_text(turn.current_versions_text)}};
}

struct SeatedChats {
  std::string thread_a;
  std::string thread_b;
  std::string map;
  bool has_source_files = false;
};

// The chats are seated first because the map is looked up through the first chat's id. A blank map
// counts as a failure even though the chats were seated, so a returned SeatedChats has a map with
// text in it.
platform::Result<SeatedChats> seat_peer_tavrin_chats(const app_shell::AppHandle& app, const std::string& root) {
  auto [thread_a, thread_b] = VV_TRY(tavrin_host::seats::seat_tavrin_coding_chats(app, root));
  auto map = VV_TRY(code_index::map::mint_lane_workspace_map(lane_lookup(app).get(), thread_a, ""));
  if (is_blank(map.workspace_file_tree)) return platform::fail(std::string(TAVRIN_MAP_EMPTY_TEXT));
  return SeatedChats{thread_a, thread_b, std::move(map.workspace_file_tree), map.workspace_has_source_files};
}

// Everything after the job is bound and recorded; the caller undoes both
// when this fails.
Reply attach_seated(const app_shell::AppHandle& app, turn_bus::HostTurnDispatch& bus,
                    tavrin_host::TavrinHostController* registry, const std::string& job_id,
                    const std::string& window_label, const std::string& root, Json& body) {
  // Tested before any chat is seated or the body is stamped, so a window that is no longer open
  // ends the attach early with 503.
  if (!window_is_open(app, window_label)) {
    return fail(503, "No open Virelo window (`" + window_label + "`).");
  }
  const Json* resume_value = first_present(body, {"resume"});
  // Only the JSON value true resumes; "true" as a string or the number 1 leads to newly seated
  // chats.
  const bool resume = resume_value != nullptr && resume_value->is_boolean() && resume_value->get<bool>();
  SeatedChats chats;
  if (resume) {
    const auto thread_a = body_text(body, {"threadId", "thread_id"});
    const auto thread_b = body_text(body, {"threadIdB", "thread_id_b"});
    // The two chats have different roles in the stamped body, so one id given twice is refused
    // just like a missing one.
    if (!thread_a || !thread_b || *thread_a == *thread_b) return fail(400, RESUME_NEEDS_THREADS_TEXT);
    auto map = code_index::map::mint_lane_workspace_map(lane_lookup(app).get(), *thread_a, "");
    if (!map) return fail(400, map.error());
    if (is_blank(map->workspace_file_tree)) return fail(400, TAVRIN_MAP_EMPTY_TEXT);
    chats = SeatedChats{*thread_a, *thread_b, std::move(map->workspace_file_tree), map->workspace_has_source_files};
  } else {
    auto seated = seat_peer_tavrin_chats(app, root);
    if (!seated) return fail(400, seated.error());
    chats = std::move(*seated);
  }
  // These writes replace whatever the request sent under the same keys, and they must come before
  // the dispatch, which sends this body to the window. On a resume they also put ids sent as
  // "thread_id" under the spelling "threadId".
  body["threadId"] = chats.thread_a;
  body["threadIdB"] = chats.thread_b;
  body["workspaceFileTree"] = chats.map;
  body["workspaceHasSourceFiles"] = chats.has_source_files;
  body["paintOnly"] = true;
  body["hostStamped"] = true;

  auto answered = bus.dispatch(app, ATTACH_ACTION, body, WINDOW_REPLY_TIMEOUT_MS);
  if (!answered) return fail(503, answered.error());
  Json reply = std::move(*answered);
  // An answer that is not an object, such as null, becomes an empty one. It then receives the map
  // below, has no "ok", and goes out as a 400.
  if (!reply.is_object()) reply = Json::object();
  const Json* tree = platform::find_member(reply, "workspaceFileTree");
  // A non-empty map from the window is kept. Otherwise the map and its source-files flag are
  // filled in together, so that both describe the same folder listing.
  if (tree == nullptr || !tree->is_string() || tree->get_ref<const std::string&>().empty()) {
    reply["workspaceFileTree"] = chats.map;
    reply["workspaceHasSourceFiles"] = chats.has_source_files;
  }
  const Json* ok = platform::find_member(reply, "ok");
  if (ok == nullptr || !ok->is_boolean() || !ok->get<bool>()) return {400, std::move(reply)};
  const Json* thread = platform::find_member(reply, "threadId");
  // The registry takes the chat id the window answered with, not the one stamped above. Without a
  // non-blank id in the answer, the job's record is left as it was.
  if (registry != nullptr && thread != nullptr && thread->is_string() &&
      !is_blank(thread->get_ref<const std::string&>())) {
    registry->set_thread_id(app, job_id, std::string(platform::text::trim(thread->get_ref<const std::string&>())));
  }
  return {200, std::move(reply)};
}

Reply attach(const app_shell::AppHandle& app, PeerController& controller, Json body) {
  // Only null reads as an empty body here: the route writes keys into it.
  if (body.is_null()) body = Json::object();
  if (!body.is_object()) return fail(400, ATTACH_NEEDS_ROOT_TEXT);
  // Overwrites any owner named in the request, so a caller cannot attach under another owner.
  body["runOwner"] = std::string(PEER_RUN_OWNER);
  const auto root_path = body_text(body, {"rootPath", "root_path"});
  const auto job_id = body_text(body, {"jobId", "job_id"});
  const auto intent = body_text(body, {"outcomeIntent", "outcome_intent"});
  // All three fields are checked before anything is opened or recorded, so an incomplete request
  // leaves no window, binding or job behind.
  if (!root_path) return fail(400, ATTACH_NEEDS_ROOT_TEXT);
  if (!job_id) return fail(400, ATTACH_NEEDS_JOB_TEXT);
  if (!intent) return fail(400, ATTACH_NEEDS_INTENT_TEXT);
  // Drops a cancel mark kept under this job id, so that a job attached again does not start out as
  // cancelled.
  controller.clear_job_cancelled(*job_id);
  auto bus = coding_dispatch(app);
  if (!bus) return fail(503, NO_DISPATCH_TEXT);

  auto opened = workspace_windows::lifecycle::open_isolated_coding_workspace_window(app, *root_path);
  if (!opened) return fail(503, opened.error());
  const std::string window_label = opened->first;
  // From here on the root is the one the opened window reports, not the text of the request, so
  // the registry, the chats and the body agree on one path.
  const std::string root = opened->second.root_path;
  body["rootPath"] = root;

  auto registry = app.get<tavrin_host::TavrinHostController>();
  bus->bind_job_window(*job_id, window_label);
  // The registry is optional: without it the job is bound to its window but has no record. The
  // record is made before attach_seated because that step writes the chat id into it.
  if (registry) {
    registry->upsert_running(app, *job_id, *intent, root, window_label, PEER_RUN_OWNER, PEER_JOB_KIND);
  }
  Reply reply = attach_seated(app, *bus, registry.get(), *job_id, window_label, root, body);
  // 200 is the only status that counts as success here. If attach_seated gained another success
  // status, its binding and record would be removed at this point.
  if (reply.first != 200) {
    // A refused attach leaves no job behind: neither the window binding nor
    // the registry's record. The window stays open.
    bus->unbind_job_window(*job_id);
    if (registry) registry->remove_peer_job(app, *job_id);
  }
  return reply;
}

// Passes the body to the window unchanged and returns its answer whole; only the status is worked
// out here. "ok" set to true gives 200, while a missing "ok", the number 1 or an answer that is
// not an object gives 400. A dispatch that fails gives 503.
Reply ensure_thread(const app_shell::AppHandle& app, const Json& body) {
  auto bus = coding_dispatch(app);
  if (!bus) return fail(503, NO_DISPATCH_TEXT);
  auto answered = bus->dispatch(app, ENSURE_THREAD_ACTION, body, WINDOW_REPLY_TIMEOUT_MS);
  if (!answered) return fail(503, answered.error());
  const Json* ok = platform::find_member(*answered, "ok");
  const bool success = answered->is_object() && ok != nullptr && ok->is_boolean() && ok->get<bool>();
  return {success ? 200 : 400, std::move(*answered)};
}

// Expects text already trimmed and in lower case: messages turns " Desk " into "desk", which
// matches. Any other word, including a misspelled one, is treated as tavrin mode.
bool is_human_mode(std::string_view mode) { return mode == "main" || mode == "desk" || mode == "human"; }

Reply messages(const app_shell::AppHandle& app, const Json& body) {
  auto bus = coding_dispatch(app);
  if (!bus) return fail(503, NO_DISPATCH_TEXT);
  const std::string job_id = trimmed_or_empty(body, {"jobId", "job_id"});
  const std::string thread_id = trimmed_or_empty(body, {"threadId", "thread_id"});
  const std::string text = trimmed_or_empty(body, {"text", "content"});
  if (thread_id.empty() || text.empty()) return fail(400, MESSAGE_NEEDS_TEXT);
  std::string mode = "tavrin";
  if (const Json* value = first_present(body, {"mode"}); value != nullptr && value->is_string()) {
    mode = platform::text::ascii_lower(platform::text::trim(value->get_ref<const std::string&>()));
  }
  const bool human = is_human_mode(mode);
  // A job that runs takes messages in its coding chats from itself alone:
  // the orchestrator that attached it, naming it. Anyone else's would cut its
  // turn off and pause it.
  if (auto jobs = app.get<tavrin_host::TavrinHostController>()) {
    // With job "j1" driving the chat, a message with jobId "j1" in tavrin mode passes. The same
    // message in mode "desk" is refused, and so is one with jobId "j2" or with none, which reads
    // as empty text.
    if (auto driving = jobs->running_job_driving_chat(thread_id); driving && (human || *driving != job_id)) {
      return fail(400, tavrin_host::JOB_DRIVES_CHAT_TEXT);
    }
  }
  std::optional<TavrinModel> model;
  // No runnable configuration is not an error at this point; the model stays unset and the backend
  // is called without one.
  if (auto overlay = overlay_seated_llm(turn_bus::provider_seat::current(app), peer_llm_from_payload(body))) {
    model = tavrin_model(*overlay);
  }
  const auto workspace_root = body_text(body, {"workspaceRoot", "workspace_root", "rootPath", "root_path"});
  const std::string polish = raw_string(body, {"polishDirectives", "polish_directives"}, "");
  // A human turn ties the chat to the desk window before the turn is sent. A tavrin turn leaves
  // the chat's window binding as it is.
  if (human) bus->bind_chat_window(thread_id, resolve_existing_desk_window_label(app));

  auto backend = tavrin_host::backend::make_virelo_host_backend(app);
  if (!backend) return fail(503, backend.error());
  auto turn = (*backend)->send_host_message(job_id, thread_id, text, polish, model, workspace_root,
                                             platform::runtime::CancellationToken{}, !human);
  // A busy chat is told apart by its error text alone, so that text has to stay one that
  // is_chat_busy_text recognises, or the reply turns from 409 into 503.
  if (!turn) return fail(host_chat_turn::turn_request::is_chat_busy_text(turn.error()) ? 409 : 503, turn.error());
  return {200, tavrin_turn_http_value(*turn, !human)};
}

Json json_array(const std::vector<Json>& values) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  Json out = Json::array();
  for (const Json& value : values) out.push_back(value);
  return out;
}

Reply tavrin_tool(const app_shell::AppHandle& app, const Json& body) {
  const std::string name = trimmed_or_empty(body, {"toolName", "tool_name"});
  const std::string thread_id = trimmed_or_empty(body, {"threadId", "thread_id"});
  Json arguments = Json::object();
  // Absent arguments become an empty object, but a present value is handed on whatever its type,
  // so checking its shape is left to the tool.
  if (const Json* value = first_present(body, {"arguments", "args"})) arguments = *value;

  if (name == "research.codebase" || name == "research_codebase") {
    // The research model comes from the request's own settings, never from
    // the tool's arguments.
    auto answer = tavrin_host::workspace_tools::codebase_research_from_args(
        app, thread_id, arguments, platform::runtime::CancellationToken{}, body_model(body));
    if (!answer) return fail(400, answer.error());
    return {200, Json{{"ok", true}, {"resultText", *answer}}};
  }
  // Tools on this path get an empty job id and an empty model configuration. A tool that needs a
  // model has to be handled above, as research is.
  auto result = tavrin_host::workspace_tools::run_tavrin_workspace_tool(app, "", thread_id, name, arguments, "",
                                                                       TavrinModel{},
                                                                       platform::runtime::CancellationToken{});
  if (!result) return fail(400, result.error());
  Json reply{{"ok", true}, {"resultText", result->text}};
  if (name == "files_to_pass_coding_agent_this_turn") {
    reply["depositBlocks"] = json_array(result->deposit_blocks);
    // Missing paths become an empty list, so "narrowToPaths" is an array whenever this tool
    // succeeds.
    reply["narrowToPaths"] = result->paths.value_or(std::vector<std::string>{});
    reply["currentVersionsCleared"] = result->cleared;
  } else if (name == "inspect_file") {
    reply["depositBlocks"] = json_array(result->deposit_blocks);
  }
  return {200, std::move(reply)};
}

Reply begin_prep(const app_shell::AppHandle& app, const Json& body) {
  const std::string thread_id = trimmed_or_empty(body, {"threadId", "thread_id"});
  const std::string query = raw_string(body, {"salienceQuery", "salience_query"}, "");
  // The map is made before the window hears of the planning, so a chat whose map fails or is blank
  // is not shown as planning.
  auto map = code_index::map::mint_lane_workspace_map(lane_lookup(app).get(), thread_id, query);
  if (!map) return fail(400, map.error());
  if (is_blank(map->workspace_file_tree)) return fail(400, code_index::map::LANE_MAP_EMPTY_TEXT);
  if (auto bus = coding_dispatch(app)) {
    // The job id is relayed with whatever JSON type it came in, and as null when absent, so the
    // key is there for the window either way.
    const Json* job = first_present(body, {"jobId", "job_id"});
    Json payload{{"hostOwnsWorkspaceMap", true},
                 {"jobId", job != nullptr ? *job : Json()},
                 {"salienceQuery", query},
                 {"threadId", thread_id}};
    // The window shows the chat as planning; the map is the answer whatever
    // the window says.
    (void)bus->dispatch(app, BEGIN_PREP_ACTION, payload, WINDOW_REPLY_TIMEOUT_MS);
  }
  return {200, Json{{"ok", true},
                    {"workspaceFileTree", map->workspace_file_tree},
                    {"workspaceHasSourceFiles", map->workspace_has_source_files}}};
}

Reply install_framework(const app_shell::AppHandle& app, const Json& body) {
  const std::string thread_id = trimmed_or_empty(body, {"threadId", "thread_id"});
  const std::string framework = raw_string(body, {"framework"}, "");
  // The default "." applies when no root is given as a string; a blank string is passed on as it
  // stands. The reply repeats this same text as "rootPath".
  const std::string root =
      raw_string(body, {"frameworkRootPath", "framework_root_path", "rootPath", "root_path"}, ".");
  std::optional<std::string> window;
  if (auto bus = coding_dispatch(app)) window = bus->window_for_chat(thread_id);
  auto installed = tavrin_host::scaffolds::install_framework_scaffold(app, thread_id, framework, root, window);
  if (!installed) return fail(400, installed.error());
  // Made after the installation so that the returned map can show the files just added.
  auto map = code_index::map::mint_lane_workspace_map(lane_lookup(app).get(), thread_id, "");
  if (!map) return fail(400, map.error());
  if (is_blank(map->workspace_file_tree)) return fail(400, TAVRIN_MAP_EMPTY_TEXT);
  return {200, Json{{"ok", true},
                    {"resultSummary", *installed},
                    {"workspaceFileTree", map->workspace_file_tree},
                    {"workspaceHasSourceFiles", map->workspace_has_source_files},
                    {"framework", framework},
                    {"rootPath", root}}};
}

platform::Result<std::string> web_research(const app_shell::AppHandle& app, const std::vector<std::string>& queries,
                                           const platform::runtime::CancellationToken& work,
                                           const std::string& thread_id, const std::optional<TavrinModel>& model) {
  // No queries is a success with empty text, settled before the model and the service are looked
  // for. A preparation without web questions therefore does not fail for lack of either.
  if (queries.empty()) return std::string();
  if (work.is_cancelled()) return platform::fail(std::string(tavrin::backend::CANCELLED_TEXT));
  const auto llm = VV_TRY(tavrin_host::workspace_tools::research_llm(model, thread_id, "web"));
  auto services = app.get<tavrin_host::backend::HostBackendServices>();
  // Two things can be absent, the services object and the web research function in it, and both
  // give the same unavailable text.
  if (!services || !services->web_research) {
    return platform::fail(std::string(tavrin_host::backend::WEB_RESEARCH_UNAVAILABLE_TEXT));
  }
  return services->web_research(queries, llm, work);
}

Reply prep_research(const app_shell::AppHandle& app, const Json& body) {
  const std::string thread_id = trimmed_or_empty(body, {"threadId", "thread_id"});
  const auto paths_to_read = body_string_list(body, {"pathsToRead", "paths_to_read"});
  const auto web_queries = body_string_list(body, {"webQueries", "web_queries"});
  const auto questions = body_string_list(body, {"codebaseUnderstandingQueries", "codebase_understanding_queries"});
  const auto searches = body_string_list(body, {"searchRepoForStrings", "search_repo_for_strings"});
  const auto model = body_model(body);
  const platform::runtime::CancellationToken work;

  // The three run side by side and each runs to its end; a failure of one
  // never stops the others.
  auto paths_task = std::async(std::launch::async, [&]() {
    return tavrin_host::prep_research::run_prep_path_research(app, thread_id, paths_to_read, searches);
  });
  auto web_task = std::async(std::launch::async,
                             [&]() { return web_research(app, web_queries, work, thread_id, model); });
  platform::Result<std::string> codebase = std::string();
  // Runs on the calling thread while the two tasks work, so it has to stay between starting them
  // and collecting their results.
  if (!questions.empty()) codebase = tavrin_host::prep_research::codebase_research(app, thread_id, questions, work, model);
  platform::Result<std::string> web = std::string();
  try {
    // get rethrows what the task threw. For web research that becomes a failed result handed to
    // the summary, so the route goes on; for path research below it ends the request, with 503 for
    // an exception and 400 for an error result.
    web = web_task.get();
  } catch (const std::exception& error) {
    web = platform::fail(std::string(error.what()));
  }
  platform::Result<tavrin_host::prep_research::PrepPathResearchResult> paths =
      platform::fail(std::string("path research did not finish"));
  try {
    paths = paths_task.get();
  } catch (const std::exception& error) {
    return fail(503, error.what());
  }
  if (!paths) return fail(400, paths.error());

  const std::string summary = tavrin_host::prep_research::compose_prep_summary(paths->text, web, codebase);
  // Named paths are seated only in their cleaned form, so nothing outside
  // the chat's folder is read.
  std::vector<std::string> seat = tavrin_host::prep_research::clean_paths_to_read(paths_to_read);
  // Named paths come first, then search hits, then the other paths found. Repeats are not removed
  // here: a named "a" with hits "b" and "a" gives a, b, a.
  seat.insert(seat.end(), paths->search_hits.begin(), paths->search_hits.end());
  seat.insert(seat.end(), paths->seat_paths.begin(), paths->seat_paths.end());
  std::vector<Json> blocks;
  // With nothing to seat, the step is skipped and "depositBlocks" is an empty array.
  if (!seat.empty()) {
    auto seated = tavrin_host::inspect_seating::seat_prep_paths(app, thread_id, seat);
    if (!seated) return fail(400, seated.error());
    blocks = std::move(*seated);
  }
  return {200, Json{{"ok", true}, {"resultSummary", summary}, {"depositBlocks", json_array(blocks)}}};
}

}  // namespace orchestrator_impl

using platform::Json;

namespace {

// Body fields. The first key of the list that is present decides; a text
// counts only as a non-blank string (trimmed).
std::optional<std::string> body_text(const Json& body, std::initializer_list<std::string_view> keys) {
  // Presence settles the choice before the value is looked at: {"jobId": " ", "job_id": "j1"}
  // gives nothing, because the blank "jobId" is found first.
  const Json* value = orchestrator_impl::first_present(body, keys);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string text(platform::text::trim(value->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  return text;
}

// A JSON array's non-blank strings, trimmed, in order; anything else is empty.
std::vector<std::string> body_string_list(const Json& body, std::initializer_list<std::string_view> keys) {
  std::vector<std::string> out;
  const Json* value = orchestrator_impl::first_present(body, keys);
  if (value == nullptr || !value->is_array()) return out;
  for (const Json& item : *value) {
    // Unfit items are skipped without failing the request: ["a", 3, "  ", " b "] gives "a" and
    // "b".
    if (!item.is_string()) continue;
    std::string text(platform::text::trim(item.get_ref<const std::string&>()));
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

}  // namespace

// The body is taken by value because attach writes into it and is given it by move; the other
// handlers only read it.
std::pair<int, Json> run_orchestrator_route(const app_shell::AppHandle& app, PeerController& controller,
                                            http::PeerRoute route, Json body) {
  using http::PeerRoute;
  switch (route) {
    case PeerRoute::Attach: return orchestrator_impl::attach(app, controller, std::move(body));
    case PeerRoute::ThreadsEnsure: return orchestrator_impl::ensure_thread(app, body);
    case PeerRoute::Messages: return orchestrator_impl::messages(app, body);
    case PeerRoute::TavrinTool: return orchestrator_impl::tavrin_tool(app, body);
    case PeerRoute::BeginPrep: return orchestrator_impl::begin_prep(app, body);
    case PeerRoute::InstallFramework: return orchestrator_impl::install_framework(app, body);
    case PeerRoute::PrepResearch: return orchestrator_impl::prep_research(app, body);
    // Routes without a case here get a 404. The default also keeps compilers from warning about an
    // unhandled enumerator, so a new route needs its case added by hand.
    default: break;
  }
  return orchestrator_impl::fail(404, http::UNKNOWN_ROUTE_TEXT);
}

}  // namespace peer::routes
