#pragma once

// The file bodies seated on a wake's results for the model: which results
// carry seats, how a seated block is shaped (fingerprint of its full text,
// giant payloads folded, cut at 8000 lines with a footnote naming the command
// that reads the rest), the order of a result's blocks (style sheets first,
// largest first) and the per-result seat records and blocks. Pure; the
// seating itself (reading the files under the chat's binding) belongs to the
// CURRENT VERSIONS seating service.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "house_tools/inspect/receipts.hpp"
#include "platform/json.hpp"

namespace house_tools::inspect {

inline constexpr std::size_t SEATED_LINE_LIMIT = 8000;

bool result_carries_inspect_path_seats(const platform::Json& result);
void shape_seated_block(platform::Json& block);
// In this header for its test of the seat order.
std::vector<platform::Json> order_inspect_file_seats(std::vector<platform::Json> blocks);
// {path, status, hasBlocks, appendedStart, appendedEnd, totalLines,
// coveredEnd, contentFingerprint when the first block has one}.
platform::Json seat_record(const InspectPathSeat& seat);
void attach_inspect_seats_to_results(platform::Json& execute, const std::vector<platform::Json>& seats,
                                     const std::vector<platform::Json>& blocks);
// Block key to fingerprint over the result's seated blocks; none when no
// block has both.
std::optional<platform::Json> result_seated_fingerprints(const platform::Json& result);

}  // namespace house_tools::inspect
