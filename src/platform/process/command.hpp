#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::process {

enum class StdinMode {
  Null,     // reads see end of file at once
  Inherit,  // our own stdin
  Pipe,     // a pipe we write to (preset bytes, or the caller through Child)
};

enum class OutputMode {
  Null,
  Inherit,
  Capture,  // a pipe we read from
  File,     // appended to a file that must already exist (see stdout_to_file)
};

// What to start and how to wire it. The program runs directly from its
// argument vector, never through a shell. A program name without "/" is looked
// up in the PATH of the child's environment; a relative path is taken from the
// child's working directory.
//
// Defaults: stdin reads nothing, stdout and stderr are captured, the
// environment and working directory are ours.
class Command {
 public:
  explicit Command(std::string program);

  Command& arg(std::string value);
  Command& args(std::vector<std::string> values);

  Command& current_dir(std::filesystem::path dir);

  Command& env(std::string key, std::string value);
  Command& env_remove(std::string key);
  // Starts the child from an empty environment; env() calls made after this
  // still apply.
  Command& env_clear();

  Command& stdin_null();
  Command& stdin_inherit();
  // An open pipe: run() gives end of file at once, a spawned Child hands the
  // writing end to the caller.
  Command& stdin_pipe();
  // These bytes are written to the child's stdin, which is then closed.
  Command& stdin_bytes(std::string bytes);

  Command& stdout_to(OutputMode mode);
  Command& stderr_to(OutputMode mode);
  // stderr goes wherever stdout goes.
  Command& stderr_to_stdout();
  // The stream is appended to `path`, which the caller has created with the
  // permissions it wants: the child only opens it (never creates it, never
  // through a symbolic link), so a log cannot end up wider open than meant.
  Command& stdout_to_file(std::filesystem::path path);
  Command& stderr_to_file(std::filesystem::path path);

  const std::string& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return arguments_; }
  const std::optional<std::filesystem::path>& working_dir() const { return working_dir_; }
  StdinMode stdin_mode() const { return stdin_mode_; }
  const std::optional<std::string>& stdin_data() const { return stdin_data_; }
  OutputMode stdout_mode() const { return stdout_mode_; }
  OutputMode stderr_mode() const { return stderr_mode_; }
  bool stderr_merged() const { return stderr_merged_; }
  const std::filesystem::path& stdout_file() const { return stdout_file_; }
  const std::filesystem::path& stderr_file() const { return stderr_file_; }

  // The child's environment as "KEY=value" entries, from ours at this moment
  // with the changes above applied.
  std::vector<std::string> environment() const;
  // One variable as the child will see it.
  std::optional<std::string> env_value(const std::string& key) const;

 private:
  std::string program_;
  std::vector<std::string> arguments_;
  std::optional<std::filesystem::path> working_dir_;
  bool env_cleared_ = false;
  std::map<std::string, std::optional<std::string>> env_changes_;  // nullopt removes
  StdinMode stdin_mode_ = StdinMode::Null;
  std::optional<std::string> stdin_data_;
  OutputMode stdout_mode_ = OutputMode::Capture;
  OutputMode stderr_mode_ = OutputMode::Capture;
  bool stderr_merged_ = false;
  std::filesystem::path stdout_file_;
  std::filesystem::path stderr_file_;
};

}  // namespace platform::process
