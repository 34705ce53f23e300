#pragma once

// The window's switches for the optional house tools. Running turns copy
// them into every wake, so a switch flipped mid-turn counts from the next
// wake on. Empty until first set; never emptied again; not persisted.

#include <optional>

#include "app_shell/app_handle.hpp"
#include "app_shell/command_table.hpp"
#include "platform/runtime/guarded.hpp"
#include "platform/json_record/json_record.hpp"

namespace host_chat_turn::house_tool_seating {

struct HouseToolSeating {
  bool whiteboard = true;
  bool snippets = true;
  bool browser = true;
  friend bool operator==(const HouseToolSeating&, const HouseToolSeating&) = default;
};

// The "request" of "virelo_house_tool_seating_set"; an absent flag is true.
struct HouseToolSeatingSetRequest {
  bool whiteboard = true;
  bool snippets = true;
  bool browser = true;

  static const platform::json_record::RecordReader<HouseToolSeatingSetRequest>& json_reader();
};

class HouseToolSeatingHost {
 public:
  // Replaces any earlier seating; a poisoned lock changes nothing.
  void set(HouseToolSeating seating);
  // Sets the seating only while none is set.
  void seed_if_empty(HouseToolSeating seating);
  std::optional<HouseToolSeating> seating();

 private:
  platform::runtime::Guarded<std::optional<HouseToolSeating>> seating_;
};

// The set seating, or none while empty, unregistered or poisoned.
inline std::optional<HouseToolSeating> live_seating(const app_shell::AppHandle& app) {
  auto host = app.get<HouseToolSeatingHost>();
  return host ? host->seating() : std::nullopt;
}

// Copies a set seating into a wake's tool preferences (any record with the
// house_whiteboard, house_snippets, house_browser and browser_seat flags).
template <class Prefs>
void apply_live(const app_shell::AppHandle& app, Prefs& prefs) {
  auto seating = live_seating(app);
  if (!seating) return;
  prefs.house_whiteboard = seating->whiteboard;
  prefs.house_snippets = seating->snippets;
  prefs.house_browser = seating->browser;
  prefs.browser_seat = seating->browser;
}

// The first turn after start-up seeds the seating from the window's
// preferences when the window has not sent its switches yet.
template <class Prefs>
void seed_from_prefs_if_empty(const app_shell::AppHandle& app, const Prefs& prefs) {
  if (auto host = app.get<HouseToolSeatingHost>()) {
    host->seed_if_empty({prefs.house_whiteboard, prefs.house_snippets, prefs.house_browser});
  }
}

// "virelo_house_tool_seating_set".
platform::Result<void> register_house_tool_seating_commands(app_shell::CommandTable& table);

}  // namespace host_chat_turn::house_tool_seating
