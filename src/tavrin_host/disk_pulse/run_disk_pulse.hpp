#pragma once

// What a job changed on disk: a baseline of the project's text files taken
// when the job starts, compared later with the folder as it is now. Text
// files are regular files of at most DISK_PULSE_MAX_FILE_BYTES that hold no
// NUL byte and are valid UTF-8, outside what the workspace ignore rules
// leave out; symbolic links are never followed. Everything here is
// synchronous file work: callers run it on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "workspace_files/ignore/ignore_filter.hpp"

namespace tavrin_host::disk_pulse {

inline constexpr std::uint64_t DISK_PULSE_MAX_FILE_BYTES = 2'097'152;
inline constexpr std::string_view NOTHING_CHANGED_TEXT =
    "Nothing else changed on disk this run. The receipt is the work.";

// "/" + the slash-joined path under the root -> the file's whole text.
using DiskBaseline = std::unordered_map<std::string, std::string>;

struct DiskPulse {
  std::uint32_t created = 0;
  std::uint32_t edited = 0;
  std::uint32_t deleted = 0;
  std::uint32_t files = 0;
  std::uint32_t added_lines = 0;
  std::uint32_t removed_lines = 0;
  bool has_activity = false;
  friend bool operator==(const DiskPulse&, const DiskPulse&) = default;
};

// {"created","edited","deleted","files","addedLines","removedLines","hasActivity"}, in that order.
platform::OrderedJson to_json(const DiskPulse& pulse);

using TextFileSink = std::function<void(std::string_view relative, std::string text)>;

// The empty map when the (trimmed) root is not a folder.
DiskBaseline capture_baseline(std::string_view root);

// The root as it is now against `baseline`: created, edited and deleted
// files with their added and removed lines (sums stop at the 32-bit maximum).
DiskPulse diff_against_baseline(std::string_view root, const DiskBaseline& baseline);

// The changed paths as a short list ("Created (n)", "- /path", ...), at most
// `limit` paths, leaving out every path that contains the trimmed `exclude`.
std::string format_changes_against_baseline(std::string_view root, const DiskBaseline& baseline,
                                            std::string_view exclude, std::size_t limit);

}  // namespace tavrin_host::disk_pulse
