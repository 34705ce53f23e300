#pragma once

// The compact records that stand in for a snippet call in later wakes: the
// tip (its collapsed receipt) and the confirmation of the request.

#include <optional>
#include <string>
#include <string_view>

#include "house_tools/receipts/fire_receipt.hpp"
#include "platform/json.hpp"

namespace house_tools::user {

std::optional<std::string> mint_snippet_tip(const platform::Json& courier);
receipts::ToolFireReceipt mint_snippet_confirmation_fire(const platform::Json& courier,
                                                         std::string_view transport_name);

}  // namespace house_tools::user
