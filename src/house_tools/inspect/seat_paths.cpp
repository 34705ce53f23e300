#include "house_tools/inspect/seat_paths.hpp"

#include <algorithm>

#include "chat_lanes/chat_lane_host.hpp"
#include "code_index/tools/run_tool.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "tavrin/current_versions/block_fields.hpp"
#include "tavrin/current_versions/seating.hpp"
#include "workspace_files/paths/chat_lookups.hpp"

namespace house_tools::inspect {

using platform::Json;

namespace {

std::vector<std::string> distinct_clean_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> clean;
  for (const auto& path : paths) {
    std::string one = tavrin::current_versions::clean_line(path);
    if (!one.empty() && std::find(clean.begin(), clean.end(), one) == clean.end()) clean.push_back(std::move(one));
  }
  return clean;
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
  const std::vector<std::string> clean = distinct_clean_paths(paths);
  if (clean.empty()) return batch;
  auto binding = VV_TRY(workspace_files::paths::lane_bindings(lanes, thread_id));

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
    auto seat = tavrin::current_versions::seat_inspect_path(path, read.blocks, nullptr, entry);
    batch.blocks.insert(batch.blocks.end(), seat.blocks.begin(), seat.blocks.end());
    batch.seats.push_back(std::move(seat));
  };

  std::vector<std::string> to_read;
  for (const auto& path : clean) {
    if (!covered_whole(coverage, path)) to_read.push_back(path);
  }
  std::optional<SeatRead> together;
  if (to_read.size() == 1) {
    together = VV_TRY(read_paths(to_read));
  } else if (!to_read.empty()) {
    // A read fails as a whole when one of its paths is refused; the other
    // paths are then read one by one, so only the refused ones fail.
    if (auto read = read_paths(to_read)) together = std::move(*read);
  }

  std::size_t read_index = 0;
  for (const auto& path : clean) {
    const bool was_read = read_index < to_read.size() && to_read[read_index] == path;
    if (!was_read) {
      auto seat = tavrin::current_versions::seat_inspect_path(path, {}, coverage ? &*coverage : nullptr, nullptr);
      batch.blocks.insert(batch.blocks.end(), seat.blocks.begin(), seat.blocks.end());
      batch.seats.push_back(std::move(seat));
      continue;
    }
    if (together) {
      seat_from(path, *together, read_index++);
      continue;
    }
    ++read_index;
    if (auto alone = read_paths({path})) {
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
