#pragma once

// Temporary project trees and a scripted runner for the terminal tool tests.

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "house_tools/terminal/runner.hpp"
#include "house_tools/terminal/side_calls.hpp"
#include "support/temp_home.hpp"

namespace terminal_tool_test {

namespace stdfs = std::filesystem;
using house_tools::terminal::TerminalBoundary;
using house_tools::terminal::WatchedOutcome;

// A folder tree under a fresh temporary folder; files are created with their
// parents.
class Tree {
 public:
  Tree() : dir_("vv-terminal-tool") {}
  const stdfs::path& root() const { return dir_.path(); }
  std::string text() const { return dir_.text(); }
  stdfs::path file(const std::string& relative, const std::string& body = "") const {
    const stdfs::path path = root() / relative;
    stdfs::create_directories(path.parent_path());
    std::ofstream(path) << body;
    return path;
  }
  stdfs::path folder(const std::string& relative) const {
    stdfs::create_directories(root() / relative);
    return root() / relative;
  }

 private:
  support::TempDir dir_;
};

inline TerminalBoundary boundary_with(std::string status, std::string intent = "terminal_command",
                                      std::optional<int> exit_code = std::nullopt, std::string output = "") {
  TerminalBoundary boundary;
  boundary.status = std::move(status);
  boundary.intent = std::move(intent);
  boundary.exit_code = exit_code;
  boundary.recent_output = std::move(output);
  boundary.session_id = "desktoppty_test";
  return boundary;
}

// Answers each run and each input from queues and records what it was asked.
class ScriptedRunner final : public house_tools::terminal::TerminalRunner {
 public:
  struct Run {
    std::string command;
    std::optional<std::string> cwd;
  };
  std::deque<platform::Result<WatchedOutcome>> runs;
  std::deque<platform::Result<TerminalBoundary>> inputs;
  std::vector<Run> ran;
  std::vector<std::pair<std::string, std::string>> sent;

  platform::Result<WatchedOutcome> run_watched(std::string_view command,
                                               const std::optional<std::string>& cwd) override {
    ran.push_back({std::string(command), cwd});
    if (runs.empty()) return platform::fail("no scripted run left");
    auto next = std::move(runs.front());
    runs.pop_front();
    return next;
  }
  platform::Result<TerminalBoundary> send_input_and_reobserve(std::string_view session_id,
                                                              std::string_view input) override {
    sent.emplace_back(std::string(session_id), std::string(input));
    if (inputs.empty()) return platform::fail("no scripted input left");
    auto next = std::move(inputs.front());
    inputs.pop_front();
    return next;
  }
};

// Answers side calls per kind from queues and records every question.
struct ScriptedSideCalls {
  std::vector<std::pair<std::string, platform::Json>> asked;
  std::function<std::optional<platform::Json>(std::string_view, const platform::Json&)> answer;

  house_tools::terminal::SideCallHook hook() {
    return [this](std::string_view kind, const platform::Json& input) -> std::optional<platform::Json> {
      asked.emplace_back(std::string(kind), input);
      return answer ? answer(kind, input) : std::nullopt;
    };
  }
  std::size_t count(std::string_view kind) const {
    std::size_t n = 0;
    for (const auto& [asked_kind, input] : asked) n += asked_kind == kind;
    return n;
  }
};

}  // namespace terminal_tool_test
