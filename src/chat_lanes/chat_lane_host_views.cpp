// The window-view operations of the host: those that join a binding with a
// window's desk, and the read-only views that other subsystems ask for.

#include <algorithm>

#include "chat_lanes/chat_lane_host.hpp"
#include "chat_lanes/lane_texts.hpp"
#include "chat_lanes/registry/normalize.hpp"
#include "platform/text/text.hpp"

namespace chat_lanes {

namespace {

// The match is exact and case-sensitive, so callers pass an id that is already trimmed or
// normalised; " a" would not be found in a list holding "a".
bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// Focus never seats a chat: one that is not already among the window's columns gets an error text
// naming it, and the supervisor's focus is left alone. The membership test uses the normalised id,
// so a badly formed id fails before any lookup.
platform::Result<void> ChatLaneHost::focus_column(std::string_view window_label, std::string_view chat_id) {
  auto chat = registry::normalize_chat_id(chat_id);
  if (!chat) return platform::fail(std::move(chat.error()));
  if (contains(supervisor_->columns(window_label), *chat)) {
    return supervisor_->focus_chat(platform::text::trim(window_label), *chat);
  }
  return platform::fail(texts::focus_needs_column(*chat));
}

platform::Result<std::vector<std::string>> ChatLaneHost::unseat_column(std::string_view window_label,
                                                                       std::string_view chat_id) {
  auto chat = registry::normalize_chat_id(chat_id);
  if (!chat) return platform::fail(std::move(chat.error()));
  // A window outside the columns layout has no columns to give up, so it answers with an empty
  // list and no error.
  if (supervisor_->window_layout(window_label) != desk::WindowLayout::columns) return std::vector<std::string>{};
  auto list = supervisor_->columns(window_label);
  // Removing a chat that holds no column is a no-op: the list comes back as it stands and nothing
  // is written.
  if (!contains(list, *chat)) return list;
  std::string label(platform::text::trim(window_label));
  if (auto dropped = supervisor_->drop_from_columns(label, *chat); !dropped) {
    return platform::fail(std::move(dropped.error()));
  }
  // Reached only after a successful drop. The columns are then read again, because the copy taken
  // above still contains the dropped chat.
  supervisor_->persist_now();
  return supervisor_->columns(label);
}

// Binding comes first, since the desk step and the result both use the chat id as the binding
// holds it, not as the caller passed it. When the desk step fails, nothing here takes the new
// binding back.
platform::Result<PromoteOutcome> ChatLaneHost::open_desk_folder(std::string_view window_label,
                                                                std::string_view desk_chat_id,
                                                                std::string_view folder) {
  auto binding = bind_chat(desk_chat_id, folder);
  if (!binding) return platform::fail(std::move(binding.error()));
  auto desk = supervisor_->set_desk_chat(window_label, binding->chat_id);
  if (!desk) return platform::fail(std::move(desk.error()));
  return PromoteOutcome{binding->chat_id, binding->main.folder, *binding};
}

// Only a bound chat can be promoted, because the outcome has to report its main folder. The
// window's layout then decides how the chat is shown: rotated into a column, or made the desk
// chat.
platform::Result<PromoteOutcome> ChatLaneHost::promote_to_main(std::string_view window_label,
                                                               std::string_view chat_id) {
  auto binding = supervisor_->binding(chat_id);
  if (!binding) return platform::fail(texts::promote_unbound(platform::text::trim(chat_id)));
  if (supervisor_->window_layout(window_label) == desk::WindowLayout::columns) {
    auto rotated = supervisor_->rotate_into_column(window_label, binding->chat_id);
    if (!rotated) return platform::fail(std::move(rotated.error()));
  } else {
    // The desk is set before the side seat is given up, so a failure here returns with the side
    // seat untouched. The unseating result is dropped on purpose: the promotion already holds by
    // then.
    auto desk = supervisor_->set_desk_chat(window_label, binding->chat_id);
    if (!desk) return platform::fail(std::move(desk.error()));
    (void)supervisor_->unseat_side_chat(window_label, binding->chat_id);
  }
  return PromoteOutcome{binding->chat_id, binding->main.folder, *binding};
}

// Each part comes from its own supervisor call with no lock held across them here, so a change on
// another thread can fall between two parts.
LaneSnapshot ChatLaneHost::snapshot_for_window(std::string_view window_label) const {
  LaneSnapshot snapshot;
  snapshot.bindings = supervisor_->all_bindings();
  snapshot.desk.desk_chat_id = supervisor_->desk_chat_id(window_label);
  // The lanes and their sequence number are taken in one call so that they belong together; two
  // calls could pair a list with another list's number.
  registry::GeneratingLanes generating = supervisor_->generating_lanes();
  snapshot.generating = std::move(generating.lanes);
  snapshot.generating_seq = generating.seq;
  snapshot.seated_side = supervisor_->seated_side_chats(window_label);
  snapshot.layout = supervisor_->window_layout(window_label);
  snapshot.columns = supervisor_->columns(window_label);
  return snapshot;
}

// With desk chat "a" and side chat "b", a message for "b" stays with "b", while one for "c" goes
// to "a". The thread's own trimmed id is the fallback when it is empty, the window label is blank
// or the window has no desk chat.
std::string ChatLaneHost::resolve_human_desk_thread(std::string_view window_label, std::string_view thread_id) const {
  std::string thread(platform::text::trim(thread_id));
  if (thread.empty()) return thread;
  if (platform::text::is_blank(window_label)) return thread;
  if (contains(supervisor_->seated_side_chats(window_label), thread)) return thread;
  if (auto desk = supervisor_->desk_chat_id(window_label); desk && !desk->empty()) return *desk;
  return thread;
}

// The first matching label wins, in the order the supervisor lists them. A blank id returns early,
// so it cannot match an empty desk id.
std::optional<std::string> ChatLaneHost::window_label_for_open_chat(std::string_view chat_id) const {
  std::string_view chat = platform::text::trim(chat_id);
  if (chat.empty()) return std::nullopt;
  for (const std::string& label : supervisor_->window_labels_with_open_lanes()) {
    auto desk = supervisor_->desk_chat_id(label);
    if ((desk && *desk == chat) || contains(supervisor_->seated_side_chats(label), chat)) return label;
  }
  return std::nullopt;
}

}  // namespace chat_lanes
