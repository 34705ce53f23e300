#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/process/command.hpp"
#include "platform/process/fd.hpp"
#include "platform/result.hpp"

namespace platform::process::detail {

enum class Grouping {
  OwnGroup,    // a new process group, so that stopping it ends the whole tree
  NewSession,  // a program the user sees, cut loose from our session and group
};

struct Launched {
  pid_t pid = -1;
  UniqueFd stdin_write;  // set when stdin is a pipe
  UniqueFd stdout_read;  // set when stdout is captured
  UniqueFd stderr_read;  // set when stderr is captured on its own
};

// Starts `command`. A program that cannot be started is an error, never an
// exit status 127. With NewSession nothing is captured or fed: pipes become
// /dev/null.
Result<Launched> launch(const Command& command, Grouping grouping);

// A working directory that is missing or no directory fails as launch()
// reports it, before anything is started.
Result<void> check_working_dir(const Command& command);

// Where `program` would be executed from: itself when it holds a "/",
// otherwise the first executable match in `path_var` (the child's PATH).
// Relative PATH entries are taken from `working_dir` when it is set. Fails with
// the errno value that exec would report.
std::expected<std::string, int> find_program(const std::string& program,
                                             const std::optional<std::string>& path_var,
                                             const std::optional<std::filesystem::path>& working_dir);

}  // namespace platform::process::detail
