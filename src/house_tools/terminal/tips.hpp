#pragma once

// The terminal half of collapsing old tool rounds: confirmations that close a
// terminal call and the one-line tips that say what it did, read loosely
// from the call's result object (missing or mistyped members count as
// absent, texts are trimmed).

#include <optional>
#include <string>

#include "house_tools/receipts/collapsed_receipt.hpp"
#include "house_tools/receipts/families.hpp"
#include "platform/json.hpp"

namespace house_tools::terminal {

// In this header for its edge cases.
std::optional<std::string> mint_terminal_command_receipt(const platform::Json& result);
std::optional<std::string> mint_terminal_confirmation(const platform::Json& result, const receipts::OwnedPaths& owned);
// Never empty.
std::string mint_terminal_failure_confirmation(const platform::Json& result);
std::optional<std::string> mint_terminal_control_confirmation(const platform::Json& result);
std::optional<std::string> mint_terminal_control_tip(const platform::Json& result);
// The terminal tip and the file-dump tip, each when there is one, in that order.
receipts::ReceiptList mint_terminal_file_dump_tips(const platform::Json& result);
std::string first_detected_url(const platform::Json& result);
// In this header for its table of statuses.
bool terminal_status_is_live(const platform::Json& result);

}  // namespace house_tools::terminal
