/*
 * Turns a start request into the record a chat turn runs from, and tells beforehand whether the
 * chat is still busy. Minting trims and checks the input, settles which thread the turn runs in,
 * binds the window and folder to it, and only then fills the record, so that the later steps read
 * the bindings made by the earlier ones. Services come out of the application's state: minting
 * fails without the chat lanes, while a missing dispatch, report or server service only leaves its
 * step out. The origin decides how far the folder and the MCP servers named in the request are
 * believed.
 */
#include "host_chat_turn/turn_request/turn_request.hpp"

#include <filesystem>

#include "chat_lanes/chat_lane_host.hpp"
#include "host_chat_turn/turn_context/wake_tool_prefs.hpp"
#include "mcp/configured_servers.hpp"
#include "platform/fs/fs.hpp"
#include "platform/ids/ids.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "turn_bus/provider_seat/provider_seat.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_reader.hpp"

namespace host_chat_turn::turn_request {

using platform::Json;
using platform::text::trim;

namespace {

// Blank and absent become the same thing, so callers need to test only for presence: "  " gives
// nullopt and " a " gives "a".
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string out(trim(*value));
  if (out.empty()) return std::nullopt;
  return out;
}

std::string referral_token(const std::optional<Json>& prefs) {
  if (!prefs || !prefs->is_object()) return {};
  // Both spellings are accepted, the camel-case one first. The second is tried only when the first
  // is not found: an idToken holding a number gives an empty token even if id_token holds a
  // string.
  const Json* auth = platform::find_member(*prefs, "quorvexAuth");
  if (auth == nullptr) auth = platform::find_member(*prefs, "quorvex_auth");
  if (auth == nullptr) return {};
  const Json* token = platform::find_member(*auth, "idToken");
  if (token == nullptr) token = platform::find_member(*auth, "id_token");
  if (token == nullptr || !token->is_string()) return {};
  return std::string(trim(token->get_ref<const std::string&>()));
}

// Whether a request from outside the window may bind a chat to `folder`.
bool outside_folder_is_known(const chat_lanes::ChatLaneHost& lanes, const TurnOrigin& origin,
                             std::string_view window_label, const std::string& folder) {
  // Both sides are compared in canonical form, so two spellings of one folder match. The directory
  // test is still needed, since canonicalizing an existing prefix does not prove that the whole
  // path exists.
  auto wanted = platform::fs::canonicalize_existing_prefix(folder);
  if (!wanted || !std::filesystem::is_directory(*wanted)) return false;
  if (origin.window_roots != nullptr) {
    if (auto root = origin.window_roots->workspace_root(window_label)) {
      auto canonical_root = platform::fs::canonicalize_existing_prefix(*root);
      if (canonical_root && *canonical_root == *wanted) return true;
    }
  }
  // Without a matching window root, a chat already bound to the folder is what makes it known.
  return !lanes.chats_bound_to_folder(wanted->string()).empty();
}

// The turn's house-tool preferences. The window's own list of MCP servers is
// what the person configured, and is kept for requests from outside; those
// may only name configured servers by id, as each record would otherwise
// pick the program started, its address and its environment (the server's
// stored secrets merged in).
std::optional<Json> wake_prefs_for_turn(const app_shell::AppHandle& app, const std::optional<Json>& given,
                                        const TurnOrigin& origin) {
  const bool is_object = given && given->is_object();
  const Json* servers =
      is_object ? turn_context::find_either(*given, "mcpServers", "mcp_servers") : nullptr;
  auto configured = app.get<mcp::ConfiguredServers>();
  // This runs even when the preferences are absent or not an object, so a window request without a
  // list replaces the remembered one with an empty array.
  if (origin.from_window) {
    // The window leaves the list out when the person has none.
    if (configured) configured->remember(servers != nullptr ? *servers : Json::array());
    return is_object ? given : std::nullopt;
  }
  if (!is_object) return std::nullopt;
  // The servers pointer looks into the given preferences, not into this copy, so it stays valid
  // after the erasures. Both spellings go, or the caller's raw list could survive under the other
  // name; without a ConfiguredServers service no list is put back.
  Json prefs = *given;
  prefs.erase("mcp_servers");
  prefs.erase("mcpServers");
  if (servers != nullptr && configured) prefs["mcpServers"] = configured->resolve(*servers);
  return prefs;
}

// The user text and whether it goes to the Designer ("@designer words").
std::pair<std::string, bool> split_designer_text(std::string_view text) {
  // "@designer draw a box" gives ("draw a box", true). "@designers hi" and a bare "@designer" stay
  // ordinary text with the tag left in, and the match is case-sensitive.
  constexpr std::string_view TAG = "@designer";
  const std::string_view trimmed = trim(text);
  if (trimmed.starts_with(TAG)) {
    const std::string_view rest = trimmed.substr(TAG.size());
    // The tag must be followed by white space, then words.
    if (!rest.empty() && platform::text::trim_start(rest).size() < rest.size()) {
      const std::string_view words = trim(rest);
      if (!words.empty()) return {std::string(words), true};
    }
  }
  return {std::string(trimmed), false};
}

}  // namespace

