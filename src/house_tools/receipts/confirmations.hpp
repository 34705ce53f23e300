#pragma once

// What a finished tool round leaves in the model's wire in place of bulky
// results: the confirmation of a file mutation with a compact diff of every
// edit, the short text of a failed call, the tip of a rejected call, fired
// arguments without file bodies, and the note on a create or edit that a
// transport truncation cut short. Pure; nothing here fails.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "house_tools/receipts/families.hpp"
#include "house_tools/receipts/merge_render.hpp"
#include "house_tools/wire/normalize.hpp"
#include "platform/json.hpp"

namespace house_tools::receipts {

inline constexpr std::string_view TRANSPORT_TRUNCATION_NOTE =
    "Previous create/edit had a transport truncation mid-write. Host closed the open field and saved what arrived. "
    "Review and edit as needed to finalize.";

// One hunk without context lines, found by trimming the common head and tail
// (linear; no line-matching search), fenced as a diff. None when the texts
// are equal.
std::optional<std::string> fenced_compact_diff(std::string_view old_text, std::string_view new_text,
                                               std::string_view path);

// Created and edited paths, a created line or diff per change, the CURRENT
// VERSIONS lines and the family notes; none without a usable change.
std::optional<std::string> mint_mutation_confirmation(const platform::Json& result, const OwnedPaths& owned,
                                                      const ReceiptFamilies& families);

// The notes of edits that were not applied, joined with a blank line.
std::string mutation_apply_failure_notes(const platform::Json& result);

// Never empty. A stopped call ("stopped" with its words in "error") reads
// as its stop, "{words}\nstatus: stopped", not as its family's failure.
std::string mint_failure_confirmation(const platform::Json& result, const ReceiptFamilies& families);

// Never empty.
std::string mint_rejected_collapse_tip(std::string_view tool_name, std::string_view reason);

// The result's editable file blocks rendered; none when there are none.
std::optional<std::string> mint_file_on_result(const platform::Json& result, const ReceiptFamilies& families);

// Adds the truncation note once to the receipts of every repaired call that
// created or edited a file.
void annotate_transport_truncation_recovery_tips(ReceiptsByCall& receipts_by_call,
                                                 std::span<const wire::ExpandedToolCall> calls);

// The arguments text with file bodies removed, compact; a text that is not
// JSON comes back unchanged.
std::string slim_fire_arguments(std::string_view arguments);

// Whether some successful mutation of the round completed a change of one of
// the kinds ("create", "edit").
bool execute_has_completed_file_kind(const platform::Json& execute, std::span<const std::string_view> kinds);

}  // namespace house_tools::receipts
