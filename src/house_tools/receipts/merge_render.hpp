#pragma once

// Folds collapsed receipts of one transport call (or of several calls) into
// one list, and prints a list as the short text that stands in the wire in
// place of the calls' bulky results. Pure; the caller owns every list.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "house_tools/receipts/collapsed_receipt.hpp"
#include "house_tools/receipts/families.hpp"

namespace house_tools::receipts {

// Transport tool call id to that call's receipts.
using ReceiptsByCall = std::map<std::string, ReceiptList, std::less<>>;

// Folds `incoming` into `target` in place (matching entries change in place,
// others are appended at the end) and consumes `incoming`.
void merge_collapsed_receipts(ReceiptList& target, ReceiptList&& incoming);

// The receipt's text, possibly empty. The receipt itself never changes.
std::string render_collapsed_receipt(const ToolCollapsedReceipt& receipt, const OwnedPaths& owned);

// The non-empty texts in list order, joined with "\n".
std::string render_collapsed_receipts(const ReceiptList& receipts, const OwnedPaths& owned);

// The receipts of the given calls merged (copies; the map stays as it is) and
// rendered.
std::string render_tips_for_call_ids(const std::vector<std::string>& call_ids, const ReceiptsByCall& receipts_by_call,
                                     const OwnedPaths& owned);

bool path_in_owned_set(std::string_view path, const OwnedPaths& owned);

// Each query cut to 90 characters and double-quoted, joined with ", ".
// In this header for its edge case of a long accented query.
std::string quote_queries(const std::vector<std::string>& queries);

}  // namespace house_tools::receipts
