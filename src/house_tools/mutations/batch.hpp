#pragma once

// The dispatcher's mutation route: runs a wake's consecutive file-mutation
// calls one after another, asks the chat's window to approve each edit of an
// existing file (and each create that would overwrite one) through the turn
// bus, applies the approved calls and turns every outcome into its result
// courier and its edit-card tool event.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "house_tools/dispatch/routes.hpp"
#include "house_tools/mutations/services.hpp"

namespace house_tools::mutations {

// How long an approval request waits for the user.
inline constexpr std::uint64_t APPROVAL_TIMEOUT_MS = 1'800'000;

class MutationBatchRoute final : public dispatch::MutationRoute {
 public:
  explicit MutationBatchRoute(MutationServices services, std::uint64_t approval_timeout_ms = APPROVAL_TIMEOUT_MS)
      : services_(std::move(services)), approval_timeout_ms_(approval_timeout_ms) {}

  void execute_mutation_batch(const std::vector<dispatch::ExpandedToolCall>& calls, bool skip_approval,
                              const dispatch::RoundScope& scope, dispatch::HouseExecuteOut& out) override;

  // Like the above, with the path keys of the file bodies that already hang
  // in the conversation when the batch starts (the above takes them from the
  // round's messages).
  void execute_with_seated(const std::vector<dispatch::ExpandedToolCall>& calls, bool skip_approval,
                           const dispatch::RoundScope& scope, std::vector<std::string> seated,
                           dispatch::HouseExecuteOut& out);

 private:
  MutationServices services_;
  std::uint64_t approval_timeout_ms_;
};

}  // namespace house_tools::mutations
