#include "code_index/inspect/file_inspection.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <string>
#include <system_error>
#include <vector>

#include "code_index/concern/file_tables.hpp"
#include "code_index/inspect/response.hpp"
#include "code_index/inspect/rows.hpp"
#include "code_index/store/build.hpp"
#include "code_index/store/file_rules.hpp"
#include "code_index/store/index_file.hpp"
#include "code_index/store/input_paths.hpp"
#include "code_index/store/reindex.hpp"
#include "platform/fs/beneath.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/paths/input_spelling.hpp"
#include "workspace_files/paths/prompt_paths.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/paths/vocab.hpp"
#include "workspace_files/watcher/index_locks.hpp"

namespace code_index::inspect {

namespace {

namespace stdfs = std::filesystem;
using platform::Json;

// "/" for nothing or "."; else "/" + the path without its outer slashes.
// `raw` is spelled as on disk already: a "\" left in it is a character.
std::string display_key(std::string_view raw) {
  const std::string s(platform::text::trim(raw));
  if (s.empty() || s == ".") return "/";
  const auto first = s.find_first_not_of('/');
  if (first == std::string::npos) return "/";
  const auto last = s.find_last_not_of('/');
  return "/" + s.substr(first, last - first + 1);
}

Json empty_shape(std::string_view path) {
  Json shape = Json::object();
  shape["agent_instruction"] = AGENT_INSTRUCTION;
  for (const char* key : {"blocks", "classes_or_type_blocks", "function_blocks", "functions", "globals", "import_block",
                          "style_blocks", "supporting_blocks", "unsupported_or_ambiguous_ranges"}) {
    shape[key] = Json::array();
  }
  shape["byte_count"] = 0;
  shape["content_fingerprint"] = "";
  shape["edit_surface"] = "semantic";
  shape["indexed_at"] = "";
  shape["kind"] = INSPECT_KIND;
  shape["language"] = "";
  shape["line_count"] = 0;
  shape["path"] = path;
  return shape;
}

Json generated_artifact_response(std::string_view receipt) {
  Json shape = empty_shape(receipt);
  shape["status"] = "ok";
  shape["text"] = "FILE INSPECTED: " + platform::text::printed_once(receipt) +
                  "\n\nThis file is a generated artifact and is not surfaced as a chat-editable source file.\n"
                  "Regenerate it with the appropriate package manager or build command instead of spending chat "
                  "tokens inspecting it.";
  return shape;
}

// Lexical "." and ".." handling of an absolute path, never above "/".
stdfs::path normalize_absolute(std::string_view s) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    auto next = s.find('/', pos);
    if (next == std::string_view::npos) next = s.size();
    const std::string_view part = s.substr(pos, next - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    pos = next + 1;
  }
  stdfs::path out = "/";
  for (const auto& part : parts) out /= part;
  return out;
}

bool lexically_under(const stdfs::path& root, const stdfs::path& path) {
  auto r = root.lexically_normal();
  auto p = path.lexically_normal();
  auto ri = r.begin();
  auto pi = p.begin();
  for (; ri != r.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // a trailing "/" of the root
    if (pi == p.end() || *ri != *pi) return false;
  }
  return true;
}

// The file a path spelled as on disk names under the root, or none when it
// leaves it.
std::optional<stdfs::path> resolve_in_root(std::string_view raw, const stdfs::path& root) {
  const std::string s(platform::text::trim(raw));
  if (s.starts_with('/')) {
    const stdfs::path normalized = normalize_absolute(s);
    if (lexically_under(root, normalized)) return normalized;
    if (workspace_files::paths::is_filesystem_absolute_path(s) &&
        !workspace_files::paths::names_workspace_top_entry(root, s)) {
      return std::nullopt;
    }
  }
  stdfs::path out = root;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    auto next = s.find('/', pos);
    if (next == std::string::npos) next = s.size();
    const std::string_view part = std::string_view(s).substr(pos, next - pos);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    pos = next + 1;
  }
  return out;
}

// The file's real location when it lies inside the root's real location.
// Out of descriptors or memory: the read says so rather than that the
// file is not there.
bool out_of_resources(const std::string& error) {
  for (const int resource : {EMFILE, ENFILE, ENOMEM}) {
    if (error == platform::fs::os_text(resource)) return true;
  }
  return false;
}

