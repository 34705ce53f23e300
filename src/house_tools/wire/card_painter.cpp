#include "house_tools/wire/card_painter.hpp"

#include "house_tools/wire/stream_faces.hpp"

namespace house_tools::wire {

std::vector<platform::Json> HouseToolCardPainter::attach_paint_faces(platform::Json message) const {
  return wire::attach_paint_faces(std::move(message), intents_.get());
}

std::vector<platform::Json> HouseToolCardPainter::attach_call_faces(turn_bus::feed_lane::CallFields call) const {
  return wire::attach_call_paint_faces(std::move(call), intents_.get());
}

std::string HouseToolCardPainter::paint_face_identity(const platform::Json& face) const {
  return wire::paint_face_identity(face);
}

platform::Json HouseToolCardPainter::fold_mutation_paint_face(std::optional<std::string>& open_mutation_card,
                                                              platform::Json face) const {
  return wire::fold_mutation_paint_face(open_mutation_card, std::move(face));
}

}  // namespace house_tools::wire
