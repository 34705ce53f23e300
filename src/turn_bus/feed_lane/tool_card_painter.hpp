#pragma once

// How the live feed lane turns a coalesced tool call into tool cards. The
// house tool wire implements it; the lane only compares identities and keeps
// track of which cards it painted.

#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "turn_bus/feed_lane/tool_call_piece.hpp"

namespace turn_bus::feed_lane {

class ToolCardPainter {
 public:
  virtual ~ToolCardPainter() = default;

  // The feed messages that show one coalesced "tool_call_delta" message; a
  // message may carry a card face under "delta"."face". The message is the
  // painter's to take apart: its envelope can become the cards' own.
  virtual std::vector<platform::Json> attach_paint_faces(platform::Json message) const = 0;
  // The same for a call held as its fields: by default its message is built
  // and painted; a painter may mint the same cards from the fields.
  virtual std::vector<platform::Json> attach_call_faces(CallFields call) const {
    return attach_paint_faces(std::move(call).message());
  }
  // Changes exactly when the card must be repainted.
  virtual std::string paint_face_identity(const platform::Json& face) const = 0;
  // Returns the face to emit and updates the id of the open file-mutation card.
  virtual platform::Json fold_mutation_paint_face(std::optional<std::string>& open_mutation_card,
                                                  platform::Json face) const = 0;
};

}  // namespace turn_bus::feed_lane
