#pragma once

// Tool cards of calls that are still streaming. The feed lane holds one
// coalesced "tool_call_delta" envelope per call (all argument text so far)
// and asks for its cards on every tick; each call's text is salvaged once per
// ask, in time linear in the text, and its cards are minted afresh.

#include <optional>
#include <string>
#include <vector>

#include "house_tools/wire/paint_face.hpp"
#include "platform/json.hpp"
#include "turn_bus/feed_lane/tool_call_piece.hpp"

namespace house_tools::wire {

// One card to mint from a call.
struct PaintUnit {
  std::string card_id;
  std::string house;
  platform::Json arguments;
};

// "paint_face" feed deltas for one envelope, one per card, in card order.
// The envelope is taken apart: its members move into the cards instead of
// being copied.
std::vector<platform::Json> attach_paint_faces(platform::Json&& envelope, const TerminalIntents* intents = nullptr);
// The same for a call the lane holds as its fields, minted without building
// its envelope first.
std::vector<platform::Json> attach_call_paint_faces(turn_bus::feed_lane::CallFields call,
                                                    const TerminalIntents* intents = nullptr);

}  // namespace house_tools::wire
