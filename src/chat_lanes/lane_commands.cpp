/*
 * Builds the handlers behind the chat-lane commands and adds them to the shell's command table. A
 * handler looks up the shared application state it needs, asks the lane host or its supervisor to
 * read or change something, sends the events that go with a change, and then builds its reply.
 * When the host or supervisor refuses a change, the handler returns the error before sending an
 * event of its own. Commands about a window take its label from the call's context and not from
 * the request, so a page acts on the window it calls from.
 */
#include "chat_lanes/lane_commands.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chat_lanes/chat_lane_host.hpp"
#include "chat_lanes/identity/binding_json.hpp"
#include "chat_lanes/identity/lane_id.hpp"
#include "chat_lanes/lane_texts.hpp"
#include "chat_lanes/registry/normalize.hpp"
#include "workspace_files/paths/canonical.hpp"
#include "app_shell/command_params.hpp"
#include "app_shell/window_registry.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/text.hpp"
#include "chat_lanes/lane_events.hpp"
#include "chat_lanes/lane_requests.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "chat_lanes/window_canvas.hpp"

namespace chat_lanes {

namespace {

using workspace_files::paths::ChatBinding;
using app_shell::AppRegistry;
using app_shell::CommandContext;
using app_shell::CommandMode;
using app_shell::make_command;
using app_shell::required;
using platform::OrderedJson;
using platform::Result;

// Application state the shell did not register is refused like a missing
// argument, before the body runs.
Result<std::shared_ptr<ChatLaneHost>> host_of(const CommandContext& context, std::string_view command) {
  // The shared pointer is handed on to the handler, which holds it until it returns, so the host
  // stays alive for the whole command.
  auto host = context.app.get<ChatLaneHost>();
  if (!host) {
    return platform::fail(app_shell::invalid_args_text("host", command, "the chat lane host is not registered"));
  }
  return host;
}

// Used by the commands that may move the window's root. They call it before touching the desk, so
// a missing registry refuses the command while nothing has changed yet.
Result<std::shared_ptr<AppRegistry>> registry_of(const CommandContext& context, std::string_view command) {
  auto registry = context.app.get<AppRegistry>();
  if (!registry) {
    return platform::fail(
        app_shell::invalid_args_text("registry", command, "the application registry is not registered"));
  }
  return registry;
}

LaneWindow window_of(const CommandContext& context) { return LaneWindow{context.app, context.window_label}; }

// A chat without a binding is answered with JSON null, not with an empty object or an error.
OrderedJson binding_reply(const std::optional<ChatBinding>& binding) {
  return binding ? identity::to_ordered_json(*binding) : OrderedJson(nullptr);
}

// Starting from an explicit array makes an empty list come out as [] and not as null.
OrderedJson strings_reply(const std::vector<std::string>& values) {
  OrderedJson array = OrderedJson::array();
  for (const auto& value : values) array.push_back(value);
  return array;
}

// An empty result stands for both "no chat" and "chat not bound"; follow_desk reads it as "leave
// the window's root alone".
std::string main_folder_of(ChatLaneHost& host, std::string_view chat_id) {
  if (chat_id.empty()) return {};
  auto binding = host.supervisor()->binding(chat_id);
  return binding ? binding->main.folder : std::string();
}

// Whether the chat's thread has stored turns in the history database of its
// current folder. Anything that keeps the database from being read counts as
// no turns: the chat then looks new, which is what it is to the user.
bool has_stored_turns(ChatLaneHost& host, const std::string& chat_id) {
  // An unbound chat keeps this as nullopt, and the path lookup is still made with it, so being
  // unbound does not by itself mean having no turns.
  std::optional<std::string> folder;
  if (auto binding = host.supervisor()->binding(chat_id)) folder = binding->main.folder;
  auto path = workspace_brain::workspace_brain_sqlite_path_for_thread_root(folder);
  if (!path) return false;
  auto connection = workspace_brain::open(*path);
  if (!connection) return false;
  auto thread = workspace_brain::read_thread(*connection, chat_id);
  // Two separate cases end here: the read failed, or it succeeded and found no thread for this
  // chat.
  if (!thread || !*thread) return false;
  const platform::Json* turns = platform::find_member(**thread, "turns");
  // A thread that exists but holds an empty "turns" array, or something other than an array there,
  // also counts as having no turns.
  return turns != nullptr && turns->is_array() && !turns->empty();
}

// Moves a chat that has no messages yet to another folder, or unbinds it when the folder is blank.
// The checks run from the chat's state to the folder, and the binding is touched only after they
// have passed: not generating, no stored turns, folder acceptable, folder really different.
Result<OrderedJson> adopt_folder(const CommandContext& context, ChatLaneHost& host, const AdoptFolderRequest& request) {
  // The normalized id is used for every later step, so the generating check, the history lookup
  // and the binding change all concern the same chat.
  const std::string chat_id = VV_TRY(registry::normalize_chat_id(request.chat_id));
  // Has to come before the wait below, which is meant for a turn that has already stopped and not
  // for one still running.
  if (host.is_generating(identity::LaneId::chat(chat_id))) return platform::fail(std::string(STOP_BEFORE_ADOPT_TEXT));
  // A turn stopped a moment ago may not be stored yet; it counts as a message.
  (void)host.wait_for_stored_turns(chat_id, platform::runtime::process_tasks().token());
  // Looks in the history of the folder the chat is bound to now, so it must run before the unbind
  // further down; afterwards the lookup would go without that folder.
  if (has_stored_turns(host, chat_id)) return platform::fail(std::string(CHAT_HAS_MESSAGES_TEXT));

  // Trimming decides between the two uses of this command: "  " becomes "" and means "unbind",
  // while " /work/a " becomes "/work/a" and means "bind there".
  std::string folder(platform::text::trim(request.folder));
  // A folder the bind would refuse is refused before the old bind goes, so
  // that a refusal leaves the chat as it was.
  if (!folder.empty()) VV_TRY(registry::normalize_folder(folder));
  auto current = host.supervisor()->binding(chat_id);
  // Asking for the folder the chat already has, even in an equivalent spelling, returns the
  // existing binding. Nothing is unbound and no event is sent.
  if (current && !folder.empty() && workspace_files::paths::folders_equivalent(current->main.folder, folder)) {
    return binding_reply(current);
  }
  if (current) {
    VV_TRY(host.unbind_chat(chat_id));
  }
  // Stays empty when the folder is blank, which turns the event's folder into "" and the reply
  // into null.
  std::optional<ChatBinding> adopted;
  if (!folder.empty()) {
    auto bound = host.bind_chat(chat_id, folder);
    if (!bound) return platform::fail(std::move(bound.error()));
    adopted = std::move(*bound);
  }
  // Also sent when a blank folder was asked for a chat that had no binding; the event then simply
  // repeats that the chat is unbound.
  emit_binding_changed(context.app, chat_id, adopted ? adopted->main.folder : std::string());
  return binding_reply(adopted);
}

// The last steps of set-desk and promote: the window's root follows its desk
// chat in the classic layout, then the view is announced once more.
Result<void> follow_desk(const CommandContext& context, ChatLaneHost& host, AppRegistry& registry,
                         const std::string& desk_folder) {
  // Both conditions are needed: an empty folder gives nothing to point the root at, and in other
  // layouts the root does not follow the desk chat. In either case only the view event below is
  // sent.
  if (!desk_folder.empty() && host.supervisor()->window_layout(context.window_label) == desk::WindowLayout::classic) {
    // An error here returns before the view event and becomes the command's error, although the
    // caller has by then already changed the desk and announced it.
    if (auto projected = project_canvas_from_folder(context.app, registry, context.window_label, desk_folder); !projected) {
      return projected;
    }
  }
  emit_window_view_changed(window_of(context));
  return {};
}

// The commands that read or change a chat's folders. Apart from the plain lookup, they announce
// the result to every window, because a binding belongs to the chat and not to the window that
// asked.
std::vector<app_shell::CommandEntry> binding_commands() {
  // The handlers outlive this function and capture these views by value. That works because the
  // views point at string literals, which last for the whole program; a view of a local string
  // would dangle.
  constexpr std::string_view BIND = "virelo_chat_lane_bind";
  constexpr std::string_view ATTACH = "virelo_chat_lane_attach";
  constexpr std::string_view DETACH = "virelo_chat_lane_detach";
  constexpr std::string_view BINDING = "virelo_chat_lane_binding";
  constexpr std::string_view ADOPT = "virelo_chat_lane_adopt_folder";

  std::vector<app_shell::CommandEntry> entries;
  entries.push_back(make_command(
      std::string(BIND), CommandMode::Inline,
      [BIND](const CommandContext& context, BindChatRequest request) -> Result<OrderedJson> {
        auto host = host_of(context, BIND);
        if (!host) return platform::fail(std::move(host.error()));
        auto binding = (*host)->bind_chat(request.chat_id, request.folder);
        if (!binding) return platform::fail(std::move(binding.error()));
        // The id and folder come from the returned binding and not from the request, so the event
        // and the reply agree on what was stored.
        emit_binding_changed(context.app, binding->chat_id, binding->main.folder);
        return identity::to_ordered_json(*binding);
      },
      required<BindChatRequest>("request")));
  entries.push_back(make_command(
      std::string(ATTACH), CommandMode::Inline,
      [ATTACH](const CommandContext& context, AttachFolderRequest request) -> Result<OrderedJson> {
        auto host = host_of(context, ATTACH);
        if (!host) return platform::fail(std::move(host.error()));
        auto binding = (*host)->attach_folder(request.chat_id, request.folder, request.is_writable);
        if (!binding) return platform::fail(std::move(binding.error()));
        // The event carries the main folder, not the one just attached: attaching "/b" to a chat
        // whose main folder is "/a" announces "/a". The attached list is found in the reply.
        emit_binding_changed(context.app, binding->chat_id, binding->main.folder);
        return identity::to_ordered_json(*binding);
      },
      required<AttachFolderRequest>("request")));
  entries.push_back(make_command(
      std::string(DETACH), CommandMode::Inline,
      [DETACH](const CommandContext& context, DetachFolderRequest request) -> Result<OrderedJson> {
        auto host = host_of(context, DETACH);
        if (!host) return platform::fail(std::move(host.error()));
        auto binding = (*host)->supervisor()->detach_folder(request.chat_id, request.folder);
        if (!binding) return platform::fail(std::move(binding.error()));
        // As with attaching, the main folder is announced and the detached one is not named.
        emit_binding_changed(context.app, binding->chat_id, binding->main.folder);
        return identity::to_ordered_json(*binding);
      },
      required<DetachFolderRequest>("request")));
  entries.push_back(make_command(
      std::string(BINDING), CommandMode::Inline,
      [BINDING](const CommandContext& context, ChatLaneBindingRequest request) -> Result<OrderedJson> {
        auto host = host_of(context, BINDING);
        if (!host) return platform::fail(std::move(host.error()));
        // A pure lookup: it sends no event, and an unbound chat is a normal answer (null).
        return binding_reply((*host)->supervisor()->binding(request.chat_id));
      },
      required<ChatLaneBindingRequest>("request")));
  entries.push_back(make_command(
      std::string(ADOPT), CommandMode::Inline,
      [ADOPT](const CommandContext& context, AdoptFolderRequest request) -> Result<OrderedJson> {
        auto host = host_of(context, ADOPT);
        if (!host) return platform::fail(std::move(host.error()));
        return adopt_folder(context, **host, request);
      },
      required<AdoptFolderRequest>("request")));
  return entries;
}

// The commands for the calling window's desk and side chats. Changing the desk sends desk-changed
// first, then open-lanes-changed, and only then moves the window's root, so pages hear of the new
// desk even if the root cannot follow.
std::vector<app_shell::CommandEntry> desk_commands() {
  constexpr std::string_view SET_DESK = "virelo_chat_lane_set_desk";
  constexpr std::string_view PROMOTE = "virelo_chat_lane_promote";
  constexpr std::string_view SEAT = "virelo_chat_lane_seat_side";
  constexpr std::string_view UNSEAT = "virelo_chat_lane_unseat_side";
  constexpr std::string_view SNAPSHOT = "virelo_chat_lane_snapshot";

  std::vector<app_shell::CommandEntry> entries;
  entries.push_back(make_command(
      std::string(SET_DESK), CommandMode::Inline,
      [SET_DESK](const CommandContext& context, SetDeskRequest request) -> Result<OrderedJson> {
        auto registry = registry_of(context, SET_DESK);
        if (!registry) return platform::fail(std::move(registry.error()));
        auto host = host_of(context, SET_DESK);
        if (!host) return platform::fail(std::move(host.error()));
        std::optional<std::string_view> wanted;
        // The view points into the request, which the handler owns as its parameter, so the
        // request must stay unmoved until set_desk_chat has returned. A request without a chat id
        // leaves the view unset.
        if (request.chat_id) wanted = *request.chat_id;
        auto desk = (*host)->supervisor()->set_desk_chat(context.window_label, wanted);
        if (!desk) return platform::fail(std::move(desk.error()));
        // Without a desk chat this is "", which makes the folder "" as well; the events then carry
        // empty texts, "seated" is false, and the root stays where it is.
        std::string desk_chat = desk->value_or(std::string());
        std::string desk_folder = main_folder_of(**host, desk_chat);
        emit_desk_changed(window_of(context), desk_chat, desk_folder);
        emit_open_lanes_changed(context.app, context.window_label, desk_chat, desk->has_value());
        if (auto followed = follow_desk(context, **host, **registry, desk_folder); !followed) {
          return platform::fail(std::move(followed.error()));
        }
        // The reply uses the optional itself and not the flattened text above, so "no desk chat"
        // stays distinct from an empty id.
        return to_ordered_json(DeskState{*desk});
      },
      required<SetDeskRequest>("request")));
  entries.push_back(make_command(
      std::string(PROMOTE), CommandMode::Inline,
      [PROMOTE](const CommandContext& context, PromoteRequest request) -> Result<OrderedJson> {
        auto registry = registry_of(context, PROMOTE);
        if (!registry) return platform::fail(std::move(registry.error()));
        auto host = host_of(context, PROMOTE);
        if (!host) return platform::fail(std::move(host.error()));
        auto outcome = (*host)->promote_to_main(context.window_label, request.chat_id);
        if (!outcome) return platform::fail(std::move(outcome.error()));
        // The outcome already holds the new desk chat and its folder, so no separate binding
        // lookup is needed as it is for set-desk.
        emit_desk_changed(window_of(context), outcome->desk_chat_id, outcome->folder);
        emit_open_lanes_changed(context.app, context.window_label, outcome->desk_chat_id, true);
        if (auto followed = follow_desk(context, **host, **registry, outcome->folder); !followed) {
          return platform::fail(std::move(followed.error()));
        }
        return to_ordered_json(*outcome);
      },
      required<PromoteRequest>("request")));
  entries.push_back(make_command(
      std::string(SEAT), CommandMode::Inline,
      [SEAT](const CommandContext& context, SeatSideChatRequest request) -> Result<OrderedJson> {
        auto host = host_of(context, SEAT);
        if (!host) return platform::fail(std::move(host.error()));
        // Seating a side chat leaves the desk and the root as they are, so only open-lanes-changed
        // follows. The reply reads the list again after the change and therefore includes its
        // effect.
        if (auto seated = (*host)->supervisor()->seat_side_chat(context.window_label, request.chat_id); !seated) {
          return platform::fail(std::move(seated.error()));
        }
        emit_open_lanes_changed(context.app, context.window_label, request.chat_id, true);
        return strings_reply((*host)->supervisor()->seated_side_chats(context.window_label));
      },
      required<SeatSideChatRequest>("request")));
  entries.push_back(make_command(
      std::string(UNSEAT), CommandMode::Inline,
      [UNSEAT](const CommandContext& context, SeatSideChatRequest request) -> Result<OrderedJson> {
        auto host = host_of(context, UNSEAT);
        if (!host) return platform::fail(std::move(host.error()));
        if (auto unseated = (*host)->supervisor()->unseat_side_chat(context.window_label, request.chat_id);
            !unseated) {
          return platform::fail(std::move(unseated.error()));
        }
        // Unlike the desk commands, this path does not turn a failure to move the root into a
        // command error; the unseating still succeeds.
        project_window_after_unseat(window_of(context), **host);
        return strings_reply((*host)->supervisor()->seated_side_chats(context.window_label));
      },
      required<SeatSideChatRequest>("request")));
  entries.push_back(make_command(std::string(SNAPSHOT), CommandMode::Inline,
                                 [SNAPSHOT](const CommandContext& context) -> Result<OrderedJson> {
                                   auto host = host_of(context, SNAPSHOT);
                                   if (!host) return platform::fail(std::move(host.error()));
                                   // Takes no request: the window label from the context is all
                                   // the input it needs.
                                   return to_ordered_json((*host)->snapshot_for_window(context.window_label));
                                 }));
  return entries;
}

// The split-view commands of the calling window, and the two queries about generating lanes. The
// column commands answer with a whole window snapshot taken after the change, so a page can redraw
// from the reply alone.
std::vector<app_shell::CommandEntry> column_and_generating_commands() {
  constexpr std::string_view FOCUS = "virelo_column_focus";
  constexpr std::string_view ROTATE = "virelo_column_rotate";
  constexpr std::string_view COLUMN_UNSEAT = "virelo_column_unseat";
  constexpr std::string_view GENERATING = "virelo_chat_lane_generating";
  constexpr std::string_view IS_GENERATING = "virelo_chat_lane_is_generating";

  std::vector<app_shell::CommandEntry> entries;
  entries.push_back(make_command(
      std::string(FOCUS), CommandMode::Inline,
      [FOCUS](const CommandContext& context, ColumnChatRequest request) -> Result<OrderedJson> {
        auto host = host_of(context, FOCUS);
        if (!host) return platform::fail(std::move(host.error()));
        if (auto focused = (*host)->focus_column(context.window_label, request.chat_id); !focused) {
          return platform::fail(std::move(focused.error()));
        }
        // Must follow the focus change, since the event builds its payload from a snapshot of its
        // own and would otherwise show the old view.
        emit_window_view_changed(window_of(context));
        return to_ordered_json((*host)->snapshot_for_window(context.window_label));
      },
      required<ColumnChatRequest>("request")));
  entries.push_back(make_command(
      std::string(ROTATE), CommandMode::Inline,
      [ROTATE](const CommandContext& context, ColumnChatRequest request) -> Result<OrderedJson> {
        auto host = host_of(context, ROTATE);
        if (!host) return platform::fail(std::move(host.error()));
        if (auto rotated = (*host)->supervisor()->rotate_into_column(context.window_label, request.chat_id);
            !rotated) {
          return platform::fail(std::move(rotated.error()));
        }
        // Same order as for focus: rotate, announce, then take the snapshot for the reply.
        emit_window_view_changed(window_of(context));
        return to_ordered_json((*host)->snapshot_for_window(context.window_label));
      },
      required<ColumnChatRequest>("request")));
  entries.push_back(make_command(
      std::string(COLUMN_UNSEAT), CommandMode::Inline,
      [COLUMN_UNSEAT](const CommandContext& context, ColumnChatRequest request) -> Result<OrderedJson> {
        auto host = host_of(context, COLUMN_UNSEAT);
        if (!host) return platform::fail(std::move(host.error()));
        if (auto unseated = (*host)->unseat_column(context.window_label, request.chat_id); !unseated) {
          return platform::fail(std::move(unseated.error()));
        }
        // Removing a column re-announces the desk and the open lanes too, where focusing and
        // rotating send only the view event.
        project_window_after_unseat(window_of(context), **host);
        return to_ordered_json((*host)->snapshot_for_window(context.window_label));
      },
      required<ColumnChatRequest>("request")));
  entries.push_back(make_command(std::string(GENERATING), CommandMode::Inline,
                                 [GENERATING](const CommandContext& context) -> Result<OrderedJson> {
                                   auto host = host_of(context, GENERATING);
                                   if (!host) return platform::fail(std::move(host.error()));
                                   OrderedJson lanes = OrderedJson::array();
                                   // Covers the generating lanes of the whole application and is
                                   // not narrowed to the calling window. With none generating the
                                   // reply is [].
                                   for (const auto& lane : (*host)->supervisor()->generating_lane_ids()) {
                                     lanes.push_back(identity::to_ordered_json(lane));
                                   }
                                   return lanes;
                                 }));
  // Differs from its neighbours in both directions: the argument is the lane identity itself,
  // under the name "lane", and the reply is a bare boolean.
  entries.push_back(make_command(
      std::string(IS_GENERATING), CommandMode::Inline,
      [IS_GENERATING](const CommandContext& context, identity::LaneId lane) -> Result<bool> {
        auto host = host_of(context, IS_GENERATING);
        if (!host) return platform::fail(std::move(host.error()));
        return (*host)->is_generating(lane);
      },
      required<identity::LaneId>("lane")));
  return entries;
}

}  // namespace

platform::Result<void> register_chat_lane_commands(app_shell::CommandTable& table) {
  // The groups are called through plain function pointers, so a new group needs the same
  // signature. Entries are moved out of a vector built just for this loop. The first entry the
  // table refuses ends the registration with that error, and nothing here takes back entries added
  // earlier.
  for (auto group : {&binding_commands, &desk_commands, &column_and_generating_commands}) {
    for (auto& entry : group()) {
      VV_TRY(table.add(std::move(entry)));
    }
  }
  return {};
}

}  // namespace chat_lanes
