#pragma once

// The compact texts that stand for read ("inspect") and workspace query
// results in later wakes: the receipt and confirmation of a read, the line
// of a query answered by a folded read, the collapsed receipts of both, and
// which earlier query rounds a successful query supersedes. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "house_tools/inspect/remint.hpp"
#include "house_tools/receipts/collapsed_receipt.hpp"
#include "house_tools/receipts/families.hpp"
#include "platform/json.hpp"
#include "tavrin/current_versions/seating.hpp"

namespace house_tools::inspect {

inline constexpr std::string_view INSPECT_NO_SEATS_TEXT = "Inspect failed: no typed seat outcomes.";

// How seating one path went, and its one-line receipt: the CURRENT VERSIONS
// seating owns both, so a seat built here reads the same as one it built.
using tavrin::current_versions::format_inspect_path_receipt;
using tavrin::current_versions::InspectPathSeat;
// In this header for its tests of the seat's alternative key names.
InspectPathSeat inspect_path_seat_from_typed(const platform::Json& seat);

// `file_text`: the result's editable file blocks as the wire renders them.
std::string mint_inspect_receipt(const platform::Json& result, std::string_view file_text);
// In this header for its edge cases.
std::optional<std::string> query_fold_match_line(const platform::Json& result);
bool inspect_result_all_failed(const platform::Json& result);
std::string mint_inspect_confirmation(const platform::Json& result, const receipts::OwnedPaths& owned);
receipts::ToolCollapsedReceipt mint_inspect_collapse_tips_from_result(const platform::Json& result);
receipts::receipt::QueryPaths mint_query_collapse(const platform::Json& result);
CallIds evict_superseded_query_wire_rounds(const platform::Json& execute, const ReceiptsByCall& table);

}  // namespace house_tools::inspect
