/*
 * Passes each of the turn's deposit operations straight to the free function of the same name in
 * tavrin::current_versions, adding no check, lock or state of its own.
 */
#include "host_chat_turn/current_versions/tavrin_deposits.hpp"

namespace host_chat_turn::current_versions {

namespace cv = tavrin::current_versions;
using platform::Json;

std::vector<std::string> TavrinCurrentVersionsDeposits::deposit_paths(const Json& deposit) const {
  // The cv:: prefix is needed in each of these bodies: inside the class the bare name finds the
  // member first, so the call would recurse into itself.
  return cv::deposit_paths(deposit);
}
std::vector<DepositPathSize> TavrinCurrentVersionsDeposits::deposit_path_char_sizes(const Json& deposit) const {
  return cv::deposit_path_char_sizes(deposit);
}
Json TavrinCurrentVersionsDeposits::deposit_path_fingerprints(const Json& deposit) const {
  return cv::deposit_path_fingerprints(deposit);
}
void TavrinCurrentVersionsDeposits::narrow_deposit_to_paths(Json& deposit,
                                                            const std::vector<std::string>& paths) const {
  // Edits the caller's deposit in place, and nothing is returned to tell whether an entry was
  // dropped.
  cv::narrow_deposit_to_paths(deposit, paths);
}
void TavrinCurrentVersionsDeposits::merge_blocks_into_deposit(Json& deposit, const std::vector<Json>& blocks) const {
  cv::merge_blocks_into_deposit(deposit, blocks);
}
std::optional<std::string> TavrinCurrentVersionsDeposits::mint_current_versions_from_deposit(
    const Json& deposit) const {
  return cv::mint_current_versions_from_deposit(deposit);
}

}  // namespace host_chat_turn::current_versions