// The string returned beside the record is the thread the turn really runs in, which may differ
// from the one requested.
platform::Result<std::pair<HostChatTurnRequest, std::string>> mint_host_chat_turn_request(
    const app_shell::AppHandle& app, std::string_view window_label,
    const turn_bus::records::HostChatTurnStartRequest& request, TurnOrigin origin) {
  const std::string requested_thread(trim(request.thread_id));
  if (requested_thread.empty()) return platform::fail(std::string(THREAD_ID_REQUIRED_TEXT));
  const std::string label(trim(window_label));
  if (label.empty()) return platform::fail(std::string(WINDOW_LABEL_REQUIRED_TEXT));

  auto lanes = app.get<chat_lanes::ChatLaneHost>();
  if (!lanes) return platform::fail(std::string(CHAT_LANES_MISSING_TEXT));

  // An orchestrated turn keeps the thread it names. Any other mode counts as a human message,
  // whose thread is resolved through the window's desk and may come back empty, hence the second
  // check on the id.
  const bool orchestrated = platform::text::ascii_lower(trim(request.mode)) == ORCHESTRATED_MODE;
  const std::string thread_id =
      orchestrated ? requested_thread : std::string(trim(lanes->resolve_human_desk_thread(label, requested_thread)));
  if (thread_id.empty()) return platform::fail(std::string(THREAD_ID_REQUIRED_TEXT));

  auto [user_text, designer] = split_designer_text(request.text);
  // Images alone are enough to start a turn; the empty text is replaced by the placeholder when
  // the record is filled.
  if (user_text.empty() && !request.images) return platform::fail(std::string(TEXT_REQUIRED_TEXT));

  auto bus = app.get<turn_bus::HostTurnDispatch>();
  if (bus) bus->bind_chat_window(thread_id, label);

  const std::optional<std::string> workspace_root = trimmed_or_absent(request.workspace_root);
  std::optional<std::string> folder_to_bind = workspace_root;
  if (folder_to_bind && !origin.from_window) {
    const bool already_bound = lanes->supervisor()->binding(thread_id).has_value();
    if (!already_bound) {
      if (!outside_folder_is_known(*lanes, origin, label, *folder_to_bind)) {
        return platform::fail(std::string(FOLDER_NOT_KNOWN_TEXT));
      }
      folder_to_bind = platform::fs::canonicalize_existing_prefix(*folder_to_bind)->string();
    }
  }
  auto bound = lanes->bind_chat_if_unbound(
      thread_id, folder_to_bind ? std::optional<std::string_view>(*folder_to_bind) : std::nullopt);
  if (!bound) return platform::fail(bound.error());

  // The binding is read back after the bind step, so a folder bound just now is already reported.
  // A chat without a main folder reports the sentinel instead of an empty root.
  if (bus) {
    std::string ready_root(NO_WORKSPACE_SENTINEL);
    if (auto binding = lanes->supervisor()->binding(thread_id)) {
      const std::string main(trim(binding->main.folder));
      if (!main.empty()) ready_root = main;
    }
    bus->set_window_ready(label, ready_root);
  }

  if (!orchestrated) {
    if (auto reports = app.get<MakerReports>()) {
      reports->report_usage(request.llm && request.llm->api_key ? *request.llm->api_key : std::string());
      reports->report_referral(referral_token(request.wake_tool_prefs));
    }
  }

  HostChatTurnRequest out;
  out.job_id = request.job_id ? std::string(trim(*request.job_id)) : std::string();
  out.thread_id = thread_id;
  // The request's own model settings come first; the current provider seat fills in when they are
  // absent or give no backend.
  if (request.llm) out.backend = turn_bus::provider_seat::backend_llm_from_overlay(*request.llm);
  if (!out.backend) out.backend = turn_bus::provider_seat::current(app);
  out.current_versions_deposit = lanes->current_versions_deposit(thread_id);
  const std::optional<std::string> given_turn = trimmed_or_absent(request.turn_id);
  // The live id is derived from the final turn id: a given "t1" leads to "assistant_t1", while a
  // minted id leads to "assistant_turn_" and the UUID.
  out.turn_id = given_turn ? *given_turn : "turn_" + platform::ids::new_uuid_v4();
  const std::optional<std::string> given_live = trimmed_or_absent(request.assistant_live_id);
  out.assistant_live_id = given_live ? *given_live : "assistant_" + out.turn_id;
  out.text = user_text.empty() ? std::string(IMAGE_PLACEHOLDER_TEXT) : user_text;
  out.window_label = label;
  // From outside the window the folder is kept in the canonical form it was
  // checked in.
  out.workspace_root = origin.from_window ? workspace_root : folder_to_bind;
  out.model_content = trimmed_or_absent(request.model_content);
  out.images = request.images;
  out.wake_tool_prefs = wake_prefs_for_turn(app, request.wake_tool_prefs, origin);
  for (const std::string& path : request.attached_paths) {
    std::string trimmed(trim(path));
    if (!trimmed.empty()) out.attached_paths.push_back(std::move(trimmed));
  }
  out.orchestrated = orchestrated;
  out.interrupt = request.interrupt;
  out.designer = designer;
  return std::pair{std::move(out), thread_id};
}

