/*
 * Turns workspace paths into file blocks and per-path receipts for a chat. The tool answers and
 * the preparation stage all go through seat_inspect_paths, which cleans the list, settles covered
 * paths without a read and sends the rest to the chat's seating service in one request. The coding
 * handoff first creates its missing new files, then seats them after the existing ones. Paths are
 * compared as plain text throughout, so a list has to pass through clean_paths before it is
 * searched or compared.
 */
#include "tavrin_host/inspect_seating/inspect_cv.hpp"

#include <algorithm>
#include <filesystem>

#include "chat_lanes/chat_lane_host.hpp"
#include "code_index/tools/run_tool.hpp"
#include "house_tools/inspect/seat_paths.hpp"
#include "platform/text/trim.hpp"
#include "tavrin/current_versions/block_fields.hpp"
#include "workspace_files/paths/resolution.hpp"
#include "workspace_files/writes/write_path.hpp"

namespace tavrin_host::inspect_seating {

using platform::Json;
using tavrin::current_versions::InspectPathSeat;

namespace {

bool listed_in(const std::vector<std::string>& list, const std::string& one) {
  return std::find(list.begin(), list.end(), one) != list.end();
}

// The string elements of the first present key's array, trimmed, blanks
// dropped; a key whose value is not an array counts as missing.
std::vector<std::string> handoff_list(const Json& args, std::string_view key, std::string_view alias) {
  const Json* list = args.is_object() ? platform::find_member(args, key) : nullptr;
  // The alias is tried when the first key is absent or holds something other than an array. An
  // empty array under the first key still wins: {"existing_files_to_edit": [],
  // "existingFilesToEdit": ["a.ts"]} gives an empty list.
  if (list == nullptr || !list->is_array()) list = args.is_object() ? platform::find_member(args, alias) : nullptr;
  std::vector<std::string> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& element : *list) {
    if (!element.is_string()) continue;
    const std::string_view text = platform::text::trim(element.get_ref<const std::string&>());
    if (!text.empty()) out.emplace_back(text);
  }
  return out;
}

}  // namespace

std::string clean_path(std::string_view raw) { return tavrin::current_versions::clean_line(raw); }

namespace {

// A path holding a "\\" keeps it: it may be part of a name or of an
// escape, which only the read can tell against the disk, and the seating
// keys it by the file it opens.
std::string asked_form(std::string_view raw) {
  std::string clean = clean_path(raw);
  std::string_view inner = platform::text::trim(raw);
  // For a text made of slashes alone the search returns npos, and min turns that into the full
  // length. remove_prefix with more than the size would be undefined behaviour.
  inner.remove_prefix(std::min(inner.size(), inner.find_first_not_of("/\\")));
  // Leading separators are already gone here, so a backslash counts only further in: "\src/a.ts"
  // takes the cleaned form, while "src\a.ts" becomes "/src\a.ts".
  if (clean.empty() || inner.find('\\') == std::string_view::npos) return clean;
  return "/" + std::string(inner);
}

}  // namespace

std::vector<std::string> clean_paths(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  for (const auto& one : raw) {
    std::string clean = asked_form(one);
    // Repeats are found by their text after cleaning. "src/a.ts" and "/src/a.ts" therefore
    // collapse into one, the first place being kept, but "src\a.ts" stays a separate entry beside
    // them.
    if (clean.empty() || clean == "/" || listed_in(out, clean)) continue;
    out.push_back(std::move(clean));
  }
  return out;
}

// Looks for the path under its cleaned form, then as given, and last by cleaning each stored key,
// so keys written in another spelling are still found. The first entry found decides: if it is not
// complete, no further key is tried.
bool coverage_complete(const std::optional<Json>& coverage, std::string_view raw) {
  if (!coverage || !coverage->is_object()) return false;
  const std::string clean = clean_path(raw);
  const Json* entry = platform::find_member(*coverage, clean);
  if (entry == nullptr) entry = platform::find_member(*coverage, raw);
  if (entry == nullptr) {
    for (const auto& [key, value] : coverage->items()) {
      if (clean_path(key) == clean) {
        entry = &value;
        break;
      }
    }
  }
  if (entry == nullptr || !entry->is_object()) return false;
  const Json* complete = platform::find_member(*entry, "complete");
  // Nothing but a JSON true counts. A missing flag, 1 or "true" reads as not covered, which leads
  // to a fresh read rather than a skipped one.
  return complete != nullptr && complete->is_boolean() && complete->get<bool>();
}

