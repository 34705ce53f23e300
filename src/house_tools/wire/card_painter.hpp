#pragma once

// The feed lane's tool-card painter, backed by the house tool wire's paint
// faces. The turn hands one to each wake's feed lane.

#include <memory>

#include "house_tools/wire/paint_face.hpp"
#include "turn_bus/feed_lane/tool_card_painter.hpp"

namespace house_tools::wire {

class HouseToolCardPainter : public turn_bus::feed_lane::ToolCardPainter {
 public:
  // `intents` classifies terminal commands on terminal cards; may be null.
  explicit HouseToolCardPainter(std::shared_ptr<const TerminalIntents> intents = nullptr)
      : intents_(std::move(intents)) {}

  std::vector<platform::Json> attach_paint_faces(platform::Json message) const override;
  std::vector<platform::Json> attach_call_faces(turn_bus::feed_lane::CallFields call) const override;
  std::string paint_face_identity(const platform::Json& face) const override;
  platform::Json fold_mutation_paint_face(std::optional<std::string>& open_mutation_card,
                                          platform::Json face) const override;

 private:
  std::shared_ptr<const TerminalIntents> intents_;
};

}  // namespace house_tools::wire
