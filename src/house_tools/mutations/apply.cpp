/*
 * Carries out one file-changing tool call, from its JSON arguments to an outcome that lists
 * completed changes and failures. The call's name picks one of three paths: create, insert at an
 * anchor, or edits. The last two choose a file key, load the file, change its "\n" form in memory
 * and write the result back in the file's own line-break style. The bytes first read go along with
 * that write as the expected content, so the loaded file must be kept until the write is done.
 * Create takes the content as given and reads the old file only for the diff.
 */
#include "house_tools/mutations/apply.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

#include "code_index/store/file_rules.hpp"
#include "house_tools/mutations/spans.hpp"
#include "house_tools/mutations/texts.hpp"
#include "house_tools/wire/catalogue.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/name_escape.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "workspace_files/paths/jailed_read.hpp"
#include "workspace_files/paths/normalizers.hpp"
#include "workspace_files/paths/resolution.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/paths/vocab.hpp"
#include "workspace_files/writes/diff_stats.hpp"
#include "workspace_files/writes/write_path.hpp"

namespace house_tools::mutations {

namespace {

using platform::Json;
using workspace_files::paths::fill_placeholders;
using workspace_files::paths::tip_path_key;

// A file as the edit tools work on it.
struct EditableFile {
  // The bytes on disk; the write is refused unless they are still there.
  std::string raw;
  // With "\r\n" turned into "\n", what the exact texts are matched against.
  std::string text;
  // Every line break was "\r\n": the edited text is written back that way.
  bool crlf = false;
};

// True only when there is at least one line break and each has "\r" before it: "a\r\nb\r\n" is
// true, while "a\r\nb\n" and a text without breaks are false.
bool all_breaks_crlf(std::string_view raw) {
  bool any = false;
  for (std::size_t i = raw.find('\n'); i != std::string_view::npos; i = raw.find('\n', i + 1)) {
    if (i == 0 || raw[i - 1] != '\r') return false;
    any = true;
  }
  return any;
}

// Expects breaks as bare "\n": a "\r\n" already in the text would come out as "\r\r\n".
std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Loads the file behind `key` for editing, or fails with a text fit for the outcome. Special files
// are refused before either read below.
platform::Result<EditableFile> read_editable(const MutationScope& scope, std::string_view key) {
  auto resolved = workspace_files::paths::resolve_tool_path(*scope.services.lanes, *scope.services.brain,
                                                            scope.thread_id, std::nullopt, key, true);
  if (!resolved) return platform::fail(resolved.error());
  if (platform::fs::is_special_file(resolved->resolved)) {
    return platform::fail(platform::fs::not_regular_file_text(std::string(key)));
  }
  // This read serves as a test: an empty optional means the file does not count as text. Its
  // content is not used, since the edit needs the exact bytes.
  auto text = code_index::store::read_workspace_text_file(resolved->jail, resolved->resolved);
  if (!text) return platform::fail(text.error());
  if (!*text) return platform::fail(fill_placeholders(BINARY_FILE_TEXT, {key}));
  // A second read, so the file may have changed since the first. The NUL and UTF-8 tests therefore
  // run on these bytes, the ones that are kept.
  auto raw = workspace_files::paths::read_inside_jail(resolved->jail, resolved->resolved);
  if (!raw) return platform::fail(raw.error());
  if (raw->find('\0') != std::string::npos) return platform::fail(fill_placeholders(BINARY_FILE_TEXT, {key}));
  if (!platform::text::is_valid_utf8(*raw)) return platform::fail(fill_placeholders(NOT_UTF8_FILE_TEXT, {key}));
  EditableFile file;
  // Both values are derived from `raw` before it is moved into the result; moving it earlier would
  // leave them computed from a moved-from string.
  file.text = normalise_line_breaks(*raw);
  file.crlf = all_breaks_crlf(*raw);
  file.raw = std::move(*raw);
  return file;
}

// The code index is handed over as a raw pointer without ownership, so the scope's services must
// outlive the returned value.
workspace_files::writes::AgentWriteServices agent_write(const MutationScope& scope) {
  return {*scope.services.lanes, *scope.services.brain, {scope.services.code_index.get(), scope.events}};
}

// The edited text written back as the file had it; the byte count on success.
platform::Result<std::size_t> write_edited(const MutationScope& scope, std::string_view key, const EditableFile& file,
                                           std::string_view text) {
  // `text` is in "\n" form, while `file.raw` holds the bytes as read. Passing `raw` is what lets
  // the write path notice that the file changed in between.
  const std::string bytes = file.crlf ? with_crlf(text) : std::string(text);
  auto written = workspace_files::writes::write_workspace_file_for_thread(agent_write(scope), scope.thread_id, key,
                                                                          bytes, std::string("bot"), file.raw);
  if (!written) return platform::fail(written.error());
  // Zero bytes is a valid result only for an empty text, as when an edit removed all the file
  // held; otherwise it counts as a write that did not happen.
  if (written->bytes_written == 0 && !bytes.empty()) return platform::fail(std::string(WRITE_NO_RECEIPT_TEXT));
  return written->bytes_written;
}

// Builds the record of one change. `bytes` is the size of the whole written file, not of the
// changed piece, and fills both byte fields.
Json completed_change(std::string_view kind, std::string_view path, bool complete_file, std::string_view old_content,
                      std::string_view new_content, std::size_t bytes) {
  return Json{{"bytes_written", bytes},
              {"complete_file", complete_file},
              {"content_bytes", bytes},
              {"editable_block_id", ""},
              {"kind", std::string(kind)},
              {"new_content", std::string(new_content)},
              {"old_content", std::string(old_content)},
              {"path", std::string(path)}};
}

// Writes the whole file from "content". The path is trimmed but the content is taken verbatim, and
// a missing path is an error, since this call does not fall back on seated files.
MutationApplyOut apply_create(const MutationScope& scope, const wire::ExpandedToolCall& call) {
  const std::string path(platform::text::trim(text_argument(call.arguments, "path")));
  const std::string content = verbatim_text_argument(call.arguments, "content");
  if (path.empty()) return mutation_error(call, "", CREATE_NEEDS_PATH_TEXT);
  // The file this write replaces, if there is one, for the card's diff.
  auto replaced = read_editable(scope, path);
  auto written = workspace_files::writes::write_workspace_file_for_thread(agent_write(scope), scope.thread_id, path,
                                                                          content, std::string("bot"));
  if (!written) return mutation_error(call, path, written.error());
  if (written->bytes_written == 0 && !content.empty()) return mutation_error(call, path, CREATE_NO_RECEIPT_TEXT);
  Json change = completed_change("create", path, true, "", content, written->bytes_written);
  change[std::string(DISK_DIFF_KEY)] = workspace_files::writes::hunked_diff(replaced ? replaced->text : "", content);
  return mutation_ok(scope, call, {std::move(change)}, {});
}

std::string resolve_omitted_path(const MutationScope& scope, std::string_view path,
                                 const std::vector<std::string>& seated_paths, std::string_view exact);

// Puts "text" before or after an anchor already in the file. Bad arguments and failed reads or
// writes end as an error of the call, while an anchor that cannot be applied is listed as a
// failure inside a normal outcome.
MutationApplyOut apply_insert(const MutationScope& scope, const wire::ExpandedToolCall& call,
                              const std::vector<std::string>& seated_paths) {
  const std::string path = text_argument(call.arguments, "path");
  // Lower-cased first, so "Append" is accepted; any other word is refused before a file is chosen
  // or read.
  const std::string mode_text = platform::text::ascii_lower(text_argument(call.arguments, "prepend_or_append"));
  if (mode_text != "prepend" && mode_text != "append") return mutation_error(call, path, INSERT_BAD_MODE_TEXT);
  const InsertMode mode = mode_text == "prepend" ? InsertMode::Prepend : InsertMode::Append;
  const Occurrence occurrence = parse_occurrence(platform::find_member(call.arguments, "occurrence"));
  const std::string anchor = text_argument(call.arguments, "exact_text");
  // The anchor doubles as a search text here: with no path given, it can tell which of several
  // seated files is meant.
  const std::string key = resolve_omitted_path(scope, path, seated_paths, anchor);
  if (key.empty()) return mutation_error(call, "", INSERT_NEEDS_PATH_TEXT);
  const std::string inserted = verbatim_text_argument(call.arguments, "text");
  auto file = read_editable(scope, key);
  if (!file) return mutation_error(call, key, file.error());
  // Filled in by `apply_span`; above zero, the receipt below puts a line break between anchor and
  // insertion.
  std::size_t own_lines = 0;
  SpanOutcome outcome = apply_span(file->text, anchor, inserted, occurrence, mode, key, &own_lines);
  if (auto* failure = std::get_if<Json>(&outcome)) return mutation_ok(scope, call, {}, {std::move(*failure)});
  auto bytes = write_edited(scope, key, *file, std::get<std::string>(outcome));
  if (!bytes) return mutation_error(call, key, bytes.error());
  // The receipt shows the two joined as they landed.
  const std::string_view joint = own_lines > 0 ? "\n" : "";
  // With anchor "a", text "b" and `own_lines` above zero, append shows "a\nb" and prepend "b\na";
  // at zero they show "ab" and "ba".
  const std::string shown = mode == InsertMode::Prepend ? inserted + std::string(joint) + anchor
                                                        : anchor + std::string(joint) + inserted;
  Json change = completed_change("edit", key, false, anchor, shown, *bytes);
  change[std::string(DISK_DIFF_KEY)] =
      workspace_files::writes::hunked_diff(file->text, std::get<std::string>(outcome));
  return mutation_ok(scope, call, {std::move(change)}, {});
}

// One edit as read from the arguments. `path` may still be empty; the file is then chosen from the
// seated ones when edits are grouped.
struct Edit {
  std::string path;
  std::string exact;
  std::string replacement;
  Occurrence occurrence;
};

std::string edit_needle(const Json& edit);
std::string edit_replacement(const Json& edit);

// An edit's own path wins over the call's "path", which serves as the default for edits that name
// none.
Edit read_edit(const Json& object, std::string_view default_path) {
  Edit edit;
  edit.path = text_argument(object, "path");
  if (edit.path.empty()) edit.path = std::string(default_path);
  edit.exact = edit_needle(object);
  edit.replacement = edit_replacement(object);
  edit.occurrence = parse_occurrence(platform::find_member(object, "occurrence"));
  return edit;
}

// Runs in three steps: collect the edits, group them by file, then read, change and write each
// group once. Files are independent, so a failure in one does not undo or stop another, and the
// outcome can hold both changes and failures.
MutationApplyOut apply_edits(const MutationScope& scope, const wire::ExpandedToolCall& call,
                             const std::vector<std::string>& seated_paths) {
  const std::string default_path = text_argument(call.arguments, "path");
  std::vector<Edit> edits;
  // An "edits" array takes precedence even when empty, in which case the call ends with the
  // no-edits error. Without one, the call's own top-level fields are read as a single edit.
  if (const Json* list = platform::find_member(call.arguments, "edits"); list != nullptr && list->is_array()) {
    for (const auto& element : *list) edits.push_back(read_edit(element, default_path));
  } else {
    Edit single = read_edit(call.arguments, default_path);
    // An edit with neither path nor exact text names nothing to do and is dropped. One of the two
    // is enough to keep it, so that the later steps can report what is wrong with it.
    if (!single.path.empty() || !single.exact.empty()) edits.push_back(std::move(single));
  }
  if (edits.empty()) return mutation_error(call, "", EDITS_NONE_TEXT);

  std::vector<Json> failures;
  // A vector and not a map, so files are handled in the order first named. The groups point into
  // `edits`, which must not grow or be reordered from here on.
  std::vector<std::pair<std::string, std::vector<const Edit*>>> groups;
  for (const auto& edit : edits) {
    const std::string key = resolve_omitted_path(scope, edit.path, seated_paths, edit.exact);
    if (key.empty()) {
      failures.push_back(apply_failure(CODE_NO_MATCH, EDIT_NEEDS_PATH_TEXT, ""));
      continue;
    }
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
    if (group == groups.end()) group = groups.insert(groups.end(), {key, {}});
    group->second.push_back(&edit);
  }

  std::vector<Json> completed;
  for (const auto& [key, group_edits] : groups) {
    auto file = read_editable(scope, key);
    if (!file) {
      failures.push_back(apply_failure(CODE_WRITE_FAILED, file.error(), key));
      continue;
    }
    // Edits to one file build on each other: on the text "one", the edits "one" to "two" and then
    // "two" to "three" end in "three". A failed edit leaves `current` as it was for the next one.
    std::string current = file->text;
    std::vector<Json> group_completed;
    std::vector<Json> group_failures;
    for (const Edit* edit : group_edits) {
      SpanOutcome outcome =
          apply_span(current, edit->exact, edit->replacement, edit->occurrence, InsertMode::Replace, key);
      if (auto* failure = std::get_if<Json>(&outcome)) {
        group_failures.push_back(std::move(*failure));
        continue;
      }
      current = std::move(std::get<std::string>(outcome));
      // The byte count is 0 for now, as it is known only once the whole group has been written.
      group_completed.push_back(completed_change("edit", key, false, edit->exact, edit->replacement, 0));
    }
    // When no edit of the group matched, the file is not written at all and only the failures are
    // kept.
    if (group_completed.empty()) {
      failures.insert(failures.end(), group_failures.begin(), group_failures.end());
      continue;
    }
    auto bytes = write_edited(scope, key, *file, current);
    // The changes exist only in memory until this write succeeds, so on failure none of them is
    // reported as completed and the file gets one write failure.
    if (!bytes) {
      failures.push_back(apply_failure(CODE_WRITE_FAILED, bytes.error(), key));
      continue;
    }
    // The file's diff rides on its last change: one diff a file, however
    // many edits made it.
    group_completed.back()[std::string(DISK_DIFF_KEY)] = workspace_files::writes::hunked_diff(file->text, current);
    // Each change of the file gets the same total: three edits that leave a 900-byte file report
    // 900 each, so the counts must not be added up.
    for (auto& change : group_completed) {
      change["bytes_written"] = *bytes;
      change["content_bytes"] = *bytes;
      completed.push_back(std::move(change));
    }
    failures.insert(failures.end(), group_failures.begin(), group_failures.end());
  }
  return mutation_ok(scope, call, completed, failures);
}

// A missing key and an empty value are treated alike: {"exact_text": "", "find": "x"} gives "x"
// when asked for both in that order.
std::string first_non_empty(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    std::string value = text_argument(object, key);
    if (!value.empty()) return value;
  }
  return {};
}

}  // namespace