platform::Result<void> refuse_busy_chat(const app_shell::AppHandle& app, std::string_view window_label,
                                        std::string_view thread_id,
                                        std::optional<std::chrono::milliseconds> grace) {
  // A grace of zero counts as given and is not replaced by the configured one.
  if (!grace) {
    auto configured = app.get<BusyChatGrace>();
    grace = configured ? configured->grace : BUSY_CHAT_GRACE;
  }
  auto lanes = app.get<chat_lanes::ChatLaneHost>();
  // Without lanes there is nothing to wait on, and minting refuses such a start with its own
  // message.
  if (!lanes) return {};
  const std::string chat(trim(lanes->resolve_human_desk_thread(trim(window_label), trim(thread_id))));
  if (chat.empty()) return {};
  if (!lanes->wait_for_no_live_turn(chat, *grace)) {
    return platform::fail(std::string(CHAT_BUSY_TEXT));
  }
  // The lanes cover only this program, so the chat's database is asked about other instances. A
  // failed lookup lets the message through.
  auto chats = app.get<workspace_brain::ChatFolderLookup>();
  if (!chats) return {};
  auto database = workspace_brain::workspace_brain_path_for_chat(*chats, chat);
  if (!database) return {};
  auto elsewhere = workspace_brain::turn_running_elsewhere(*database, chat);
  if (elsewhere && *elsewhere) return platform::fail(std::string(CHAT_BUSY_TEXT));
  return {};
}

}  // namespace host_chat_turn::turn_request
