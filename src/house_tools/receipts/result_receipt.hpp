#pragma once

// The text that stands for one executed call's result in the model's wire
// once its round is confirmed: a repeat notice, the full written file, a
// failure or a success confirmation, chosen by the call's "wireKind". Pure.

#include <string>

#include "house_tools/receipts/families.hpp"
#include "platform/json.hpp"

namespace house_tools::receipts {

// `full_file_receipts` is set for ordinary chat turns; orchestrator coding
// turns, whose files live in CURRENT VERSIONS, get confirmations instead. An
// empty text means the call has no result receipt.
std::string mint_result_receipt(const platform::Json& result, const OwnedPaths& owned, bool full_file_receipts,
                                const ReceiptFamilies& families);

// The written file under its heading, then the notes; the notes alone when
// there is no file text.
std::string mint_human_mutation_role_tool(std::string_view file_text, std::string_view kind, std::string_view notes);

}  // namespace house_tools::receipts