// Each name is looked at from the folder before it, so a path longer than
// the system's limit resolves as any other. None when it is not inside.
platform::Result<std::optional<stdfs::path>> canonical_inside(const stdfs::path& root, const stdfs::path& file) {
  const auto real_root = platform::fs::canonicalize_existing_prefix(root);
  if (!real_root) {
    if (out_of_resources(real_root.error())) return platform::fail(real_root.error());
    return std::optional<stdfs::path>{};
  }
  auto real = platform::fs::canonicalize_existing_prefix(file);
  if (!real) {
    if (out_of_resources(real.error())) return platform::fail(real.error());
    return std::optional<stdfs::path>{};
  }
  if (!store::is_under(*real_root, *real)) return std::optional<stdfs::path>{};
  return std::optional<stdfs::path>(std::move(*real));
}

// What `real` (a path that holds no link) is, looked at from its folder,
// which is opened name by name: a path of any length. None when nothing is
// there or it cannot be looked at.
platform::Result<std::optional<struct stat>> look_at(const stdfs::path& real) {
  auto folder = platform::fs::open_folder_without_links(real.parent_path(), {}, false);
  if (!folder) {
    if (out_of_resources(folder.error())) return platform::fail(folder.error());
    return std::optional<struct stat>{};
  }
  struct stat st {};
  if (::fstatat(folder->get(), real.filename().c_str(), &st, 0) != 0) {
    if (errno == ENOMEM) return platform::fail(platform::fs::os_text(errno));
    return std::optional<struct stat>{};
  }
  return std::optional<struct stat>(st);
}

struct TextFacts {
  std::string fingerprint;
  std::string status;
};

TextFacts facts_of(std::string_view text) {
  return {store::content_fingerprint_for_bytes(text), platform::text::is_blank(text) ? "empty_file" : "file"};
}

// The file's units with its line count. The whole-file unit counts the
// lines as it is cut, so a large file is not counted a second time.
struct CountedUnits {
  std::vector<WorkspaceUnit> units;
  std::int64_t line_count = 0;
};

CountedUnits counted_units(std::string_view unit_path, std::string&& text) {
  if (platform::text::is_blank(unit_path)) return {{}, static_cast<std::int64_t>(store::count_lines(text))};
  CountedUnits out{inspect_units_from_owned_content(unit_path, std::move(text)), 0};
  out.line_count = out.units.size() == 1 ? out.units.front().total_lines.value_or(0) : 0;
  return out;
}

// The file's row, looked up through the kept connection the rankings read
// through: opening one for a look at a row cost more than the look.
platform::Result<std::optional<MiseRow>> stored_row(const IndexConnection& index, const stdfs::path& root,
                                                    std::string_view prompt, std::string_view key) {
  std::optional<MiseRow> row;
  VV_TRY(concern::with_kept_connection(index.index_file(), [&](platform::sqlite::Connection& connection) {
    row = lookup_file_mise(connection, root, prompt, key);
    return platform::Result<void>{};
  }));
  return row;
}

platform::Result<std::optional<MiseRow>> fresh_row(IndexConnection& index, const stdfs::path& root,
                                                   std::string_view raw, std::string_view prompt, std::string_view key,
                                                   const std::string& fingerprint) {
  auto row = VV_TRY(stored_row(index, root, prompt, key));
  if (row && row->content_fingerprint == fingerprint) return row;
  // Writers of one root's index queue on its lock, so a read that refreshes a
  // row never meets another writer's open transaction. The kept connection
  // holds no transaction meanwhile and sees the new row afterwards. While
  // the watcher builds the index again for a checkout, which may take as
  // long as a full build, the read does not wait for it: that build takes
  // in the file as it is now, and this answer is made from the text just
  // read, under its own fingerprint.
  if (store::index_rebuild_running(root)) {
    if (row) row->content_fingerprint = fingerprint;
    return row;
  }
  VV_TRY(workspace_files::watcher::with_desktop_block_index_lock(
      root, [&]() -> platform::Result<std::optional<std::string>> {
        // The ignore rules hold here too: a file they leave out is read,
        // not put back into the index for the agent's search to find.
        return store::index_workspace_path_inner(root, index.index_file(), raw, false);
      }));
  return stored_row(index, root, prompt, key);
}

}  // namespace

Json inspect_miss_response(std::string_view path, std::string_view reason, std::string_view message) {
  Json shape = empty_shape(path);
  shape["found"] = false;
  shape["matchCount"] = 0;
  shape["reason"] = reason;
  shape["status"] = "miss";
  shape["text"] = "FILE INSPECTED: " + platform::text::printed_once(path) + "\n\n" + std::string(message);
  return shape;
}

namespace {

// The name-only response of a file whose size is known; none when it is
// small enough to read.
std::optional<Json> name_only_inspect_response_for_size(std::string_view path, std::uint64_t size);

}  // namespace

platform::Result<std::optional<Json>> name_only_inspect_response(std::string_view path, const stdfs::path& file) {
  std::error_code error;
  const auto size = stdfs::file_size(file, error);
  if (error) return platform::fail(error.message());
  return name_only_inspect_response_for_size(path, size);
}

