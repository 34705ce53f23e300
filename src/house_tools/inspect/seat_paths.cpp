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

// One asked path: its key, which seats and matches it, and its spelling as
// asked, which is what is read. The key reads every "\" as "/", so a name
// printed with an escape (`\xff`) is read by its own spelling, which the
// read decodes against the disk, never by its key.
struct AskedPath {
  std::string key;
  std::string spelling;
};

std::vector<AskedPath> distinct_asked_paths(const std::vector<std::string>& paths) {
  std::vector<AskedPath> asked;
  for (const auto& path : paths) {
    std::string one = tavrin::current_versions::clean_line(path);
    if (one.empty()) continue;
    if (std::any_of(asked.begin(), asked.end(), [&](const AskedPath& known) { return known.key == one; })) continue;
    asked.push_back({std::move(one), std::string(platform::text::trim(path))});
  }
  return asked;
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
// by key; where the printed name holds a "\" (an escaped byte of the name,
// not a separator) the block keeps the printed name, so that the model edits
// the file it was shown.
void keep_printed_name(Json& block, const Json* entry) {
  if (entry == nullptr) return;
  const auto printed = platform::get_string(*entry, "path");
  if (!printed || printed->find('\\') == std::string::npos) return;
  const std::string_view trimmed = platform::text::trim(*printed);
  const std::size_t first = trimmed.find_first_not_of('/');
  if (first == std::string_view::npos) return;
  const std::string shown = "/" + std::string(trimmed.substr(first));
  block["id"] = shown;
  block["path"] = shown;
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
  const std::vector<AskedPath> asked = distinct_asked_paths(paths);
  if (asked.empty()) return batch;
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
    for (Json& block : seat.blocks) keep_printed_name(block, entry);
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
  } else if (!to_read.empty()) {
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