// The trimmed view points into `name`, so it is copied into a string before it is returned.
std::string house_tool_name(std::string_view name) {
  const std::string_view trimmed = platform::text::trim(name);
  return wire::transport_to_house(trimmed).value_or(std::string(trimmed));
}

namespace {

// Accepts three spellings of the same argument; the first non-empty one in this order wins.
std::string edit_needle(const Json& edit) {
  return first_non_empty(edit, {"exact_text_to_replace", "exact_text", "find"});
}

// Gives "" when both keys are missing or empty, so a missing replacement cannot be told from an
// intended empty one.
std::string edit_replacement(const Json& edit) { return first_non_empty(edit, {"replacement_text", "replace"}); }

// The path keys of the seated paths, empty ones and repeats dropped, sorted.
std::vector<std::string> unique_seated_keys(const std::vector<std::string>& seated_paths) {
  std::vector<std::string> keys;
  for (const auto& path : seated_paths) {
    std::string key = tip_path_key(path);
    if (!key.empty()) keys.push_back(std::move(key));
  }
  // `std::unique` drops only neighbouring repeats, so the sort must come first. The caller tests
  // for exactly one key, and without this step a file seated twice would look like two.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// The workspace form of a path the model named ("/src/a.ts"); a path with a
// backslash is keyed by the file it resolves to, its name printed escaped.
// "" for a blank path.
std::string written_path_key(const MutationScope& scope, std::string_view path) {
  std::string key = tip_path_key(path);
  if (key.empty() || path.find('\\') == std::string_view::npos) return key;
  // A backslash may separate folders, start a printed escape ("\n" in a
  // name the model was shown) or belong to the name, which only the disk can
  // tell: such a path is keyed by the file it resolves to, printed as names
  // are printed to the model.
  const std::string_view written = platform::text::trim(path);
  auto resolved = workspace_files::paths::resolve_tool_path(*scope.services.lanes, *scope.services.brain,
                                                            scope.thread_id, std::nullopt, written, true);
  // When the path cannot be resolved, the plain key is kept, and the later read or write reports
  // the problem.
  if (!resolved) return key;
  // Purely textual. With root "/w", the file "/w/src/a.ts" gives "src/a.ts", keyed as "/src/a.ts";
  // "/x/a.ts" gives "../x/a.ts", whose leading ".." shows it lies outside the root, so the plain
  // key is kept.
  const std::filesystem::path relative = resolved->resolved.lexically_relative(resolved->root);
  if (relative.empty() || *relative.begin() == "..") return key;
  // A path written as absolute stays absolute in its key instead of being turned into the
  // workspace form.
  if (workspace_files::paths::is_filesystem_absolute_path(written)) {
    return platform::text::escape_name(resolved->resolved.string());
  }
  return "/" + platform::text::escape_name(relative.string());
}

// The path key of `path` (`written_path_key`), else the one seated file,
// else the one seated file whose text holds `exact`; "" when none can be
// chosen.
std::string resolve_omitted_path(const MutationScope& scope, std::string_view path,
                                 const std::vector<std::string>& seated_paths, std::string_view exact) {
  // A named path is final: it is used even if no such file is seated, and the seated files are not
  // searched.
  if (std::string key = written_path_key(scope, path); !key.empty()) return key;
  const auto keys = unique_seated_keys(seated_paths);
  if (keys.size() == 1) return keys.front();
  // Both sides of the search are normalised, so an exact text with "\n" is found in a file that
  // uses "\r\n".
  const std::string needle = normalise_line_breaks(exact);
  if (keys.size() < 2 || needle.empty()) return {};
  std::string found;
  for (const auto& key : keys) {
    auto resolved = workspace_files::paths::resolve_tool_path(*scope.services.lanes, *scope.services.brain,
                                                              scope.thread_id, std::nullopt, key, true);
    // Seated files that no longer resolve, cannot be read or are not text are passed over; they
    // neither match nor make the choice ambiguous.
    if (!resolved) continue;
    auto text = code_index::store::read_workspace_text_file(resolved->jail, resolved->resolved);
    if (!text || !*text) continue;
    if (normalise_line_breaks(**text).find(needle) == std::string::npos) continue;
    // A second file with the text makes the choice ambiguous. If only b of a, b and c holds it, b
    // is chosen; if b and c both do, the result is "" and the caller reports a missing path.
    if (!found.empty()) return {};
    found = key;
  }
  return found;
}

}  // namespace

// Every name other than insert and create, an unknown one included, is handled as edits, so the
// caller must pass only mutation calls.
MutationApplyOut apply_mutation_call(const MutationScope& scope, const wire::ExpandedToolCall& call,
                                     const std::vector<std::string>& seated_paths) {
  const std::string name = house_tool_name(call.name);
  if (name == INSERT_AT_ANCHOR) return apply_insert(scope, call, seated_paths);
  if (name == CREATE_NEW) return apply_create(scope, call);
  return apply_edits(scope, call, seated_paths);
}

}  // namespace house_tools::mutations
