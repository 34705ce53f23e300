/*
 * Serves the routes that open a chat on a folder and may start work in it. run_desk_route reads
 * folder and prompt from the body, picks an opener by command, and passes the opened chat either
 * to peer_start_handle, which answers once a job has started, or to peer_send_oneshot_turn, which
 * waits for the turn's result. The openers share open_peer_window, which needs an existing window,
 * and opened, which binds the chat to that window before work starts. Failures travel up as
 * ready-made error replies, so the first failing step decides the status.
 */
#include "peer/routes/desk_routes.hpp"

#include <expected>

#include "host_chat_turn/loop/turn_entry.hpp"
#include "host_chat_turn/turn_request/turn_request.hpp"
#include "peer/http/reply.hpp"
#include "peer/http/routes.hpp"
#include "peer/routes/model_resolution.hpp"
#include "peer/routes/route_handlers.hpp"
#include "platform/text/trim.hpp"
#include "tavrin_host/lite/start.hpp"
#include "tavrin_host/registry/controller.hpp"
#include "turn_bus/provider_seat/provider_seat.hpp"
#include "turn_bus/records/turn_request_records.hpp"
#include "workspace_windows/desk/desk_folder.hpp"
#include "workspace_windows/desk/side_chat.hpp"
#include "workspace_windows/folder_chats/folder_chats.hpp"

