#pragma once

// The ignore rules on the way down to a folder of the tree, kept compiled
// between the folders the window opens: each first page of a folder read
// and compiled the root's rule files again (git's own root file is 263
// lines, a tenth of the time its folder of 1,200 files takes to list). Rules
// are used again only while every file they were read from shows the mark
// it had before it was read, and only when those files had settled by then,
// as a kept listing is.

#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/guarded.hpp"
#include "workspace_files/ignore/ignore_filter.hpp"
#include "workspace_files/tree/kept_listings.hpp"

namespace workspace_files::tree {

// The rules down to a folder; none when a folder on the way is ignored.
using RulesDownTo = std::shared_ptr<const ignore::WorkspaceIgnoreFilter>;

class KeptRules {
 public:
  static constexpr std::size_t RULES_KEPT = 8;
  // Rules no page asked for in this long are let go with their workspace.
  static constexpr std::chrono::minutes KEPT_FOR{5};

  // The rules kept under `key` when they were read from files marked as
  // `marks` are; none when none are.
  std::optional<RulesDownTo> find(const std::string& key, const std::vector<ListingStamp::Mark>& marks);

  // Keeps `rules`, read at `read_at` from files marked `marks` just before,
  // unless one of them changed too recently to tell a later change by.
  void keep(std::string key, std::vector<ListingStamp::Mark> marks, std::timespec read_at, RulesDownTo rules);

 private:
  struct Kept {
    std::string key;
    std::vector<ListingStamp::Mark> marks;
    RulesDownTo rules;
    std::chrono::steady_clock::time_point used;
  };
  platform::runtime::Guarded<std::vector<Kept>> kept_;
};

// The process's one set, used by every page.
KeptRules& kept_rules();

}  // namespace workspace_files::tree
