#pragma once

// Paint faces: the live tool card the chat window draws for one house tool
// call while its arguments stream and while it runs. This module mints the
// card objects and their identities; it never sends them. Pure over its
// inputs, apart from the command classifier it is handed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "house_tools/wire/normalize.hpp"
#include "platform/json.hpp"
#include "workspace_files/leading_cd/terminal_intent_source.hpp"

namespace house_tools::wire {

using TerminalIntents = workspace_files::leading_cd::TerminalIntentSource;

// The house tool a transport name stands for; never the wrapper tool.
std::optional<std::string> catalog_house(std::string_view name);

// "swissarmyknife" in any ASCII letter case, exactly those 14 bytes.
bool is_sak_transport(std::string_view name);

platform::Json unwrap_tool_args(platform::Json arguments);
platform::Json unit_args_for_house(std::string_view house, platform::Json arguments);

// File bodies become their byte counts ("content" -> "contentChars").
// In this header for its edge cases.
platform::Json strip_paint_body_fields(const platform::Json& value);

// Equal exactly while the card shows the same thing.
std::string paint_face_identity(const platform::Json& face);

// Remembers the latest file-mutation card in `slot`; gives the face back.
platform::Json fold_mutation_paint_face(std::optional<std::string>& slot, platform::Json face);

// `intents` classifies a terminal card's command; without one the card shows
// no intent. The card shows a head of each text of the arguments (16 KiB),
// marked as running on, or ending in `cut_note` when the stream cut the call
// at its budget.
platform::Json mint_one_paint_face(std::string_view card_id, std::string_view transport_name,
                                   std::string_view house_name, const platform::Json& arguments,
                                   const std::optional<platform::Json>& stream_index, std::uint64_t streamed_bytes,
                                   const TerminalIntents* intents = nullptr, std::string_view cut_note = {});

std::vector<platform::Json> paint_faces_for_expanded_calls(const std::vector<ExpandedToolCall>& calls,
                                                           const TerminalIntents* intents = nullptr);

}  // namespace house_tools::wire