namespace {

std::optional<Json> name_only_inspect_response_for_size(std::string_view path, std::uint64_t size) {
  if (size <= store::MAX_TEXT_BYTES) return std::nullopt;
  Json shape = empty_shape(path);
  shape["byte_count"] = size;
  shape["content_fingerprint"] = "name:" + std::to_string(size);
  shape["edit_surface"] = "line_chunk";
  shape["found"] = true;
  shape["matchCount"] = 0;
  shape["status"] = "ok";
  shape["text"] = "FILE PRESENT: " + platform::text::printed_once(path) + "\n" + std::to_string(size) +
                  " bytes. The name is in the catalog. The body is not indexed and was not loaded. Use the "
                  "terminal to read it.";
  return shape;
}

}  // namespace

Json inspect_response_for_text(std::string_view path, std::string_view language, std::string_view text) {
  const TextFacts facts = facts_of(text);
  // The same road as a file read from disk: the unit takes a copy over.
  CountedUnits counted = counted_units(path, std::string(text));
  return build_workspace_inspect_response(path, language, facts.status, counted.line_count, std::move(counted.units),
                                          facts.fingerprint);
}

platform::Result<Json> inspect_file(const stdfs::path& index_file, std::string_view raw_path,
                                    const stdfs::path& workspace_root, std::string_view prompt_root) {
  IndexConnection index(index_file);
  return inspect_file_on(index, raw_path, workspace_root, prompt_root);
}

platform::Result<Json> inspect_file_on(IndexConnection& index, std::string_view printed_path,
                                       const stdfs::path& workspace_root, std::string_view prompt_root) {
  const std::string decoded_path = VV_TRY(workspace_files::paths::input_path_on_disk(workspace_root, printed_path));
  const std::string_view raw_path = decoded_path;
  // The receipt names the file as names are shown: escaped, whichever form
  // the path came in. A "\" still in the spelled path belongs to a name
  // (separators were read already), so it is kept.
  const std::string receipt = platform::text::escape_name(
      raw_path.find('\\') == std::string_view::npos
          ? workspace_files::paths::receipt_path_for_inspect(raw_path, workspace_root,
                                                             stdfs::path(std::string(prompt_root)))
          : std::string(platform::text::trim(raw_path)));
  const std::string prompt = workspace_files::paths::workspace_prompt_path(workspace_root, raw_path);
  const std::string key = display_key(raw_path);
  if (is_generated_artifact_path(key) || is_generated_artifact_path(prompt)) {
    return generated_artifact_response(receipt);
  }
  const auto no_such_file = [&] { return inspect_miss_response(receipt, MISS_NO_SUCH_FILE, NO_SUCH_FILE_MESSAGE); };
  const auto resolved = resolve_in_root(raw_path, workspace_root);
  if (!resolved) return no_such_file();
  const auto real = VV_TRY(canonical_inside(workspace_root, *resolved));
  if (!real) return no_such_file();
  const auto status = VV_TRY(look_at(*real));
  if (!status) return no_such_file();
  if (S_ISDIR(status->st_mode)) return inspect_miss_response(receipt, MISS_DIRECTORY, DIRECTORY_MESSAGE);
  if (!S_ISREG(status->st_mode)) return inspect_miss_response(receipt, MISS_NOT_REGULAR_FILE, NOT_REGULAR_FILE_MESSAGE);

  if (auto name_only = name_only_inspect_response_for_size(receipt, static_cast<std::uint64_t>(status->st_size))) {
    return std::move(*name_only);
  }
  // The look above was by name; the read opens beneath the workspace without
  // following links, and a folder swapped for a link since then reads as no
  // file, as a link leading out did above.
  auto read = store::read_workspace_text_file(workspace_root, *real);
  if (!read && read.error() == workspace_files::paths::PATH_ESCAPES_TEXT) return no_such_file();
  if (!read) return platform::fail(read.error());
  // Moved, not copied: it may be a whole large file.
  std::string text = std::move(*read).value_or(std::string());
  const TextFacts facts = facts_of(text);
  const auto row = VV_TRY(fresh_row(index, workspace_root, raw_path, prompt, key, facts.fingerprint));
  const std::string unit_path = row ? platform::text::escape_name(row->path) : receipt;
  const std::string fingerprint =
      row && !row->content_fingerprint.empty() ? row->content_fingerprint : facts.fingerprint;
  CountedUnits counted = counted_units(unit_path, std::move(text));
  return build_workspace_inspect_response(receipt, row ? row->language : std::string(), facts.status, counted.line_count,
                                          std::move(counted.units), fingerprint);
}

}  // namespace code_index::inspect
