#pragma once

// What the turn needs of a chat's CURRENT VERSIONS deposit: the deposit's
// form, its rendering and its merge rules belong to the orchestrator's
// current-versions code, which installs an implementation in the
// application's state. Without one, nothing here touches a deposit.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "tavrin/current_versions/deposit.hpp"
#include "tavrin/current_versions/render.hpp"

namespace host_chat_turn::current_versions {

// "retainWakes" when the entry carries no whole number.
inline constexpr std::int64_t DEFAULT_RETAIN_WAKES = tavrin::current_versions::RETAIN_WAKES;

// A file's clean path, the characters of its rendered file blocks and its
// retain count.
using DepositPathSize = tavrin::current_versions::DepositPathSize;

class CurrentVersionsDeposits {
 public:
  virtual ~CurrentVersionsDeposits() = default;
  // The deposit's clean paths in order ("/a/b.ts" form), from "paths" or else
  // from its entries; empty for a deposit with neither.
  virtual std::vector<std::string> deposit_paths(const platform::Json& deposit) const = 0;
  virtual std::vector<DepositPathSize> deposit_path_char_sizes(const platform::Json& deposit) const = 0;
  // Path to the content fingerprints of its blocks; an empty object when none.
  virtual platform::Json deposit_path_fingerprints(const platform::Json& deposit) const = 0;
  // Keeps the entries of `paths`; an empty list leaves the empty deposit.
  virtual void narrow_deposit_to_paths(platform::Json& deposit, const std::vector<std::string>& paths) const = 0;
  virtual void merge_blocks_into_deposit(platform::Json& deposit, const std::vector<platform::Json>& blocks) const = 0;
  // The CURRENT VERSIONS message text; none when no entry renders.
  virtual std::optional<std::string> mint_current_versions_from_deposit(const platform::Json& deposit) const = 0;
};

}  // namespace host_chat_turn::current_versions
