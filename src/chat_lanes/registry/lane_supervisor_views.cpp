// Window views: the desk chat, seated side chats, layout and split-view
// columns of each window. Every step takes the one lock it needs, so compound
// operations are not atomic as a whole; nothing here sends an event.

#include <algorithm>

#include "chat_lanes/registry/lane_supervisor.hpp"
#include "chat_lanes/lane_texts.hpp"
#include "chat_lanes/registry/normalize.hpp"
#include "platform/text/text.hpp"

namespace chat_lanes::registry {

namespace {

// Labels from callers are trimmed; a blank one names no window.
std::optional<std::string> window_key(std::string_view label) {
  // For example, " main " and "main" name the same window, and a label of spaces only gives none.
  std::string_view trimmed = platform::text::trim(label);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::optional<std::string> LaneSupervisor::desk_chat_id(std::string_view window_label) const {
  auto label = window_key(window_label);
  if (!label) return std::nullopt;
  auto guard = desks_.lock();
  if (!guard) return std::nullopt;
  auto found = (*guard)->find(*label);
  if (found == (*guard)->end()) return std::nullopt;
  return found->second;
}

desk::WindowLayout LaneSupervisor::window_layout(std::string_view window_label) const {
  auto label = window_key(window_label);
  if (!label) return desk::WindowLayout::classic;
  auto guard = layouts_.lock();
  if (!guard) return desk::WindowLayout::classic;
  auto found = (*guard)->find(*label);
  // A missing entry means classic, which is why write_layout erases the entry for that layout
  // instead of storing it.
  return found == (*guard)->end() ? desk::WindowLayout::classic : found->second;
}

std::vector<std::string> LaneSupervisor::columns(std::string_view window_label) const {
  auto label = window_key(window_label);
  // Columns still in the table of a classic window are hidden by this test. The layout lock is
  // already released again when the columns lock is taken, so the two are never held together.
  if (!label || window_layout(*label) != desk::WindowLayout::columns) return {};
  auto guard = columns_.lock();
  if (!guard) return {};
  auto found = (*guard)->find(*label);
  if (found == (*guard)->end()) return {};
  // Lists loaded from the file did not pass through write_columns, so the same clean-up is applied
  // on reading.
  return sanitize_columns(found->second);
}

// The desk chat counts as focused only while it is one of the columns. With columns a, b, c, a
// desk of b gives b, while a desk of x or no desk gives a.
std::optional<std::string> LaneSupervisor::focused_column(std::string_view window_label) const {
  auto list = columns(window_label);
  if (list.empty()) return std::nullopt;
  auto desk = desk_chat_id(window_label);
  if (desk && contains(list, *desk)) return desk;
  return list.front();
}

std::vector<std::string> LaneSupervisor::seated_side_chats(std::string_view window_label) const {
  auto label = window_key(window_label);
  if (!label) return {};
  auto guard = seated_side_.lock();
  if (!guard) return {};
  auto found = (*guard)->find(*label);
  if (found == (*guard)->end()) return {};
  // The table holds a std::set, so chats come out sorted and without duplicates, not in the order
  // they were seated.
  return {found->second.begin(), found->second.end()};
}

// Lists each window once: those with a desk chat first, then those added by seated chats or
// columns. A window in the columns table counts whatever its layout. The locks are taken in turn,
// and a poisoned table is skipped.
std::vector<std::string> LaneSupervisor::window_labels_with_open_lanes() const {
  std::vector<std::string> labels;
  auto add = [&](const std::string& label) {
    if (!contains(labels, label)) labels.push_back(label);
  };
  if (auto guard = desks_.lock()) {
    for (const auto& [label, chat] : **guard) add(label);
  }
  if (auto guard = seated_side_.lock()) {
    for (const auto& [label, chats] : **guard) {
      if (!chats.empty()) add(label);
    }
  }
  if (auto guard = columns_.lock()) {
    for (const auto& [label, chats] : **guard) {
      if (!chats.empty()) add(label);
    }
  }
  return labels;
}

// Changes memory only, as desks are not persisted. It does not check that the chat is a column;
// callers in split view write the column first.
platform::Result<void> LaneSupervisor::focus_chat(std::string_view window_label, std::string_view chat_id) {
  auto guard = desks_.lock();
  if (!guard) return platform::fail(std::move(guard.error()));
  (**guard)[std::string(window_label)] = std::string(chat_id);
  return {};
}

platform::Result<void> LaneSupervisor::write_layout(std::string_view window_label, desk::WindowLayout layout) {
  auto guard = layouts_.lock();
  if (!guard) return platform::fail(std::move(guard.error()));
  if (layout == desk::WindowLayout::columns) {
    (**guard)[std::string(window_label)] = layout;
  } else {
    (*guard)->erase(std::string(window_label));
  }
  return {};
}

// An empty list erases the entry, so no window is kept with zero columns. Saving is left to the
// caller.
platform::Result<void> LaneSupervisor::write_columns(std::string_view window_label,
                                                     const std::vector<std::string>& chat_ids) {
  auto kept = sanitize_columns(chat_ids);
  auto guard = columns_.lock();
  if (!guard) return platform::fail(std::move(guard.error()));
  if (kept.empty()) {
    (*guard)->erase(std::string(window_label));
  } else {
    (**guard)[std::string(window_label)] = std::move(kept);
  }
  return {};
}

// A chat for a split-view window goes through rotate_into_column; the other cases write the desk
// table directly and need no save. Clearing the desk in split view leaves the columns alone, and
// focus then falls back to the first one.
platform::Result<std::optional<std::string>> LaneSupervisor::set_desk_chat(std::string_view window_label,
                                                                           std::optional<std::string_view> chat_id) {
  auto label = window_key(window_label);
  if (!label) return platform::fail(std::string(texts::DESK_SET_NEEDS_LABEL));
  std::optional<std::string> chat;
  if (chat_id) {
    auto normalised = normalize_chat_id(*chat_id);
    if (!normalised) return platform::fail(std::move(normalised.error()));
    chat = std::move(*normalised);
    if (window_layout(*label) == desk::WindowLayout::columns) {
      // In split view the desk is the focused column, so the chat takes it.
      auto rotated = rotate_into_column(*label, *chat);
      if (!rotated) return platform::fail(std::move(rotated.error()));
      return chat;
    }
  }
  auto guard = desks_.lock();
  if (!guard) return platform::fail(std::move(guard.error()));
  if (chat) {
    (**guard)[*label] = *chat;
  } else {
    (*guard)->erase(*label);
  }
  return chat;
}

platform::Result<void> LaneSupervisor::seat_side_chat(std::string_view window_label, std::string_view chat_id) {
  auto chat = normalize_chat_id(chat_id);
  if (!chat) return platform::fail(std::move(chat.error()));
  auto label = window_key(window_label);
  if (!label) return platform::fail(std::string(texts::SEAT_NEEDS_LABEL));
  {
    // The inner block ends the guard before persist_now, which takes this same lock. Seating a
    // chat twice leaves one entry.
    auto guard = seated_side_.lock();
    if (!guard) return platform::fail(std::move(guard.error()));
    (**guard)[*label].insert(*chat);
  }
  persist_now();
  return {};
}

platform::Result<void> LaneSupervisor::unseat_side_chat(std::string_view window_label, std::string_view chat_id) {
  auto chat = normalize_chat_id(chat_id);
  if (!chat) return platform::fail(std::move(chat.error()));
  auto label = window_key(window_label);
  // No window means nothing to unseat, so this succeeds where seat_side_chat refuses. The chat id
  // is checked first and still fails when it is bad.
  if (!label) return {};
  {
    auto guard = seated_side_.lock();
    if (!guard) return platform::fail(std::move(guard.error()));
    auto found = (*guard)->find(*label);
    if (found != (*guard)->end()) {
      found->second.erase(*chat);
      // An empty set is removed so that the table keeps no entry for a window without seated
      // chats.
      if (found->second.empty()) (*guard)->erase(found);
    }
  }
  // A chat that leaves the side seats also gives up its column. This runs after the guard above
  // has ended, because it may come back here through set_window_layout; that inner call finds the
  // columns cleared and stops.
  VV_TRY(drop_from_columns(*label, *chat));
  persist_now();
  return {};
}

platform::Result<void> LaneSupervisor::drop_from_columns(std::string_view window_label, std::string_view chat_id) {
  std::vector<std::string> list;
  // Works on a copy of the list. With a poisoned lock the copy stays empty, and the call ends as
  // if the chat had no column.
  if (auto guard = columns_.lock()) {
    auto found = (*guard)->find(std::string(window_label));
    if (found != (*guard)->end()) list = found->second;
  }
  auto removed = std::erase(list, std::string(chat_id));
  if (removed == 0) return {};
  VV_TRY(write_columns(window_label, list));
  // Split view needs at least two columns. Dropping b from a, b leaves a, so the window returns to
  // classic, where set_window_layout makes a the desk chat and takes it off the side seats.
  if (window_layout(window_label) == desk::WindowLayout::columns && columns(window_label).size() <= 1) {
    auto layout = set_window_layout(window_label, desk::WindowLayout::classic);
    if (!layout) return platform::fail(std::move(layout.error()));
  }
  return {};
}

platform::Result<std::vector<std::string>> LaneSupervisor::add_column(std::string_view window_label,
                                                                      std::string_view chat_id) {
  auto chat = normalize_chat_id(chat_id);
  if (!chat) return platform::fail(std::move(chat.error()));
  auto label = window_key(window_label);
  if (!label) return platform::fail(std::string(texts::ADD_COLUMN_NEEDS_LABEL));
  if (window_layout(*label) != desk::WindowLayout::columns) {
    return platform::fail(std::string(texts::ADD_COLUMN_NEEDS_SPLIT));
  }
  auto list = columns(*label);
  // A chat that already has a column only gets the focus, even when the view is full. Nothing
  // persisted changes, so there is no save.
  if (contains(list, *chat)) {
    VV_TRY(focus_chat(*label, *chat));
    return list;
  }
  // Tested before the append, so the list never grows past MAX_COLUMNS here.
  if (list.size() >= MAX_COLUMNS) return platform::fail(std::string(texts::SPLIT_VIEW_FULL));
  list.push_back(*chat);
  // The column comes first: if it cannot be written, neither the seats nor the focus have changed.
  // A failed seating afterwards is ignored and the column stays.
  VV_TRY(write_columns(*label, list));
  (void)seat_side_chat(*label, *chat);
  VV_TRY(focus_chat(*label, *chat));
  persist_now();
  return list;
}

// Puts the chat in the place of the focused column and focuses it. With columns a, b, c and desk
// b, rotating in d gives a, d, c with the desk on d; b loses its column but keeps its side seat.
platform::Result<std::vector<std::string>> LaneSupervisor::rotate_into_column(std::string_view window_label,
                                                                              std::string_view chat_id) {
  auto chat = normalize_chat_id(chat_id);
  if (!chat) return platform::fail(std::move(chat.error()));
  auto label = window_key(window_label);
  if (!label) return platform::fail(std::string(texts::ROTATE_NEEDS_LABEL));
  if (window_layout(*label) != desk::WindowLayout::columns) {
    return platform::fail(std::string(texts::ROTATE_NEEDS_SPLIT));
  }
  auto list = columns(*label);
  if (contains(list, *chat)) {
    VV_TRY(focus_chat(*label, *chat));
    return list;
  }
  auto focused = focused_column(*label);
  // Split view without columns has nothing to replace, so the chat becomes the first column.
  if (!focused) return add_column(*label, *chat);

  // The focus was read after the list and under other locks, so it may name a chat this list does
  // not hold.
  auto slot = std::find(list.begin(), list.end(), *focused);
  if (slot != list.end()) {
    *slot = *chat;
  } else if (list.size() < MAX_COLUMNS) {
    // Another caller changed the columns between the two reads.
    list.push_back(*chat);
  } else {
    // The list is full and the focused chat is not in it, so the first column gives way and the
    // limit holds.
    list.front() = *chat;
  }
  VV_TRY(write_columns(*label, list));
  (void)seat_side_chat(*label, *chat);
  VV_TRY(focus_chat(*label, *chat));
  persist_now();
  return list;
}

// Entering split view builds columns from the desk and side seats; leaving it folds them back into
// one desk chat. Each step locks on its own, so a failure midway keeps the steps already done.
platform::Result<desk::WindowLayout> LaneSupervisor::set_window_layout(std::string_view window_label,
                                                                       desk::WindowLayout layout) {
  auto label = window_key(window_label);
  if (!label) return platform::fail(std::string(texts::LAYOUT_NEEDS_LABEL));
  if (layout == desk::WindowLayout::columns) {
    // columns answers empty for a classic window, so entering split view always rebuilds the list.
    // Asking again in split view with columns present leaves them and the focus as they are.
    if (columns(*label).empty()) {
      std::vector<std::string> list;
      // The desk chat goes first and so becomes the focused column. Desk b with side seats a and c
      // gives b, a, c.
      if (auto desk = desk_chat_id(*label)) list.push_back(*desk);
      for (const std::string& side : seated_side_chats(*label)) {
        if (!contains(list, side)) list.push_back(side);
      }
      list = sanitize_columns(list);
      // Each column chat also holds a side seat, the former desk chat included, so it is still
      // seated if it later loses its column.
      for (const std::string& chat : list) (void)seat_side_chat(*label, chat);
      VV_TRY(write_columns(*label, list));
      if (!list.empty()) {
        if (auto focused = focus_chat(*label, list.front()); !focused) {
          return platform::fail(std::move(focused.error()));
        }
      }
    }
    // Set after the columns are in the table: until then the window reads as classic, so no reader
    // sees split view before its columns.
    VV_TRY(write_layout(*label, layout));
  } else {
    // Has to be read before the layout changes, because a classic window reports no columns and so
    // no focus. For a window that is already classic this is none, and its desk stays as it is.
    auto focused = focused_column(*label);
    VV_TRY(write_layout(*label, layout));
    VV_TRY(write_columns(*label, {}));
    if (focused) {
      // The layout is classic by now, so set_desk_chat writes the desk directly instead of
      // rotating a column. With columns a, b, c and focus on b, the window ends with desk b and
      // side seats a and c, since the desk chat gives up its seat.
      auto desk = set_desk_chat(*label, *focused);
      if (!desk) return platform::fail(std::move(desk.error()));
      (void)unseat_side_chat(*label, *focused);
    }
  }
  persist_now();
  // Read back from the table, so a change made by another caller in the meantime shows in the
  // answer.
  return window_layout(*label);
}

}  // namespace chat_lanes::registry
