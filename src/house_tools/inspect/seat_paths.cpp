#include "house_tools/inspect/seat_paths.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include "chat_lanes/chat_lane_host.hpp"
#include "code_index/store/input_paths.hpp"
#include "code_index/tools/run_tool.hpp"
#include "platform/text/name_escape.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "tavrin/current_versions/block_fields.hpp"
#include "tavrin/current_versions/seating.hpp"
#include "workspace_files/paths/chat_lookups.hpp"

namespace house_tools::inspect {

using platform::Json;

namespace {

// One asked path: its key, the printed name of the file it opens, which
// seats and matches it and names it to the model, and its spelling as asked,
// which is what is read. Two files are two keys, whatever their names: a
// "\\" of a name and a "/" never meet in one key, since printed names double
// a name's backslash.
struct AskedPath {
  std::string key;
  std::string spelling;
};

// The printed name of the file `spelling` opens in the main folder, as the
// read prints it; the path's clean form where it names no such place (a
// bound folder's absolute path, a spelling refused as naming two files,
// whose read then says so).
std::string opened_key(const std::filesystem::path& root, std::string_view spelling) {
  if (auto key = code_index::store::normalize_workspace_input_path(root, spelling); key && *key != "/") {
    return platform::text::escape_name(*key);
  }
  return tavrin::current_versions::clean_line(spelling);
}

std::vector<AskedPath> distinct_asked_paths(const std::filesystem::path& root, const std::vector<std::string>& paths) {
  std::vector<AskedPath> asked;
  for (const auto& path : paths) {
    if (tavrin::current_versions::clean_line(path).empty()) continue;
    std::string one = opened_key(root, path);
    if (tavrin::current_versions::clean_line(one).empty()) continue;
    if (std::any_of(asked.begin(), asked.end(), [&](const AskedPath& known) { return known.key == one; })) continue;
    asked.push_back({std::move(one), std::string(platform::text::trim(path))});
  }
  return asked;
}

// Whether two of the keys would match each other's blocks: blocks are
// matched by their clean form, which reads a printed escape's "\" as "/"
// ("/a\xff.c" and "/a/xff.c"). Such keys are read one by one.
bool clean_forms_meet(const std::vector<std::string>& keys) {
  std::set<std::string> seen;
  for (const auto& key : keys) {
    if (!seen.insert(tavrin::current_versions::clean_line(key)).second) return true;
  }
  return false;
}

// The read's answer for a file over the body limit: its name and size only.
std::optional<std::uint64_t> name_only_size(const Json* entry) {
  if (entry == nullptr || platform::get_string(*entry, "status").value_or("") != "ok") return std::nullopt;
  if (platform::get_bool(*entry, "found") != true) return std::nullopt;
  const Json* size = platform::find_member(*entry, "byte_count");
  if (size == nullptr || !size->is_number_unsigned() && !size->is_number_integer()) return std::nullopt;
  const auto bytes = size->get<std::int64_t>();
  if (bytes <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(bytes);
}

// A file block names its file as the read printed it. Seating names blocks
// by their clean form; where the printed name holds a "\\" (an escape of the
// name, not a separator) the block keeps the printed name, so that the model
// edits the file it was shown.
void keep_printed_name(Json& block, const std::string& printed) {
  if (printed.find('\\') == std::string::npos) return;
  block["id"] = printed;
  block["path"] = printed;
}

bool covered_whole(const std::optional<Json>& coverage, const std::string& path) {
  if (!coverage) return false;
  // No pages offered: the seat says "complete" only when the coverage does.
  return tavrin::current_versions::seat_inspect_path(path, {}, &*coverage, nullptr).status == "complete";
}

std::vector<Json> array_of(const Json& object, std::string_view key) {
  const Json* list = platform::find_member(object, key);
  if (list == nullptr || !list->is_array()) return {};
  return {list->begin(), list->end()};
}

}  // namespace

platform::Result<InspectSeatBatch> seat_inspect_paths(const workspace_files::paths::LaneBindingLookup& lanes,
                                                      std::string_view thread_id, const std::vector<std::string>& paths,
                                                      const std::optional<Json>& coverage) {
  InspectSeatBatch batch;
  if (std::none_of(paths.begin(), paths.end(),
                   [](const std::string& path) { return !tavrin::current_versions::clean_line(path).empty(); })) {
    return batch;
  }
  auto binding = VV_TRY(workspace_files::paths::lane_bindings(lanes, thread_id));
  const std::vector<AskedPath> asked = distinct_asked_paths(std::filesystem::path(binding.main.folder), paths);
  if (asked.empty()) return batch;

  code_index::tools::RunContext context;
  context.run_id = std::string(SEAT_RUN_ID);
  context.thread_id = std::string(platform::text::trim(thread_id));
  context.workspace_root = platform::text::decode_utf8_lossy(binding.main.folder);
  context.workspace_root_path = context.workspace_root;
  // One read's pages and its entry per path, in the order asked.
  struct SeatRead {
    std::vector<Json> blocks;
    std::vector<Json> entries;
  };
  const auto read_paths = [&](const std::vector<std::string>& wanted) -> platform::Result<SeatRead> {
    Json args = Json::object();
    args["paths"] = wanted;
    auto read = VV_TRY(code_index::tools::run_tool(SEAT_READ_TOOL, args, context, binding));
    if (read.error) return platform::fail(*read.error);
    return SeatRead{array_of(read.observation, "blocks"), array_of(read.observation, "inspections")};
  };
  const auto seat_from = [&](const std::string& path, const SeatRead& read, std::size_t entry_index) {
    const Json* entry = entry_index < read.entries.size() ? &read.entries[entry_index] : nullptr;
    if (auto size = name_only_size(entry)) {
      // Too large to load: the model is told the file is there, its size,
      // and how to read it, never that it does not exist.
      tavrin::current_versions::InspectPathSeat large;
      large.path = path;
      large.status = std::string(tavrin::current_versions::TOO_LARGE_STATUS);
      large.reason = std::to_string(*size) + std::string(TOO_LARGE_REASON);
      batch.seats.push_back(std::move(large));
      return;
    }
    auto seat = tavrin::current_versions::seat_inspect_path(path, read.blocks, nullptr, entry);
    seat.path = path;
    for (Json& block : seat.blocks) keep_printed_name(block, path);
    batch.blocks.insert(batch.blocks.end(), seat.blocks.begin(), seat.blocks.end());
    batch.seats.push_back(std::move(seat));
  };

  std::vector<std::string> to_read;
  std::vector<std::string> read_keys;
  for (const auto& path : asked) {
    if (covered_whole(coverage, path.key)) continue;
    to_read.push_back(path.spelling);
    read_keys.push_back(path.key);
  }
  std::optional<SeatRead> together;
  if (to_read.size() == 1) {
    together = VV_TRY(read_paths(to_read));
  } else if (!to_read.empty() && !clean_forms_meet(read_keys)) {
    // A read fails as a whole when one of its paths is refused; the other
    // paths are then read one by one, so only the refused ones fail.
    if (auto read = read_paths(to_read)) together = std::move(*read);
  }

  std::size_t read_index = 0;
  for (const auto& asked_path : asked) {
    const std::string& path = asked_path.key;
    const bool was_read = read_index < read_keys.size() && read_keys[read_index] == path;
    if (!was_read) {
      auto seat = tavrin::current_versions::seat_inspect_path(path, {}, coverage ? &*coverage : nullptr, nullptr);
      seat.path = path;
      batch.blocks.insert(batch.blocks.end(), seat.blocks.begin(), seat.blocks.end());
      batch.seats.push_back(std::move(seat));
      continue;
    }
    if (together) {
      seat_from(path, *together, read_index++);
      continue;
    }
    if (auto alone = read_paths({to_read[read_index++]})) {
      seat_from(path, *alone, 0);
    } else {
      tavrin::current_versions::InspectPathSeat failed;
      failed.path = path;
      failed.status = "failed";
      failed.reason = std::move(alone.error());
      batch.seats.push_back(std::move(failed));
    }
  }
  return batch;
}

platform::Result<InspectSeatBatch> seat_inspect_paths(const app_shell::AppHandle& app, std::string_view thread_id,
                                                      const std::vector<std::string>& paths,
                                                      const std::optional<Json>& coverage) {
  const auto lanes = app.get<chat_lanes::ChatLaneHost>();
  if (!lanes) return platform::fail(std::string(SEAT_NO_LANES_TEXT));
  return seat_inspect_paths(*lanes->supervisor(), thread_id, paths, coverage);
}

SeatInspectPaths seat_inspect_paths_for(const app_shell::AppHandle& app, std::string thread_id) {
  return [app, thread_id = std::move(thread_id)](const std::vector<std::string>& paths,
                                                 const std::optional<Json>& coverage) {
    return seat_inspect_paths(app, thread_id, paths, coverage);
  };
}

}  // namespace house_tools::inspect
