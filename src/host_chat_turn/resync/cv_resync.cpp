/*
 * Brings a thread's stored file versions up to date with the files on disk. Each deposited path
 * has its recorded fingerprint compared with the live one, which sorts the paths into unchanged
 * and changed. The changed ones are re-read in one tool call, the deposit is narrowed to the
 * unchanged ones, and the fresh blocks are merged in. When a re-read fails, changed paths are
 * dropped rather than kept with old content, and a deposit left with no paths is reset. The
 * overload taking the app handle only looks up the services and hands over.
 */
#include "host_chat_turn/resync/cv_resync.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "chat_lanes/chat_lane_host.hpp"
#include "code_index/store/records.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "workspace_files/paths/chat_lookups.hpp"

namespace host_chat_turn::resync {

using platform::Json;

namespace {

// The first present of the two fingerprint keys, as found (any type).
const Json* fingerprint_member(const Json& object) {
  // The camel-case key wins whenever it is present, even if its value is unusable; the other
  // spelling is then not looked at.
  if (const Json* camel = platform::find_member(object, "contentFingerprint")) return camel;
  return platform::find_member(object, "content_fingerprint");
}

// The trimmed fingerprint when it is a non-blank acceptable string.
std::optional<std::string> acceptable_fingerprint(const Json& object) {
  const Json* value = fingerprint_member(object);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = platform::text::trim(value->get_ref<const std::string&>());
  if (trimmed.empty() || !is_workspace_source_content_fingerprint(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

// Expects a path already passed through clean_line. An entry's own fingerprint comes before those
// of its blocks, and if neither is acceptable the search goes on to later entries for the same
// path.
std::optional<std::string> known_fingerprint(const Json& deposit, const std::string& clean_path) {
  const Json* entries = platform::find_member(deposit, "entries");
  if (entries == nullptr || !entries->is_array()) return std::nullopt;
  for (const Json& entry : *entries) {
    const auto path = platform::get_string(entry, "path");
    if (!path || clean_line(*path) != clean_path) continue;
    if (auto own = acceptable_fingerprint(entry)) return own;
    const Json* blocks = platform::find_member(entry, "blocks");
    if (blocks == nullptr || !blocks->is_array()) continue;
    for (const Json& block : *blocks) {
      if (auto found = acceptable_fingerprint(block)) return found;
    }
  }
  return std::nullopt;
}

// An empty result means that no live fingerprint could be had. A known fingerprint is never empty,
// so such a path always counts as changed and is read again.
std::string live_fingerprint_text(const ResyncServices& services, const std::filesystem::path& root,
                                  std::string_view path) {
  if (!services.live_fingerprint) return {};
  const std::optional<Json> record = services.live_fingerprint(root, path);
  if (!record) return {};
  const Json* value = fingerprint_member(*record);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(platform::text::trim(value->get_ref<const std::string&>()));
}

std::string inspection_fingerprint(const Json& inspection) {
  const Json* value = fingerprint_member(inspection);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(platform::text::trim(value->get_ref<const std::string&>()));
}

bool non_blank_string(const Json* value) {
  return value != nullptr && value->is_string() && !platform::text::is_blank(value->get_ref<const std::string&>());
}

// Fresh blocks as the read returned them, each carrying the fingerprint of
// the file it came from unless it already has its own.
std::vector<Json> fresh_blocks(const Json& result) {
  std::vector<Json> blocks;
  const Json* inspections = platform::find_member(result, "inspections");
  // A non-empty inspections list is the only source used, even if it yields no blocks; the
  // top-level blocks serve only when there is no such list.
  if (inspections != nullptr && inspections->is_array() && !inspections->empty()) {
    for (const Json& inspection : *inspections) {
      const std::string fingerprint = inspection_fingerprint(inspection);
      const Json* list = platform::find_member(inspection, "blocks");
      if (list == nullptr || !list->is_array()) continue;
      for (const Json& element : *list) {
        Json copy = element;
        if (copy.is_object() && !fingerprint.empty()) {
          // A blank or non-string camel-case value is overwritten, because later lookups read that
          // key first and it would hide any other. The snake-case value is considered only when
          // the camel-case key is absent.
          if (const Json* camel = platform::find_member(copy, "contentFingerprint")) {
            if (!non_blank_string(camel)) copy["contentFingerprint"] = fingerprint;
          } else if (!non_blank_string(platform::find_member(copy, "content_fingerprint"))) {
            copy["contentFingerprint"] = fingerprint;
          }
        }
        blocks.push_back(std::move(copy));
      }
    }
    return blocks;
  }
  const Json* list = platform::find_member(result, "blocks");
  if (list != nullptr && list->is_array()) blocks.assign(list->begin(), list->end());
  return blocks;
}

// The first key present decides: if "path" is blank or not a string, the block has no path, and
// "sourceFile" is not tried.
std::optional<std::string> block_clean_path(const Json& block) {
  for (std::string_view key : {"path", "sourceFile", "sourceFilePath"}) {
    const Json* value = platform::find_member(block, key);
    if (value == nullptr) continue;
    if (!value->is_string()) return std::nullopt;
    std::string clean = clean_line(value->get_ref<const std::string&>());
    if (clean.empty()) return std::nullopt;
    return clean;
  }
  return std::nullopt;
}

// The deposit must hold a value. With no unchanged paths it is reset instead of being narrowed to
// nothing.
void narrow_or_clear(const current_versions::CurrentVersionsDeposits& ops, std::optional<Json>& deposit,
                     const std::vector<std::string>& unchanged) {
  if (unchanged.empty()) {
    deposit.reset();
    return;
  }
  ops.narrow_deposit_to_paths(*deposit, unchanged);
}

}  // namespace

// Gives one spelling for comparing paths: trimmed, forward slashes, exactly one leading slash and
// no trailing one. "src\a.cpp/" becomes "/src/a.cpp", a path of slashes alone becomes "/", and a
// blank one stays empty. Repeated slashes inside the path are kept.
std::string clean_line(std::string_view path) {
  const std::string_view trimmed = platform::text::trim(path);
  if (trimmed.empty()) return {};
  std::string text(trimmed);
  std::replace(text.begin(), text.end(), '\\', '/');
  const std::size_t first = text.find_first_not_of('/');
  if (first == std::string::npos) return "/";
  const std::size_t last = text.find_last_not_of('/');
  return "/" + text.substr(first, last - first + 1);
}

// Rejects blank text and the form "c_" followed only by ASCII letters and digits. So "c_1a2b" is
// refused, while "c_1a:2b", "c_1a-2b", a bare "c_" and anything without the prefix are accepted.
bool is_workspace_source_content_fingerprint(std::string_view fingerprint) {
  const std::string_view text = platform::text::trim(fingerprint);
  if (text.empty()) return false;
  if (text.size() == 1) return true;
  if (!text.starts_with("c_")) return true;
  if (text.find(':') != std::string_view::npos) return true;
  const std::string_view code = text.substr(2);
  if (code.empty()) return true;
  const bool alphanumeric = std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  return !alphanumeric;
}

std::optional<Json> code_index_live_fingerprint(const std::filesystem::path& root, std::string_view path) {
  auto record = code_index::store::live_content_fingerprint(root, path);
  if (!record) return std::nullopt;
  return *record;
}

// Changes the deposit in place. The early returns up to the read leave it untouched: no usable
// deposit, missing services, no paths, no binding for the thread, or nothing changed.
void resync_host_cv_deposit(const ResyncServices& services, std::string_view thread_id,
                            std::optional<Json>& deposit) {
  if (!deposit || !deposit->is_object()) return;
  if (services.lanes == nullptr || services.deposits == nullptr) return;
  const auto& ops = *services.deposits;
  const std::vector<std::string> paths = ops.deposit_paths(*deposit);
  if (paths.empty()) return;
  auto binding = workspace_files::paths::lane_bindings(*services.lanes, thread_id);
  if (!binding) return;
  const std::string& main_folder = binding->main.folder;

  std::vector<std::string> unchanged;
  std::vector<std::string> changed;
  for (const std::string& path : paths) {
    const std::string clean = clean_line(path);
    const std::optional<std::string> known = known_fingerprint(*deposit, clean);
    // A path is looked up under the bound folder it matches, and under the main folder when it
    // matches none.
    const workspace_files::paths::BoundFolder* folder = binding->matched_folder(path);
    const std::string& root = folder != nullptr ? folder->folder : main_folder;
    const std::string live = live_fingerprint_text(services, std::filesystem::path(root), path);
    // A path without an acceptable recorded fingerprint cannot be shown to be current, so it goes
    // with the changed ones.
    if (known && *known == live) {
      unchanged.push_back(path);
    } else {
      changed.push_back(path);
    }
  }
  if (changed.empty()) return;

  ToolRunContext context;
  context.run_id = std::string(RESYNC_RUN_ID);
  context.thread_id = std::string(platform::text::trim(thread_id));
  // The folder's bytes need not be valid UTF-8, so the tool context gets a decoded copy, while the
  // comparison above uses the folder as stored.
  context.workspace_root = platform::text::decode_utf8_lossy(main_folder);
  context.workspace_root_path = context.workspace_root;
  // Starts out as a failure, so a missing tool runner takes the same path as a failed read.
  platform::Result<Json> result = platform::fail(std::string("no workspace tool runner"));
  if (services.tools != nullptr) {
    Json args = Json::object();
    args["paths"] = changed;
    result = services.tools->run_tool(READ_FILES_TOOL, args, context, *binding);
  }
  if (!result) {
    narrow_or_clear(ops, deposit, unchanged);
    return;
  }

  // Grouping by cleaned path lets the merge follow the order of the changed paths rather than the
  // tool's order, and leaves out blocks for paths that were not asked for.
  std::map<std::string, std::vector<Json>> by_path;
  for (Json& block : fresh_blocks(*result)) {
    auto clean = block_clean_path(block);
    if (clean) by_path[*clean].push_back(std::move(block));
  }
  std::vector<Json> merge;
  for (const std::string& path : changed) {
    auto found = by_path.find(path);
    if (found == by_path.end()) continue;
    merge.insert(merge.end(), found->second.begin(), found->second.end());
  }
  if (unchanged.empty() && merge.empty()) {
    deposit.reset();
    return;
  }
  // Narrowing comes first because the changed paths are not in the unchanged list: doing it after
  // the merge would remove the blocks just added.
  ops.narrow_deposit_to_paths(*deposit, unchanged);
  if (!merge.empty()) ops.merge_blocks_into_deposit(*deposit, merge);
  // Checked again at the end, so that a deposit without paths is not left behind.
  if (ops.deposit_paths(*deposit).empty()) deposit.reset();
}

// The services hold raw pointers, so these three handles must stay in scope until the call below
// has returned.
void resync_host_cv_deposit(const app_shell::AppHandle& app, std::string_view thread_id,
                            std::optional<Json>& deposit) {
  const auto lanes = app.get<chat_lanes::ChatLaneHost>();
  const auto deposits = app.get<current_versions::CurrentVersionsDeposits>();
  const auto tools = app.get<WorkspaceToolRunner>();
  ResyncServices services;
  if (lanes) services.lanes = lanes->supervisor().get();
  services.deposits = deposits.get();
  services.tools = tools.get();
  resync_host_cv_deposit(services, thread_id, deposit);
}

}  // namespace host_chat_turn::resync
