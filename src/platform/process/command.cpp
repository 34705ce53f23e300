#include "platform/process/command.hpp"

#include <unistd.h>

#include <cstring>
#include <utility>

extern char** environ;

namespace platform::process {

Command::Command(std::string program) : program_(std::move(program)) {}

Command& Command::arg(std::string value) {
  arguments_.push_back(std::move(value));
  return *this;
}

Command& Command::args(std::vector<std::string> values) {
  for (auto& value : values) arguments_.push_back(std::move(value));
  return *this;
}

Command& Command::current_dir(std::filesystem::path dir) {
  working_dir_ = std::move(dir);
  return *this;
}

Command& Command::env(std::string key, std::string value) {
  env_changes_[std::move(key)] = std::move(value);
  return *this;
}

Command& Command::env_remove(std::string key) {
  env_changes_[std::move(key)] = std::nullopt;
  return *this;
}

Command& Command::env_clear() {
  env_cleared_ = true;
  env_changes_.clear();
  return *this;
}

Command& Command::stdin_null() {
  stdin_mode_ = StdinMode::Null;
  stdin_data_.reset();
  return *this;
}

Command& Command::stdin_inherit() {
  stdin_mode_ = StdinMode::Inherit;
  stdin_data_.reset();
  return *this;
}

Command& Command::stdin_pipe() {
  stdin_mode_ = StdinMode::Pipe;
  stdin_data_.reset();
  return *this;
}

Command& Command::stdin_bytes(std::string bytes) {
  stdin_mode_ = StdinMode::Pipe;
  stdin_data_ = std::move(bytes);
  return *this;
}

Command& Command::stdout_to(OutputMode mode) {
  stdout_mode_ = mode;
  return *this;
}

Command& Command::stderr_to(OutputMode mode) {
  stderr_mode_ = mode;
  stderr_merged_ = false;
  return *this;
}

Command& Command::stdout_to_file(std::filesystem::path path) {
  stdout_mode_ = OutputMode::File;
  stdout_file_ = std::move(path);
  return *this;
}

Command& Command::stderr_to_file(std::filesystem::path path) {
  stderr_mode_ = OutputMode::File;
  stderr_merged_ = false;
  stderr_file_ = std::move(path);
  return *this;
}

Command& Command::stderr_to_stdout() {
  stderr_merged_ = true;
  return *this;
}

std::vector<std::string> Command::environment() const {
  std::map<std::string, std::string> merged;
  if (!env_cleared_ && environ != nullptr) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const char* equals = std::strchr(*entry, '=');
      if (equals == nullptr || equals == *entry) continue;
      merged.try_emplace(std::string(*entry, static_cast<std::size_t>(equals - *entry)), equals + 1);
    }
  }
  for (const auto& [key, value] : env_changes_) {
    if (value) {
      merged[key] = *value;
    } else {
      merged.erase(key);
    }
  }
  std::vector<std::string> entries;
  entries.reserve(merged.size());
  for (const auto& [key, value] : merged) entries.push_back(key + "=" + value);
  return entries;
}

std::optional<std::string> Command::env_value(const std::string& key) const {
  if (auto change = env_changes_.find(key); change != env_changes_.end()) return change->second;
  if (env_cleared_) return std::nullopt;
  const char* value = ::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace platform::process
