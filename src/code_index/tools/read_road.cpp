/*
 * Answers a read call: the argument paths are collected, each is inspected in turn, and the
 * inspections are folded into one result with joined text, block lists and counts. A path inside a
 * bound folder goes through that folder's index connection after the policy check; one outside
 * must match an attached path of the run context and is then read from disk directly. Opened
 * folders are shared by the paths of one call. A miss is an ordinary inspection that is counted,
 * whereas a failed step ends the whole call.
 */
#include <filesystem>
#include <map>
#include <system_error>

#include "code_index/inspect/file_inspection.hpp"
#include "code_index/store/file_rules.hpp"
#include "code_index/store/input_paths.hpp"
#include "code_index/tools/run_tool.hpp"
#include "code_index/tools/tool_args.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/paths/input_spelling.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/policy/ai_file_policy.hpp"

namespace code_index::tools {

namespace {

namespace stdfs = std::filesystem;
using platform::Json;
using workspace_files::paths::fill_placeholders;

constexpr std::string_view READ_KIND = "workspace.read_files";
constexpr std::string_view READ_SOURCE = "deduzuzu_blocks";

// Gives both sides of the attachment comparison one spelling: trimmed, forward slashes, no
// trailing slash. So " C:\docs\a.txt " and "C:/docs/a.txt" compare equal, while "/" shrinks to an
// empty string.
std::string attached_form(std::string_view path) {
  std::string out(platform::text::trim(path));
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// A file the user attached to the turn that lies outside every bound folder.
platform::Result<Json> inspect_attached(std::string_view path, const RunContext& context) {
  const std::string wanted = attached_form(path);
  bool attached = false;
  for (const auto& entry : context.attached_paths) {
    // The empty check keeps a blank or slash-only path from matching an attached entry that also
    // shrinks to nothing.
    if (!wanted.empty() && attached_form(entry) == wanted) {
      attached = true;
      break;
    }
  }
  if (!attached) return platform::fail(fill_placeholders(ESCAPE_TEXT, {path}));
  const std::string trimmed(platform::text::trim(path));
  if (!stdfs::path(trimmed).is_absolute()) return platform::fail(fill_placeholders(ATTACHED_NOT_ABSOLUTE_TEXT, {path}));
  std::error_code error;
  // canonical resolves symbolic links and needs an existing target, so a missing attachment fails
  // here, and the status checks and the read below concern the file the links lead to.
  const auto real = stdfs::canonical(trimmed, error);
  if (error) return platform::fail(fill_placeholders(NO_SUCH_ATTACHED_TEXT, {path}));
  const auto status = stdfs::status(real, error);
  if (!error && stdfs::is_directory(status)) {
    return inspect::inspect_miss_response(path, inspect::MISS_DIRECTORY, inspect::DIRECTORY_MESSAGE);
  }
  if (!error && stdfs::exists(status) && !stdfs::is_regular_file(status)) {
    return inspect::inspect_miss_response(path, inspect::MISS_NOT_REGULAR_FILE, inspect::NOT_REGULAR_FILE_MESSAGE);
  }
  // What is left is a file whose status could not be read or that vanished after canonical
  // succeeded; it becomes a miss, not a failure.
  if (error || !stdfs::is_regular_file(status)) {
    return inspect::inspect_miss_response(path, inspect::MISS_NO_SUCH_FILE, inspect::NO_SUCH_FILE_MESSAGE);
  }
  if (auto name_only = VV_TRY(inspect::name_only_inspect_response(path, real))) return std::move(*name_only);
  const auto text = VV_TRY(store::read_workspace_text_file(real.parent_path(), real));
  return inspect::inspect_response_for_text(path, store::language_for_path(path).value_or(""),
                                            text.value_or(std::string()));
}

// The bound folders one call reads from, each looked up and connected once.
struct OpenFolder {
  BoundFolderIndex index;
  inspect::IndexConnection connection;
};
using OpenFolders = std::map<std::string, OpenFolder, std::less<>>;

// Opens a folder at its first path and hands later paths the same entry. The pointer stays valid
// while further folders are added, because std::map does not move its nodes; it lasts as long as
// the map.
platform::Result<OpenFolder*> open_folder(OpenFolders& open, const std::string& folder) {
  if (auto found = open.find(folder); found != open.end()) return &found->second;
  auto index = VV_TRY(folder_index_for_bound(folder));
  // Must come before index is moved into the map, since it still reads index_file.
  auto connection = inspect::IndexConnection(index.index_file);
  auto [entry, added] = open.emplace(folder, OpenFolder{std::move(index), std::move(connection)});
  return &entry->second;
}

platform::Result<Json> inspect_one(std::string_view path, const RunContext& context,
                                   const workspace_files::paths::ChatBinding& binding, OpenFolders& open) {
  const auto* folder = binding.tool_folder(path);
  if (folder == nullptr) return inspect_attached(path, context);
  auto* entry = VV_TRY(open_folder(open, folder->folder));
  // The policy judges the file the path reaches, so a name handed back in
  // its printed, escaped form is decoded first.
  const std::string file = VV_TRY(workspace_files::paths::input_path_on_disk(entry->index.root, path));
  // The policy is read afresh for every path: a mark the user sets between
  // two reads of one call already counts.
  if (auto refused = workspace_files::policy::refuse_hidden_read(brain_data_folders(), entry->index.root, file)) {
    return platform::fail(std::move(*refused));
  }
  return inspect::inspect_file_on(entry->connection, path, entry->index.root, binding.main.folder);
}

std::string plural(std::size_t count, std::string_view many, std::string_view one = "") {
  return std::string(count == 1 ? one : many);
}

// Expects match_count to be count minus miss_count. With 3 paths and 1 miss it says "deduzuzu
// inspected 2 files; 1 path returned 0."; the more specific explanations are kept for calls in
// which nothing matched.
std::string read_summary(std::size_t count, std::size_t match_count, std::size_t miss_count, std::size_t no_such_count,
                         bool all_directories) {
  const std::string n = std::to_string(count);
  if (miss_count == 0) return "deduzuzu inspected " + n + " file" + plural(count, "s") + ".";
  if (match_count > 0) {
    return "deduzuzu inspected " + std::to_string(match_count) + " file" + plural(match_count, "s") + "; " +
           std::to_string(miss_count) + " path" + plural(miss_count, "s") + " returned 0.";
  }
  const std::string head = "workspace.read_files: " + n + " path" + plural(count, "s") + " \u2014 ";
  // Reached only when every path missed, so equal counts mean that each one was absent. A mix,
  // such as one absent file and one directory, falls through to the plain "0 matches."
  if (no_such_count == miss_count) return head + "No such file exists.";
  if (all_directories) return head + "director" + plural(count, "ies", "y") + ", not file" + plural(count, "s") + ".";
  return head + "0 matches.";
}

bool string_member_is(const Json& object, const char* key, std::string_view value) {
  const Json* member = platform::find_member(object, key);
  return member != nullptr && member->is_string() && member->get<std::string>() == value;
}

}  // namespace

ToolResult read_result_of_inspections(std::vector<Json> inspections) {
  std::vector<std::string> texts;
  Json blocks = Json::array();
  Json context_blocks = Json::array();
  Json miss_paths = Json::array();
  std::size_t miss_count = 0;
  std::size_t no_such_count = 0;
  bool all_directories = true;
  for (const auto& inspection : inspections) {
    const Json* text = platform::find_member(inspection, "text");
    if (text != nullptr && text->is_string() && !text->get<std::string>().empty()) {
      texts.push_back(text->get<std::string>());
    }
    for (const char* key : {"blocks", "contextBlocks"}) {
      const Json* list = platform::find_member(inspection, key);
      if (list == nullptr || !list->is_array()) continue;
      Json& target = std::string_view(key) == "blocks" ? blocks : context_blocks;
      for (const auto& element : *list) target.push_back(element);
    }
    if (string_member_is(inspection, "status", "miss")) {
      ++miss_count;
      const Json* path = platform::find_member(inspection, "path");
      if (path != nullptr) miss_paths.push_back(*path);
    }
    if (string_member_is(inspection, "reason", "no_such_file")) ++no_such_count;
    // The flag starts true, and one inspection with another reason, or with none, clears it for
    // good.
    if (!string_member_is(inspection, "reason", "directory")) all_directories = false;
  }
  const std::size_t count = inspections.size();
  // The sizes are unsigned, so the comparison keeps the subtraction from wrapping round.
  const std::size_t match_count = count > miss_count ? count - miss_count : 0;
  const std::string summary = read_summary(count, match_count, miss_count, no_such_count, all_directories);

  Json observation = Json::object();
  observation["blocks"] = std::move(blocks);
  observation["contextBlocks"] = std::move(context_blocks);
  // Moved only now, after the loop and the count have finished with it; the blocks above are
  // copies, so each inspection stays whole here.
  observation["inspections"] = std::move(inspections);
  observation["kind"] = READ_KIND;
  observation["matchCount"] = match_count;
  observation["missCount"] = miss_count;
  observation["missPaths"] = std::move(miss_paths);
  observation["noProgress"] = match_count == 0;
  observation["source"] = READ_SOURCE;
  observation["summary"] = summary;
  return ToolResult{.text = platform::text::join(texts, "\n\n---\n\n"), .observation = std::move(observation)};
}

platform::Result<ToolResult> run_deduzuzu_inspect_file(const Json& args, const RunContext& context,
                                                       const workspace_files::paths::ChatBinding& binding) {
  const auto paths = collect_string_array(args, "paths");
  // Having no usable path is a successful answer with a shorter observation, without the counts
  // and block lists.
  if (paths.empty()) {
    Json observation = Json::object();
    observation["inspections"] = Json::array();
    observation["kind"] = READ_KIND;
    observation["source"] = READ_SOURCE;
    observation["summary"] = NO_PATHS_TEXT;
    return ToolResult{.text = std::string(NO_PATHS_TEXT), .observation = std::move(observation)};
  }
  std::vector<Json> inspections;
  inspections.reserve(paths.size());
  OpenFolders open;
  // Inspections keep the order of the paths, and a repeated path gets one each time. The first
  // failure returns at once and discards the inspections already made.
  for (const auto& path : paths) inspections.push_back(VV_TRY(inspect_one(path, context, binding, open)));
  return read_result_of_inspections(std::move(inspections));
}

}  // namespace code_index::tools
