#pragma once

// Rewrites the calls of a finished tool round to what actually ran: one fire
// receipt per transport tool call id, minted from the round's result couriers
// and merged when one provider call expanded into several house calls. Pure;
// never fails.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "house_tools/receipts/families.hpp"
#include "house_tools/receipts/fire_receipt.hpp"
#include "platform/json.hpp"

namespace house_tools::receipts {

using FireReceiptMap = std::unordered_map<std::string, ToolFireReceipt>;

// One receipt per transport tool call id of the execute JSON's "results".
FireReceiptMap mint_fire_receipts_by_transport(const platform::Json& execute, const ReceiptFamilies& families);

// The receipt of one result courier; none for a skill that loaded.
// In this header for its table of cases.
std::optional<ToolFireReceipt> mint_fire_receipt(const platform::Json& courier, const ReceiptFamilies& families);

// Folds a further courier's receipt into the entry of its transport id.
// In this header for its table of cases.
void merge_fire_receipt(ToolFireReceipt& entry, ToolFireReceipt&& incoming);

// The receipt to apply to a live call: the catalogue name and canonical
// arguments when the receipt's name, else the live name, is a house tool.
ToolFireReceipt remint_fire_receipt(const ToolFireReceipt& receipt, std::string_view live_name);

// A receipt with the house name, or none when the name is no house tool.
// In this header for its table of cases.
std::optional<ToolFireReceipt> taught_fire_from_live_action(std::string_view name, const platform::Json& arguments);

}  // namespace house_tools::receipts
