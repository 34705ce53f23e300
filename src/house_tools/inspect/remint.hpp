#pragma once

// Narrowing an earlier tool round to the file paths it keeps, when some of
// its file bodies must leave the conversation: its collapsed receipts, the
// text of its tool message (re-minted from the kept FILE sections, or from
// receipts when file bodies live in CURRENT VERSIONS instead), its call's
// arguments and the fingerprints seated on its message. The caller owns the
// wire and the receipt table; nothing here fails.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "house_tools/receipts/merge_render.hpp"
#include "llm/chat_wire.hpp"

namespace house_tools::inspect {

using Wire = std::vector<llm::ChatMessage>;
using CallIds = std::unordered_set<std::string>;
using receipts::ReceiptList;
using receipts::ReceiptsByCall;

inline constexpr std::string_view INSPECT_NO_BODY_TEXT = "Inspect produced no file body.";

// The paths the round read or wrote (first spelling of each key); none when
// there are none.
std::optional<std::vector<std::string>> file_hang_tip_paths(const ReceiptList& receipts);
void shrink_inspect_tip_paths(ReceiptList& receipts, const std::vector<std::string>& keep);
// `deposit_paths`: the paths the CURRENT VERSIONS deposit holds (file hangs
// off).
void remint_inspect_round_keep_paths(Wire& wire, std::string_view call_id, const std::vector<std::string>& keep,
                                     const std::vector<std::string>& deposit_paths, bool file_hangs);
void remint_mutation_file_hang_keep_paths(Wire& wire, std::string_view call_id, const std::vector<std::string>& keep,
                                          const ReceiptList& receipts, bool file_hangs);
bool drop_file_hang_paths_in_messages(Wire& messages, const std::vector<std::string>& drop);

}  // namespace house_tools::inspect
