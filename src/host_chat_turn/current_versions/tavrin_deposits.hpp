#pragma once

// The turn's deposit operations over the CURRENT VERSIONS code itself, the
// implementation the application installs in its state.

#include "host_chat_turn/current_versions/deposit_ops.hpp"

namespace host_chat_turn::current_versions {

class TavrinCurrentVersionsDeposits final : public CurrentVersionsDeposits {
 public:
  std::vector<std::string> deposit_paths(const platform::Json& deposit) const override;
  std::vector<DepositPathSize> deposit_path_char_sizes(const platform::Json& deposit) const override;
  platform::Json deposit_path_fingerprints(const platform::Json& deposit) const override;
  void narrow_deposit_to_paths(platform::Json& deposit, const std::vector<std::string>& paths) const override;
  void merge_blocks_into_deposit(platform::Json& deposit, const std::vector<platform::Json>& blocks) const override;
  std::optional<std::string> mint_current_versions_from_deposit(const platform::Json& deposit) const override;
};

}  // namespace host_chat_turn::current_versions
