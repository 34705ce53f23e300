#pragma once

// The compact records that stand in for an ask call in later wakes: the tip
// (its collapsed receipt), the result receipt and the confirmation of the
// request, which keeps only the questions asked.

#include <optional>
#include <string>
#include <string_view>

#include "house_tools/receipts/fire_receipt.hpp"
#include "platform/json.hpp"

namespace house_tools::user {

std::optional<std::string> mint_ask_tip(const platform::Json& courier);
// "USER ANSWERED: ..." with the answers, or "(no answer)".
std::string mint_ask_result(const platform::Json& courier);
// The tool name of the confirmation record.
std::string live_name(std::string_view transport_name);
receipts::ToolFireReceipt mint_ask_confirmation_fire(const platform::Json& courier, std::string_view transport_name);

}  // namespace house_tools::user