platform::Result<InspectSeating> seat_inspect_paths(const app_shell::AppHandle& app, std::string_view thread_id,
                                                    const std::vector<std::string>& paths,
                                                    const std::optional<Json>& coverage) {
  InspectSeating seating;
  std::vector<std::string> pending;
  for (auto& path : clean_paths(paths)) {
    // Which file a "\\" leads to is the read's to tell, and so is whether
    // the coverage holds that file.
    if (path.find('\\') != std::string::npos || !coverage_complete(coverage, path)) {
      pending.push_back(std::move(path));
      continue;
    }
    InspectPathSeat seat;
    seat.path = std::move(path);
    seat.status = "complete";
    seating.seats.push_back(std::move(seat));
  }
  // With no path left to read, the app and the thread id are never used. An empty input ends here
  // as well, as a success without seats.
  if (pending.empty()) return seating;
  // The chat turn's seating service reads them: one read for all, and a
  // path the workspace refuses fails alone rather than the whole request.
  auto read = VV_TRY(house_tools::inspect::seat_inspect_paths(app, thread_id, pending, coverage));
  // Blocks come from the read alone: a covered path adds a seat but no block. Seats therefore do
  // not follow the asked order or match the blocks one to one. With /a unread and /b covered, the
  // seats are /b, /a and /a alone can bring a block.
  seating.blocks = std::move(read.blocks);
  for (auto& seat : read.seats) seating.seats.push_back(std::move(seat));
  return seating;
}

// Passes no coverage, so every cleaned path is read even if the chat already holds it. The
// per-path statuses are dropped and the caller sees just the blocks.
platform::Result<std::vector<Json>> seat_prep_paths(const app_shell::AppHandle& app, std::string_view thread_id,
                                                    const std::vector<std::string>& paths) {
  auto seating = VV_TRY(seat_inspect_paths(app, thread_id, paths, std::nullopt));
  // A member of a local object is not moved automatically on return; without the move all blocks
  // would be copied.
  return std::move(seating.blocks);
}

platform::Result<InspectToolAnswer> inspect_file_tool_result(const app_shell::AppHandle& app,
                                                             std::string_view thread_id,
                                                             const std::vector<std::string>& paths,
                                                             const std::optional<Json>& coverage) {
  const std::vector<std::string> clean = clean_paths(paths);
  // Having nothing to inspect is a normal answer with a text, not an error. Errors are left to the
  // seating itself.
  if (clean.empty()) return InspectToolAnswer{std::string(NO_VALID_PATHS_TEXT), {}};
  auto seating = VV_TRY(seat_inspect_paths(app, thread_id, clean, coverage));
  std::string text;
  for (const auto& seat : seating.seats) {
    // The newline depends on text already written, not on the position, so an empty first receipt
    // does not leave a blank line at the top.
    if (!text.empty()) text += '\n';
    text += tavrin::current_versions::format_inspect_path_receipt(seat);
  }
  if (platform::text::trim(text).empty()) text = std::string(NO_SEALABLE_BODIES_TEXT);
  return InspectToolAnswer{std::move(text), std::move(seating.blocks)};
}

FilesToPassLists files_to_pass_lists_from_args(const Json& args) {
  FilesToPassLists lists;
  lists.existing = handoff_list(args, "existing_files_to_edit", "existingFilesToEdit");
  lists.created = handoff_list(args, "new_files_to_create", "newFilesToCreate");
  // The general key is read only when both specific lists came out empty. {"paths": ["a.ts"],
  // "new_files_to_create": ["b.ts"]} gives created = b.ts and ignores a.ts.
  if (lists.existing.empty() && lists.created.empty()) lists.existing = handoff_list(args, "paths", "Paths");
  return lists;
}

