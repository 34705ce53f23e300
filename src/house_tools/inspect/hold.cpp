/*
 * Gathers the distinct inspect paths of an execution's results in first-seen order.
 */
#include "house_tools/inspect/hold.hpp"

#include "house_tools/receipts/readers.hpp"

namespace house_tools::inspect {

using platform::Json;

std::vector<std::string> inspect_paths_of_results(const Json& execute) {
  std::vector<std::string> paths;
  for (const auto& result : receipts::array_field(execute, "results")) {
    if (!result_carries_inspect_path_seats(result)) continue;
    for (auto& path : receipts::string_list(result, "inspectPaths")) {
      // Compares exact spellings, so "/a.ts" and "a.ts" would both stay; the linear search keeps
      // the order.
      if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
    }
  }
  return paths;
}

}  // namespace house_tools::inspect
