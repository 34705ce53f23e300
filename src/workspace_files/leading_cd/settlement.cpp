/*
 * Turns the code of a refused `cd` into a message and a piece of advice for the caller.
 * unresolved_cd_settlement picks the template by code and fills in the target and the path that
 * was checked. For a missing folder it also appends a short list of folders that do exist, which
 * folder_listing builds from real_child_dirs.
 */
#include <algorithm>
#include <system_error>

#include "workspace_files/paths/texts.hpp"
#include "workspace_files/leading_cd/leading_cd.hpp"
#include "platform/fs/fs.hpp"

namespace workspace_files::leading_cd {
namespace {

// The placeholders are filled in order, so the target comes first and the checked path last in
// each of these messages.
constexpr std::string_view OUTSIDE_BIND_MESSAGE =
    "The `cd {}` prefix points outside the workspace folder \u2014 resolved: {}. Terminal commands run inside the "
    "bound folder; nothing ran.";
constexpr std::string_view NOT_DIRECTORY_MESSAGE =
    "The `cd {}` prefix names a file, not a directory \u2014 checked: {}. Nothing ran.";
constexpr std::string_view MISSING_MESSAGE =
    "The `cd {}` prefix does not name a real directory \u2014 checked: {}. Nothing ran; the chain was not executed "
    "from a fallback folder.";
constexpr std::string_view OTHER_MESSAGE = "The `cd {}` prefix cannot be resolved ({}) \u2014 checked: {}. Nothing ran.";
// Starts with a line break because it is appended directly to the missing-folder message.
constexpr std::string_view LISTING = "\nDirectories that exist under {}: \n{}";

constexpr std::string_view OUTSIDE_BIND_ADVICE =
    "Use a directory inside the workspace, or open the folder that contains it.";
// Used as it stands, without placeholder filling.
constexpr std::string_view COMMON_ADVICE =
    "The `cd` failed \u2014 the working directory is unchanged. Fix the pointer and put the `cd` and the command on "
    "the same call: `cd <dir> && <command>`.";

constexpr std::size_t LISTED_FOLDERS = 12;

// Declared early because folder_listing calls it and its body comes later; both unnamed namespace
// blocks are the same namespace.
std::vector<std::string> real_child_dirs(const std::filesystem::path& folder);

std::string folder_listing(const std::filesystem::path& folder) {
  std::vector<std::string> names = real_child_dirs(folder);
  // With no folder to show, the empty text leaves the message without a heading over an empty
  // list.
  if (names.empty()) return {};
  std::sort(names.begin(), names.end());
  // Cut after sorting, so of 20 folders the first 12 by name are shown, not whichever 12 the
  // directory happened to yield first.
  if (names.size() > LISTED_FOLDERS) names.resize(LISTED_FOLDERS);
  std::string lines;
  for (const std::string& name : names) {
    if (!lines.empty()) lines += '\n';
    lines += "- " + name;
  }
  return paths::fill_placeholders(LISTING, {platform::fs::path_to_text_lossy(folder), lines});
}

}  // namespace

// `listing_folder` is read only for a missing target; the other codes never touch the disk here.
Settlement unresolved_cd_settlement(std::string_view code, std::string_view target,
                                    const std::filesystem::path& resolved,
                                    const std::filesystem::path& listing_folder) {
  using paths::fill_placeholders;
  const std::string shown = platform::fs::path_to_text_lossy(resolved);
  if (code == CD_OUTSIDE_BIND) {
    return {fill_placeholders(OUTSIDE_BIND_MESSAGE, {target, shown}), std::string(OUTSIDE_BIND_ADVICE)};
  }
  if (code == CD_TARGET_NOT_DIRECTORY) {
    return {fill_placeholders(NOT_DIRECTORY_MESSAGE, {target, shown}), std::string(COMMON_ADVICE)};
  }
  if (code == CD_TARGET_MISSING) {
    return {fill_placeholders(MISSING_MESSAGE, {target, shown}) + folder_listing(listing_folder),
            std::string(COMMON_ADVICE)};
  }
  // An unknown code still gets an answer, and the code itself is printed between the target and
  // the path.
  return {fill_placeholders(OTHER_MESSAGE, {target, code, shown}), std::string(COMMON_ADVICE)};
}

namespace {

// Folder entries that are directories themselves (a link to one is not),
// without hidden names, "target" and "node_modules", in directory order.
std::vector<std::string> real_child_dirs(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  // A folder that cannot be opened yields no names, so the caller simply shows no listing.
  if (error) return names;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    // Kept apart from the walk's own error, so an entry whose type cannot be read is skipped
    // without ending the walk.
    std::error_code type_error;
    // symlink_status looks at the entry itself, so a link to a folder has the type of a link and
    // is left out.
    const auto own_type = it->symlink_status(type_error);
    if (type_error || !std::filesystem::is_directory(own_type)) continue;
    std::string name = platform::fs::path_to_text_lossy(it->path().filename());
    if (name.starts_with('.') || name == "target" || name == "node_modules") continue;
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

}  // namespace workspace_files::leading_cd
