#pragma once

// One path of the agent's file read answered with one inspect response. The
// path is resolved inside the bound folder's root and must stay there on disk
// too: a symbolic link that leads out, a dangling link, a ".." in a relative
// path and an absolute path elsewhere all read as the "no such file" miss.
// Bodies above 2 MiB are not loaded, lockfiles are turned away as generated
// artifacts, and a file whose content changed since it was indexed is
// re-indexed (under the root's index lock) before the response is built.

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/connection.hpp"

namespace code_index::inspect {

inline constexpr std::string_view MISS_NO_SUCH_FILE = "no_such_file";
inline constexpr std::string_view MISS_DIRECTORY = "directory";
inline constexpr std::string_view MISS_NOT_REGULAR_FILE = "not_regular_file";
inline constexpr std::string_view NO_SUCH_FILE_MESSAGE = "No such file exists.";
inline constexpr std::string_view DIRECTORY_MESSAGE = "Path is a directory, not a file.";
inline constexpr std::string_view NOT_REGULAR_FILE_MESSAGE =
    "Not a regular file (a pipe, socket or device); it is not read.";

// A folder's index, read through the connection the process keeps to it:
// opening one per call cost more than the reads, and every connection that
// closes last tears down the index's write-ahead log.
class IndexConnection {
 public:
  explicit IndexConnection(std::filesystem::path index_file) : index_file_(std::move(index_file)) {}
  const std::filesystem::path& index_file() const { return index_file_; }

 private:
  std::filesystem::path index_file_;
};

platform::Result<platform::Json> inspect_file_on(IndexConnection& index, std::string_view raw_path,
                                                 const std::filesystem::path& workspace_root,
                                                 std::string_view prompt_root);

platform::Result<platform::Json> inspect_file(const std::filesystem::path& index_file, std::string_view raw_path,
                                              const std::filesystem::path& workspace_root,
                                              std::string_view prompt_root);

platform::Json inspect_miss_response(std::string_view path, std::string_view reason, std::string_view message);

// The name-only response of a file above the body limit; none when the file
// is small enough to read; the system's text when its size cannot be read.
platform::Result<std::optional<platform::Json>> name_only_inspect_response(std::string_view path,
                                                                           const std::filesystem::path& file);

// The full response of a file's text (status, line count, units and
// fingerprint worked out here), for a file that has no index row to consult.
platform::Json inspect_response_for_text(std::string_view path, std::string_view language, std::string_view text);

}  // namespace code_index::inspect
