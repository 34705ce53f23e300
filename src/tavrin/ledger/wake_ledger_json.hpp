#pragma once

// A job's wake ledger as the windows receive it. Each wake quotes the whole
// conversation of its request, so a ledger written out wake by wake in full
// grows with the square of the job's length. Written in ledger order, a wake
// carries only the messages no earlier wake of the job carried, and
// "quotedMessages" counts the messages of its request it left out for that
// reason (the key is absent when it left none out). Every other field is
// written as `AutopilotWakeEvent::to_json` writes it.
//
// Messages are told apart by their node: the events of one job share a node
// for each message they have in common (`MessageInterner`), so telling them
// apart costs nothing per byte of message.

#include <unordered_set>
#include <vector>

#include "platform/json.hpp"
#include "tavrin/ledger/wake_event.hpp"

namespace tavrin::ledger {

class WakeLedgerWriter {
 public:
  // The next wake of the ledger. A wake reported again (the same wake id)
  // goes through here again and carries only what it added since.
  platform::OrderedJson write(const AutopilotWakeEvent& event);

 private:
  // Held, not just their addresses, so that a node freed by the ledger can
  // never come back as a new message at the same address.
  std::unordered_set<WakeMessages::Node> carried_;
};

// The whole ledger in order, each wake written once.
platform::OrderedJson wake_ledger_json(const std::vector<AutopilotWakeEvent>& wakes);

}  // namespace tavrin::ledger
