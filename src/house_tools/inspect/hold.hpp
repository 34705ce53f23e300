#pragma once

// Keeping the file bodies of a wake's results current: after a batch has
// run, the paths its reads asked for and the paths its writes changed are
// seated again through the CURRENT VERSIONS seating service, shaped for the
// model, written back onto the results as inspect seats, and kept in step
// with the turn's deposit. The seating service and the deposit's own
// operations belong to the CURRENT VERSIONS code; `Deposits` is whatever
// offers deposit_paths(deposit), merge_blocks_into_deposit(deposit, blocks)
// and narrow_deposit_to_paths(deposit, paths) (the turn's deposit operations).

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "house_tools/inspect/blocks.hpp"
#include "house_tools/inspect/file_hang.hpp"
#include "house_tools/inspect/receipts.hpp"
#include "house_tools/inspect/seats.hpp"
#include "house_tools/mutations/receipts.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "tavrin/current_versions/deposit.hpp"

namespace house_tools::inspect {

struct InspectSeatBatch {
  std::vector<platform::Json> blocks;
  std::vector<InspectPathSeat> seats;
};

// Seats the paths under the chat's folders; `coverage` is what the deposit
// already holds, so completely seated paths are not read again.
using SeatInspectPaths = std::function<platform::Result<InspectSeatBatch>(
    const std::vector<std::string>& paths, const std::optional<platform::Json>& coverage)>;

// The deposit's own forms: edited paths come back clean ("/src/a.ts"), the
// form deposit_paths gives, so a failed seating can drop them again.
using tavrin::current_versions::edited_paths_from_execute;
using tavrin::current_versions::empty_deposit;

// The trimmed inspect paths of the results that carry seats, repeats left out.
std::vector<std::string> inspect_paths_of_results(const platform::Json& execute);

template <class Deposits>
void hold_inspect_confirmation_bodies(const SeatInspectPaths& seat, const Deposits& deposits, platform::Json& execute,
                                      std::optional<platform::Json>& deposit,
                                      const std::optional<platform::Json>& coverage, bool file_hangs) {
  const platform::Json* results = platform::find_member(execute, "results");
  if (results == nullptr || !results->is_array()) return;
  const std::vector<std::string> inspect_paths = inspect_paths_of_results(execute);
  const std::vector<std::string> edited = edited_paths_from_execute(execute);
  std::vector<std::string> wanted = inspect_paths;
  for (const auto& path : edited) {
    const bool asked = std::any_of(wanted.begin(), wanted.end(), [&](const std::string& one) {
      return tavrin::current_versions::clean_line(one) == path;
    });
    if (!asked) wanted.push_back(path);
  }
  if (wanted.empty()) return;
  auto batch = seat(wanted, file_hangs ? std::nullopt : coverage);
  if (!batch) {
    if (!edited.empty() && deposit) {
      std::vector<std::string> kept = deposits.deposit_paths(*deposit);
      std::erase_if(
          kept, [&](const std::string& path) { return std::find(edited.begin(), edited.end(), path) != edited.end(); });
      deposits.narrow_deposit_to_paths(*deposit, kept);
    }
    if (!inspect_paths.empty()) {
      std::vector<platform::Json> failed;
      for (const auto& path : inspect_paths) {
        failed.push_back(seat_record({path, "failed", {}, {}, {}, {}, {}, batch.error()}));
      }
      attach_inspect_seats_to_results(execute, failed, {});
    }
    return;
  }
  for (auto& block : batch->blocks) shape_seated_block(block);
  for (auto& one : batch->seats) {
    for (auto& block : one.blocks) shape_seated_block(block);
  }
  const PathKeySet inspect_keys = path_keys_of(inspect_paths);
  const PathKeySet edited_keys = path_keys_of(edited);
  std::vector<platform::Json> live;
  for (const auto& block : batch->blocks) {
    const std::string key = block_source_path(block);
    if (inspect_keys.contains(key) && !edited_keys.contains(key)) live.push_back(block);
  }
  if (!file_hangs && !batch->blocks.empty()) {
    if (!deposit) deposit = empty_deposit();
    deposits.merge_blocks_into_deposit(*deposit, batch->blocks);
  }
  mutations::attach_mutation_confirmation_facts(execute, edited, batch->blocks);
  if (deposit && deposits.deposit_paths(*deposit).empty()) deposit.reset();
  if (!inspect_paths.empty()) {
    std::vector<platform::Json> records;
    for (const auto& one : batch->seats) records.push_back(seat_record(one));
    attach_inspect_seats_to_results(execute, records, live);
  }
}

// Reads the files the turn has written again and merges their bodies into
// the deposit, so the next wake sees them as they now are. A failed seating
// leaves the deposit as it was.
template <class Deposits>
void promote_written_paths_into_cv(const SeatInspectPaths& seat, const Deposits& deposits, platform::Json& deposit,
                                   const std::vector<std::string>& written,
                                   const std::optional<platform::Json>& coverage) {
  if (written.empty()) return;
  auto batch = seat(written, coverage);
  if (!batch || batch->blocks.empty()) return;
  deposits.merge_blocks_into_deposit(deposit, batch->blocks);
}

}  // namespace house_tools::inspect
