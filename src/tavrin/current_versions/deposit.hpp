#pragma once

// The CURRENT VERSIONS deposit: the file texts the model has been shown and
// must treat as the present state of the files. A deposit is a plain JSON
// object: "entries" (one per file, in order of first deposit, each with its
// "blocks" and a "retainWakes" life) is the source of truth; "paths" and
// "blocks" are derived from it on every rewrite. No operation fails: keys of
// the wrong type count as absent and blocks without a usable path are
// skipped, so a malformed deposit from disk or a peer can never stop a turn.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "tavrin/current_versions/block_fields.hpp"

namespace tavrin::current_versions {

// Life of an entry in aged wakes after every merge that touches it.
inline constexpr std::int64_t RETAIN_WAKES = 6;
// What an entry without a retain count gets when it is aged.
inline constexpr std::int64_t AGED_DEFAULT_RETAIN_WAKES = 5;

// The clean path for a whole file; "path#start" for a range with a positive
// start; empty when the block has no usable path.
std::string file_seat_id(const platform::Json& block);
// The stored block record; none when the seat id or clean path is empty.
std::optional<platform::Json> serialize_deposit_block(const platform::Json& block);

platform::Json empty_deposit();
std::vector<std::string> deposit_paths(const platform::Json& deposit);
platform::Json deposit_path_fingerprints(const platform::Json& deposit);
// Code and configuration files only enter the deposit whole: a partial view
// of them misleads the model more than it helps.
// In this header for its table of cases.
bool path_requires_complete_current_versions(std::string_view path);

void merge_blocks_into_deposit(platform::Json& deposit, const std::vector<platform::Json>& blocks);
// In this header for its table of cases, which seat one entry each.
void rebuild_deposit_from_entries(platform::Json& deposit, std::vector<platform::Json> entries);
void age_host_deposit(platform::Json& deposit);
void narrow_deposit_to_paths(platform::Json& deposit, const std::vector<std::string>& paths);
void narrow_deposit_to_paths_in_order(platform::Json& deposit, const std::vector<std::string>& paths);
void prune_deposit_to_edited_paths(platform::Json& deposit, const std::vector<std::string>& edited);

// Clean paths the wake's mutation results changed, in order of first mention.
std::vector<std::string> edited_paths_from_execute(const platform::Json& execute);
// Merges the "deferredDepositBlocks" of the wake's terminal and inspect
// results.
void absorb_execute_deposit_blocks(platform::Json& deposit, const platform::Json& execute);

}  // namespace tavrin::current_versions
