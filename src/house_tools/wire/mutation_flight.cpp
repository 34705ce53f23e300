#include "house_tools/wire/mutation_flight.hpp"

#include <algorithm>

#include "platform/text/trim.hpp"

namespace house_tools::wire {

namespace {

using platform::Json;

bool continues_path(char c) {
  return c == '.' || c == '/' || c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

void absorb_flight_path(std::vector<std::string>& list, std::string_view incoming) {
  const std::string_view path = platform::text::trim(incoming);
  if (path.empty()) return;
  for (const auto& entry : list) {
    if (entry == path || is_stream_prefix_of(path, entry)) return;
  }
  std::erase_if(list, [&](const std::string& entry) { return is_stream_prefix_of(entry, path); });
  list.emplace_back(path);
}

}  // namespace

void push_path_str(std::vector<std::string>& list, PathSeen& seen, std::string_view text) {
  const std::string_view path = platform::text::trim(text);
  if (path.empty() || path == "/" || path.starts_with("editable_block_id_")) return;
  if (!seen.emplace(path).second) return;
  list.emplace_back(path);
}

namespace {

void collect_paths_into(const Json& value, std::vector<std::string>& list, PathSeen& seen) {
  if (!value.is_object()) return;
  auto string_at = [](const Json& object, std::string_view key) -> const std::string* {
    const Json* found = platform::find_member(object, key);
    return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
  };
  auto array_at = [](const Json& object, std::string_view key) -> const Json* {
    const Json* found = platform::find_member(object, key);
    return found != nullptr && found->is_array() ? found : nullptr;
  };
  if (const std::string* path = string_at(value, "path")) push_path_str(list, seen, *path);
  if (const Json* edits = array_at(value, "edits")) {
    for (const auto& edit : *edits) {
      if (const std::string* path = string_at(edit, "path")) push_path_str(list, seen, *path);
    }
  }
  if (const Json* files = array_at(value, "files")) {
    for (const auto& file : *files) {
      if (file.is_string()) {
        push_path_str(list, seen, file.get_ref<const std::string&>());
      } else if (const std::string* path = string_at(file, "path")) {
        push_path_str(list, seen, *path);
      }
    }
  }
  if (const Json* paths = array_at(value, "paths")) {
    for (const auto& path : *paths) {
      if (path.is_string()) push_path_str(list, seen, path.get_ref<const std::string&>());
    }
  }
  if (const Json* arguments = platform::find_member(value, "arguments")) collect_paths_into(*arguments, list, seen);
  for (std::string_view key : {"payloads", "actions"}) {
    if (const Json* items = array_at(value, key)) {
      for (const auto& item : *items) collect_paths_into(item, list, seen);
    }
  }
}

}  // namespace

std::vector<std::string> collect_paths(const Json& value) {
  std::vector<std::string> found;
  PathSeen seen;
  collect_paths_into(value, found, seen);
  std::vector<std::string> merged;
  union_paths(merged, found);
  return merged;
}

bool is_stream_prefix_of(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty() || a == b) return false;
  if (b.starts_with(a)) return b.size() > a.size() && continues_path(b[a.size()]);
  if (a.find('/') != std::string_view::npos) return false;
  const std::size_t slash = b.rfind('/');
  return slash != std::string_view::npos && b.substr(slash + 1) == a;
}

void union_paths(std::vector<std::string>& list, const std::vector<std::string>& incoming) {
  for (const auto& path : incoming) absorb_flight_path(list, path);
}

Json mint_mutation_flight(std::string_view call_id, std::uint64_t create_count, std::uint64_t edit_count,
                          const std::vector<std::string>& paths, std::string_view status,
                          std::uint64_t completed_count, std::int64_t streamed_bytes) {
  std::string_view stage = "applied";
  if (status == "running") {
    stage = edit_count == 0 && create_count > 0 ? "creating" : "applying";
  } else if (status == "error") {
    stage = "failed";
  }
  std::vector<std::string> merged;
  union_paths(merged, paths);
  Json files = Json::array();
  for (const auto& path : merged) files.push_back(Json{{"path", path}, {"stage", stage}});
  std::uint64_t target = std::max<std::uint64_t>(merged.size(), create_count + edit_count);
  if (target == 0) target = 1;
  std::string_view verb = "apply";
  if (create_count > 0) verb = edit_count == 0 ? "create" : "mixed";
  return Json{{"mutationFlightId", call_id},
              {"status", status},
              {"targetCount", target},
              {"changeCount", target},
              {"completedCount", completed_count},
              {"fileCount", merged.size()},
              {"files", std::move(files)},
              {"nominatedPaths", merged},
              {"streamedBytes", streamed_bytes < 1 ? 0 : static_cast<std::uint64_t>(streamed_bytes)},
              {"createCount", create_count},
              {"editCount", edit_count},
              {"verb", verb}};
}

}  // namespace house_tools::wire
