#pragma once

// Which house tools are offered to the model on one wake. Recomputed on every
// wake from the preferences and the facts of that moment; orchestrated turns
// see the orchestrator's narrower, reordered set.

#include <string>
#include <vector>

#include "host_chat_turn/turn_context/wake_tool_prefs.hpp"

namespace host_chat_turn::world {

struct WakeFlags {
  bool orchestrated = false;
  bool budget_spent = false;
  bool files_seated = false;
  bool terminal_live = false;
  bool terminal_blocked = false;
  bool browser_tab = false;
  bool page_webmcp = false;
};

std::vector<std::string> tools_on_this_wake(const turn_context::WakeToolPrefs& prefs, const WakeFlags& flags);

}  // namespace host_chat_turn::world
