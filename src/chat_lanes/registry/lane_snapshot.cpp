/*
 * Turns the per-window records into the JSON objects the front end reads. The snapshot is built
 * from the parts up: bindings and lanes are rendered by the identity converters, the desk by its
 * own overload here, and the finished arrays are then moved into the object.
 */
#include "chat_lanes/registry/lane_snapshot.hpp"

#include "chat_lanes/identity/binding_json.hpp"

namespace chat_lanes::registry {

platform::OrderedJson to_ordered_json(const DeskState& desk) {
  platform::OrderedJson out = platform::OrderedJson::object();
  // The key is present even without a desk chat. Both branches are spelled as OrderedJson because
  // the conditional operator needs one common type.
  out["deskChatId"] = desk.desk_chat_id ? platform::OrderedJson(*desk.desk_chat_id) : platform::OrderedJson(nullptr);
  return out;
}

platform::OrderedJson to_ordered_json(const LaneSnapshot& snapshot) {
  platform::OrderedJson bindings = platform::OrderedJson::array();
  for (const auto& binding : snapshot.bindings) bindings.push_back(identity::to_ordered_json(binding));
  platform::OrderedJson generating = platform::OrderedJson::array();
  for (const auto& lane : snapshot.generating) generating.push_back(identity::to_ordered_json(lane));

  platform::OrderedJson out = platform::OrderedJson::object();
  out["desk"] = to_ordered_json(snapshot.desk);
  out["bindings"] = std::move(bindings);
  out["generating"] = std::move(generating);
  out["seatedSide"] = snapshot.seated_side;
  // Sent as a name, so the enum's numeric values never reach the front end.
  out["layout"] = desk::layout_name(snapshot.layout);
  out["columns"] = snapshot.columns;
  out["generatingSeq"] = snapshot.generating_seq;
  return out;
}

platform::OrderedJson to_ordered_json(const PromoteOutcome& outcome) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["deskChatId"] = outcome.desk_chat_id;
  out["folder"] = outcome.folder;
  out["binding"] = identity::to_ordered_json(outcome.binding);
  return out;
}

}  // namespace chat_lanes::registry