namespace peer::routes {

namespace {

using platform::Json;
// Either a step's value or the finished error reply, which callers pass up unchanged.
template <class T>
using Opened = std::expected<T, ErrorReply>;

std::unexpected<ErrorReply> error_reply(int status, std::string_view text) {
  return std::unexpected(ErrorReply{status, http::error_body(text)});
}

struct OpenedWindow {
  std::shared_ptr<turn_bus::HostTurnDispatch> dispatch;
  std::string label;
};

// Declared ahead because open_peer_window uses it; the definition stands in the later unnamed
// namespace, which is the same namespace within one source file.
std::string no_window_text(std::string_view label);

// Runs first in the three openers, so without a dispatch or a window the request ends with 503
// before a chat is opened or minted.
Opened<OpenedWindow> open_peer_window(const app_shell::AppHandle& app) {
  auto dispatch = app.get<turn_bus::HostTurnDispatch>();
  if (!dispatch) return error_reply(503, NO_DISPATCH_TEXT);
  std::string label = resolve_existing_desk_window_label(app);
  const auto labels = app.shell().window_labels();
  // The resolver answers "main" even when no window is open, so its label has to be looked up in
  // the list before use.
  if (std::find(labels.begin(), labels.end(), label) == labels.end()) return error_reply(503, no_window_text(label));
  // Bringing the window forward is a courtesy; a shell that cannot does not
  // stop the request.
  (void)app.shell().show_window(label);
  (void)app.shell().focus_window(label);
  return OpenedWindow{std::move(dispatch), std::move(label)};
}

Opened<OpenedPeerDesk> opened(OpenedWindow window, std::string thread_id, std::string root) {
  // Must come before the return, which moves the label and the dispatch out of `window`.
  window.dispatch->bind_chat_window(thread_id, window.label);
  return OpenedPeerDesk{std::move(window.label), std::move(thread_id), std::move(root), std::move(window.dispatch)};
}

Opened<OpenedPeerDesk> open_peer_desk(const app_shell::AppHandle& app, const std::string& folder) {
  auto window = open_peer_window(app);
  if (!window) return std::unexpected(std::move(window.error()));
  auto outcome = workspace_windows::desk::open_desk_folder_on_window(app, window->label, folder, "");
  if (!outcome) return error_reply(503, outcome.error());
  return opened(std::move(*window), outcome->desk_chat_id, outcome->folder);
}

Opened<OpenedPeerDesk> open_peer_side_chat(const app_shell::AppHandle& app, const std::string& folder) {
  auto window = open_peer_window(app);
  if (!window) return std::unexpected(std::move(window.error()));
  // The side chat is seated on the canonical folder, so a folder that cannot be resolved stops
  // here, before a chat is minted.
  auto canonical = workspace_windows::desk::canonicalize_project_folder(folder);
  if (!canonical) return error_reply(503, canonical.error());
  auto side = workspace_windows::desk::mint_and_seat_side_chat(app, window->label, *canonical);
  if (!side) return error_reply(503, side.error());
  return opened(std::move(*window), side->thread_id, side->folder);
}

Opened<OpenedPeerDesk> open_peer_folder_chat(const app_shell::AppHandle& app, const std::string& folder) {
  auto window = open_peer_window(app);
  if (!window) return std::unexpected(std::move(window.error()));
  // Minting takes no window label here, unlike in the other two openers; the chat is tied to its
  // window by the bind in opened.
  auto chat = workspace_windows::folder_chats::mint_folder_chat(app, folder);
  if (!chat) return error_reply(503, chat.error());
  return opened(std::move(*window), chat->chat_id, chat->folder);
}

// Blank text becomes none, but other text is returned untrimmed: " a " stays " a ".
std::optional<std::string> text_or_none(const std::string& value) {
  if (platform::text::is_blank(value)) return std::nullopt;
  return value;
}

// Hands the prompt to Tavrin Lite on the chat just opened; answers once the
// takeover runs on its own.
Opened<Json> peer_start_handle(const app_shell::AppHandle& app, const OpenedPeerDesk& desk, const Json& body,
                               const std::string& prompt) {
  // The body's provider choice is laid over the seated one; if nothing runnable results, the
  // answer is 400 and no job is started, though the chat is already open.
  auto config = overlay_seated_llm(turn_bus::provider_seat::current(app), peer_llm_from_payload(body));
  if (!config) return error_reply(400, NO_RUNNABLE_PROVIDER_TEXT);
  auto controller = app.get<tavrin_host::TavrinHostController>();
  if (!controller) return error_reply(503, NO_TAVRIN_HOST_TEXT);
  tavrin_host::lite::StartTavrinLiteRequest request;
  request.thread_id = desk.thread_id;
  request.trigger_query = prompt;
  request.workspace_root = desk.workspace_root;
  request.provider = text_or_none(config->provider);
  request.api_key = config->api_key;
  request.model = config->model;
  request.endpoint = config->endpoint;
  request.byok_key = text_or_none(config->byok_key);
  auto receipt = tavrin_host::lite::start_tavrin_lite(app, desk.window_label, controller, desk.dispatch,
                                                      std::move(request));
  if (!receipt) return error_reply(400, receipt.error());
  return Json{{"ok", true},
              {"command", "handle"},
              {"jobId", receipt->job_id},
              {"threadId", receipt->thread_id},
              {"status", "running"},
              {"jobKind", std::string(tavrin_host::lite::LITE_JOB_KIND)},
              {"workspaceRoot", desk.workspace_root},
              {"mode", "handle"},
              {"receiptPath", receipt->receipt_path}};
}

Json host_turn_http_value(const host_chat_turn::loop::TurnResult& turn, bool tavrin);

// The desktop's own turn road, as if the prompt had been sent in the chat:
// the same minting as the window's start command and the same turn entry,
// awaited here for its result. The turn is bound to the chat's lane, so a
// stop from the window or from POST /v1/cancel ends it.
Opened<Json> peer_send_oneshot_turn(const app_shell::AppHandle& app, const OpenedPeerDesk& desk,
                                    const std::string& prompt, const Json& body) {
  auto config = overlay_seated_llm(turn_bus::provider_seat::current(app), peer_llm_from_payload(body));
  if (!config) return error_reply(400, NO_RUNNABLE_PROVIDER_TEXT);
  // A desk chat whose turn runs (in the window, or in another instance of
  // the program) is not cut off by a prompt from a terminal.
  if (auto busy = host_chat_turn::turn_request::refuse_busy_chat(app, desk.window_label, desk.thread_id); !busy) {
    return error_reply(409, busy.error());
  }
  turn_bus::records::HostChatTurnStartRequest start;
  start.thread_id = desk.thread_id;
  start.text = prompt;
  start.mode = "human";
  start.workspace_root = desk.workspace_root;
  auto minted = host_chat_turn::turn_request::mint_host_chat_turn_request(
      app, desk.window_label, start, host_chat_turn::turn_request::TurnOrigin::outside(nullptr));
  if (!minted) return error_reply(503, minted.error());
  // A person's message, as typed in the window, and refused as the window
  // refuses it.
  if (auto jobs = app.get<tavrin_host::TavrinHostController>();
      jobs && jobs->running_job_driving_chat(minted->second)) {
    // Without a controller this check is skipped and the turn goes on, whereas peer_start_handle
    // cannot work without one and answers 503.
    return error_reply(400, tavrin_host::JOB_DRIVES_CHAT_TEXT);
  }
  // Set after minting and before the request is moved into the turn, so the turn runs on the
  // provider resolved above, with the body's choice included.
  minted->first.backend = std::move(config);
  // The busy check above can pass and the chat still be taken by the time the turn starts. A busy
  // text from this call therefore gets the same 409 as the earlier check; other errors get 503.
  auto turn = host_chat_turn::loop::run_host_chat_turn(app, std::move(minted->first), {});
  if (!turn) {
    // Another message claimed the chat first, and its turn still runs.
    return error_reply(host_chat_turn::turn_request::is_chat_busy_text(turn.error()) ? 409 : 503, turn.error());
  }
  return host_turn_http_value(*turn, false);
}

std::string_view status_word(host_chat_turn::loop::TurnStatus status) {
  switch (status) {
    case host_chat_turn::loop::TurnStatus::complete: return "turn_complete";
    case host_chat_turn::loop::TurnStatus::failed: return "failed";
    case host_chat_turn::loop::TurnStatus::cancelled: return "cancelled";
  }
  // Reached only by a value outside the named ones, which then reads as a failure.
  return "failed";
}

// A missing text becomes JSON null, so its key stays in the reply.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

// The first key with non-blank text wins: {"folder": " ", "rootPath": "/p"} gives "/p".
std::optional<std::string> peer_folder(const Json& body) {
  return http::peer_json_str(body, {"folder", "rootPath", "root_path", "workspaceRoot", "workspace_root"});
}

std::optional<std::string> peer_prompt(const Json& body) {
  return http::peer_json_str(body, {"prompt", "text", "openingText", "opening_text", "content"});
}

}  // namespace

// Prefers the focused window, then "main", then the first one listed. With no window open it still
// returns "main", so the label alone does not prove that a window exists.
std::string resolve_existing_desk_window_label(const app_shell::AppHandle& app) {
  const auto labels = app.shell().window_labels();
  for (const std::string& label : labels) {
    auto focused = app.shell().has_focus(label);
    // A failed focus query counts as not focused, and the search goes on.
    if (focused && *focused) return label;
  }
  for (const std::string& label : labels) {
    if (label == "main") return label;
  }
  if (!labels.empty()) return labels.front();
  return "main";
}

namespace {

// "No open Virelo window (`{label}`). Open the app first."
std::string no_window_text(std::string_view label) {
  return "No open Virelo window (`" + std::string(label) + "`). Open the app first.";
}

// The reply body of a finished turn; `tavrin` sets the mode word.
Json host_turn_http_value(const host_chat_turn::loop::TurnResult& turn, bool tavrin) {
  const auto& receipt = turn.receipt;
  // The revision, active resources, blocked input and outstanding approvals are fixed null or
  // empty values here; the other fields come from the turn's receipt.
  Json turn_receipt{{"workspaceRevision", nullptr},
                    {"mutationReceipts", receipt.mutation_receipts},
                    {"verificationReceipts", receipt.verification_receipts},
                    {"activeResources", Json::array()},
                    {"blockedHumanInput", nullptr},
                    {"outstandingApprovals", Json::array()},
                    {"usage", Json(receipt.usage.to_json())},
                    {"stepBudgetExhausted", receipt.step_budget_exhausted}};
  // "ok" says that the turn came to a result, not that it succeeded: a failed or cancelled turn
  // also has true here, so a client must read "status" and "error".
  return Json{{"ok", true},
              {"status", std::string(status_word(turn.status))},
              {"mode", tavrin ? "tavrin" : "human"},
              {"threadId", turn.thread_id},
              {"turnId", optional_text(turn.turn_id)},
              {"assistantText", turn.assistant_text},
              {"error", optional_text(turn.message)},
              {"turnReceipt", std::move(turn_receipt)},
              {"currentVersionsContent", optional_text(turn.current_versions_text)}};
}

}  // namespace

std::pair<int, Json> run_desk_route(const app_shell::AppHandle& app, std::string_view command, const Json& body) {
  const auto folder = peer_folder(body);
  if (!folder) return {400, http::error_body(FOLDER_REQUIRED_TEXT)};
  const auto prompt = peer_prompt(body);
  // Past this check only open-desk can lack a prompt, which is what lets the handle branch
  // dereference it untested.
  if (command != "open-desk" && !prompt) return {400, http::error_body(PROMPT_REQUIRED_TEXT)};
  if (command == "handle") {
    auto chat = open_peer_folder_chat(app, *folder);
    if (!chat) return std::move(chat.error());
    auto started = peer_start_handle(app, *chat, body, *prompt);
    if (!started) return std::move(started.error());
    return {200, std::move(*started)};
  }

  // oneshot gets a fresh side chat, while open-desk uses the folder's desk chat, whose turn may
  // already be running; that is where the 409 for a busy chat matters.
  auto desk = command == "oneshot" ? open_peer_side_chat(app, *folder) : open_peer_desk(app, *folder);
  if (!desk) return std::move(desk.error());
  // Opening the desk was the whole request, so no provider is needed and no turn runs.
  if (!prompt) {
    return {200, Json{{"ok", true},
                      {"threadId", desk->thread_id},
                      {"workspaceRoot", desk->workspace_root},
                      {"mode", "human"},
                      {"command", "open-desk"}}};
  }
  // Blocks until the turn ends. On an error the reply carries only that error, and the chat opened
  // above is not closed here.
  auto reply = peer_send_oneshot_turn(app, *desk, *prompt, body);
  if (!reply) return std::move(reply.error());
  if (command == "oneshot") (*reply)["command"] = "oneshot";
  (*reply)["workspaceRoot"] = desk->workspace_root;
  return {200, std::move(*reply)};
}

}  // namespace peer::routes
