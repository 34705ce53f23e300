#pragma once

// The compact records that stand in for a whiteboard call in later wakes:
// the tip (its collapsed receipt) and the confirmation of what it asked for.

#include <optional>
#include <string>
#include <string_view>

#include "house_tools/receipts/fire_receipt.hpp"
#include "platform/json.hpp"

namespace house_tools::user {

std::string mint_whiteboard_tip(const platform::Json& courier);
receipts::ToolFireReceipt mint_whiteboard_confirmation_fire(const platform::Json& courier,
                                                            std::string_view call_name);

}  // namespace house_tools::user
