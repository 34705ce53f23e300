/*
 * Turns wake events into JSON, writing a message node in full the first time a writer meets it and
 * only counting it afterwards.
 */
#include "tavrin/ledger/wake_ledger_json.hpp"

#include <cstddef>

namespace tavrin::ledger {

platform::OrderedJson WakeLedgerWriter::write(const AutopilotWakeEvent& event) {
  WakeMessages shown;
  shown.nodes().reserve(event.messages.size());
  std::size_t quoted = 0;
  for (const WakeMessages::Node& node : event.messages.nodes()) {
    // A node repeated within one event is also counted. Events [a, b] and [a, b, c] with shared
    // nodes write a and b, then c with quotedMessages 2.
    if (carried_.insert(node).second) {
      shown.nodes().push_back(node);
    } else {
      ++quoted;
    }
  }
  platform::OrderedJson out = event.to_json_showing(shown);
  if (quoted > 0) out["quotedMessages"] = quoted;
  return out;
}

platform::OrderedJson wake_ledger_json(const std::vector<AutopilotWakeEvent>& wakes) {
  WakeLedgerWriter writer;
  platform::OrderedJson out = platform::OrderedJson::array();
  for (const AutopilotWakeEvent& wake : wakes) out.push_back(writer.write(wake));
  return out;
}

}  // namespace tavrin::ledger
