#include "house_tools/inspect/hold.hpp"

#include "house_tools/receipts/readers.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::inspect {

namespace {

using platform::Json;

// Trimmed, with line breaks folded to spaces: a path is one line.
std::string clean_path(std::string_view text) {
  std::string one_line(platform::text::trim(text));
  std::replace(one_line.begin(), one_line.end(), '\n', ' ');
  std::replace(one_line.begin(), one_line.end(), '\r', ' ');
  return std::string(platform::text::trim(one_line));
}

void push_distinct_path(std::vector<std::string>& list, std::string path) {
  if (path.empty() || path == "/" || std::find(list.begin(), list.end(), path) != list.end()) return;
  list.push_back(std::move(path));
}

}  // namespace

Json empty_deposit() { return Json{{"entries", Json::array()}, {"blocks", Json::array()}, {"paths", Json::array()}}; }

std::vector<std::string> edited_paths_from_execute(const Json& execute) {
  std::vector<std::string> paths;
  for (const auto& result : receipts::array_field(execute, "results")) {
    if (receipts::str_field(result, "wireKind") != "mutation") continue;
    auto changes = receipts::array_field(result, "completedChanges");
    if (!platform::find_member(result, "completedChanges"))
      changes = receipts::array_field(result, "completed_changes");
    for (const auto& change : changes) {
      for (std::string_view key : {"path", "file_path"}) {
        if (auto path = platform::get_string(change, key)) push_distinct_path(paths, clean_path(*path));
      }
    }
  }
  return paths;
}

std::vector<std::string> inspect_paths_of_results(const Json& execute) {
  std::vector<std::string> paths;
  for (const auto& result : receipts::array_field(execute, "results")) {
    if (!result_carries_inspect_path_seats(result)) continue;
    for (auto& path : receipts::string_list(result, "inspectPaths")) {
      if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
    }
  }
  return paths;
}

}  // namespace house_tools::inspect
