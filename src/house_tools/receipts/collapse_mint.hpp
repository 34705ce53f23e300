#pragma once

// Mints the collapsed receipts of one executed call from its result record.
// Pure: reads the record, returns new values, never fails.

#include <optional>
#include <string>

#include "house_tools/receipts/collapsed_receipt.hpp"
#include "house_tools/receipts/families.hpp"
#include "platform/json.hpp"

namespace house_tools::receipts {

inline constexpr std::string_view DUPLICATE_REDIRECT_CODE = "duplicate_tool_call_redirect";
inline constexpr std::string_view DEFAULT_QUORVEX_OVERVIEW_PATH = "_quorvex_blueprints/OVERVIEW.md";

// The remote analysis tool's result records say "observer" while its cards
// and older records say "quorvex"; receipts treat both alike.
bool is_quorvex_wire_kind(std::string_view wire_kind);

// The receipts of one executed call, possibly none.
ReceiptList mint_collapsed_receipts(const platform::Json& result, const ReceiptFamilies& families);

// True when the call produced nothing but a failure.
bool result_is_confirmation_only_failure(const platform::Json& result, const ReceiptFamilies& families);

// The one-line tip of a browser result; none when it names no action.
// In this header for its table of cases.
std::optional<std::string> mint_browser_tip(const platform::Json& result);

}  // namespace house_tools::receipts