platform::Result<FilesToPassAnswer> files_to_pass_tool_result(const app_shell::AppHandle& app,
                                                              std::string_view thread_id,
                                                              const std::vector<std::string>& existing_raw,
                                                              const std::vector<std::string>& created_raw) {
  const std::vector<std::string> existing = clean_paths(existing_raw);
  std::vector<std::string> created;
  for (auto& path : clean_paths(created_raw)) {
    // A path named in both lists counts as existing, so it is never created and is seated once, at
    // its place among the existing files.
    if (!listed_in(existing, path)) created.push_back(std::move(path));
  }
  FilesToPassAnswer answer;
  if (existing.empty() && created.empty()) {
    answer.text = std::string(HANDOFF_HEAD_TEXT) + "\nCarrying 0 path(s).\n" + std::string(HANDOFF_EMPTY_TEXT);
    answer.nothing_carried = true;
    return answer;
  }

  // New files are made empty on disk, through the same resolution and write
  // as the agent's own writes: inside the chat's folders, writable, and
  // allowed by the user's AI file policy.
  std::vector<std::pair<std::string, std::string>> create_failures;
  // Each path in `created` ends up either here or in create_failures, and one failure does not
  // stop the others. Only the paths collected here go on to be seated.
  std::vector<std::string> made;
  if (!created.empty()) {
    const auto lanes = app.get<chat_lanes::ChatLaneHost>();
    const auto& brain = code_index::tools::brain_data_folders();
    for (const auto& path : created) {
      if (!lanes) {
        create_failures.emplace_back(path, std::string(house_tools::inspect::SEAT_NO_LANES_TEXT));
        continue;
      }
      auto place = workspace_files::paths::resolve_tool_path(*lanes->supervisor(), brain, thread_id, std::nullopt,
                                                             path, true);
      if (!place) {
        create_failures.emplace_back(path, place.error());
        continue;
      }
      std::error_code ignored;
      // The error_code overload does not throw; a failed check reads as "not a file" and falls
      // through to the write, which reports its own error. A file that is already there skips the
      // write, since that would be made with empty content.
      if (std::filesystem::is_regular_file(place->resolved, ignored)) {
        made.push_back(path);
        continue;
      }
      const workspace_files::writes::AgentWriteServices services{*lanes->supervisor(), brain, {nullptr, &app}};
      auto written = workspace_files::writes::write_workspace_file_for_thread(services, thread_id, path, "",
                                                                              std::string("bot"));
      if (!written) {
        create_failures.emplace_back(path, written.error());
      } else {
        made.push_back(path);
      }
    }
  }

  // Existing files first, new ones last, as the heading in the answer says. Paths whose creation
  // failed are left out and show up under their own heading instead.
  std::vector<std::string> seat_list = existing;
  seat_list.insert(seat_list.end(), made.begin(), made.end());
  std::vector<std::string> seated;
  if (!seat_list.empty()) {
    // Without coverage every path is read anew. Passing it would let covered paths through with a
    // seat but no block, and the handoff's blocks would no longer stand for all carried files. An
    // error here ends the call with the new files already on disk; they are not removed.
    auto seating = VV_TRY(seat_inspect_paths(app, thread_id, seat_list, std::nullopt));
    answer.blocks = std::move(seating.blocks);
    for (const auto& seat : seating.seats) {
      if (seat.status == "partial" || seat.status == "complete") seated.push_back(seat.path);
    }
  }
  std::vector<std::string> failed_or_empty;
  // Walks the asked list rather than the seats, so `carried` keeps the order existing, then new.
  // Whatever lacks a "partial" or "complete" seat is reported as failed or empty.
  for (const auto& path : seat_list) {
    if (listed_in(seated, path)) {
      if (!listed_in(answer.carried, path)) answer.carried.push_back(path);
    } else {
      failed_or_empty.push_back(path);
    }
  }

  std::string& text = answer.text;
  // Counts what was seated, whereas the two lists below show what was asked for. With existing /a
  // and /b and new /c, if /b cannot be read and /c cannot be created, the text says 1 path, still
  // lists all three, and names /b and /c again under their failures.
  text = std::string(HANDOFF_HEAD_TEXT) + "\nCarrying " + std::to_string(answer.carried.size()) + " path(s).";
  const auto section = [&text](std::string_view head, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    text += '\n';
    text += head;
    for (const auto& path : paths) text += "\n- " + path;
  };
  section("Existing files to edit:", existing);
  section("New files to create (empty on disk, seated last):", created);
  section("Failed / empty:", failed_or_empty);
  if (!create_failures.empty()) {
    text += "\nCreate write failed:";
    for (const auto& [path, error] : create_failures) text += "\n- " + path + ": " + error;
  }
  answer.nothing_carried = answer.carried.empty();
  return answer;
}

}  // namespace tavrin_host::inspect_seating
