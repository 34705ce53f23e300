#pragma once

// Which file bodies leave the conversation between two wakes. A newer read
// or write of a path supersedes the older bodies of that path (older rounds
// are stubbed, narrowed or evicted), the model may release earlier reads it
// no longer needs, and the hangs the turn's ageing drops leave their seats.
// Plain functions over the turn's own wire and receipt table; nothing fails.

#include <string>
#include <vector>

#include "house_tools/inspect/file_hang.hpp"
#include "house_tools/inspect/remint.hpp"
#include "platform/json.hpp"

namespace house_tools::inspect {

std::vector<std::string> file_hang_touch_paths_from_execute(const platform::Json& execute);
std::vector<std::string> superseded_file_paths_from_execute(const platform::Json& execute);
std::vector<std::string> previous_file_reads_no_longer_needed_from_execute(const platform::Json& execute);

// Removes the paths from the seats of earlier rounds; the rounds left with
// no seat, which the caller evicts.
CallIds drop_file_hang_seats(Wire& wire, ReceiptsByCall& table, const std::vector<std::string>& drop,
                             const std::vector<std::string>& deposit_paths, bool file_hangs);

// Applies the superseded paths, then the released ones; the rounds to evict.
CallIds evict_superseded_inspect_wire_rounds(Wire& wire, ReceiptsByCall& table,
                                             const std::vector<std::string>& superseded,
                                             const std::vector<std::string>& no_longer_needed,
                                             const std::vector<std::string>& deposit_paths, bool file_hangs);

}  // namespace house_tools::inspect
