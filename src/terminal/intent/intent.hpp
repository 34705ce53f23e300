#pragma once

// What a shell command is for, read from its text alone: its intent, the
// package-manager script it runs, the short form receipts show, and whether
// it starts a long-lived server or a finite build. Pure functions; they touch
// no file and run nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace terminal::intent {

inline constexpr std::string_view VERIFY_PROJECT = "verify_project";
inline constexpr std::string_view PREPARE_PROJECT = "prepare_project";
inline constexpr std::string_view RUN_APP = "run_app";
inline constexpr std::string_view DEPLOY_APP = "deploy_app";
inline constexpr std::string_view TERMINAL_COMMAND = "terminal_command";
// Attached by other callers, never produced by terminal_intent.
inline constexpr std::string_view QUALITY_GATE = "quality_gate";
inline constexpr std::string_view PREPARE_AND_VERIFY_PROJECT = "prepare_and_verify_project";

struct PackageScript {
  std::string manager;
  std::string script;
  bool run_form = false;
  bool starts_app = false;
  friend bool operator==(const PackageScript&, const PackageScript&) = default;
};

// One of the five intents above.
std::string terminal_intent(std::string_view command);

// In this header for its table of cases.
std::optional<PackageScript> package_script_from_command(std::string_view command);

// The canonical short form of what a command seeks, for receipts.
std::string terminal_sought(std::string_view command);

// The first pipeline stage, without leading "cd … &&" steps; a slice of
// `command`.
// In this header for its table of cases.
std::string_view first_pipeline_stage(std::string_view command);

// The part after the last "/" or "\".
// In this header for its test of both separators.
std::string_view command_basename(std::string_view token);

// `lowered` must already be lower-cased.
// In this header for its test of which vite commands serve.
bool is_vite_dev_server(std::string_view lowered);
bool likely_long_running_command(std::string_view command);
bool is_unambiguous_live_server(std::string_view command);
bool command_is_finite_build(std::string_view command);
bool finite_verify_intent(std::string_view intent);

// The steps of a command line: the pieces between "&&", "||", ";", "&" and
// line ends outside quotes, trimmed, blank ones left out.
// In this header for its table of cases.
std::vector<std::string_view> command_steps(std::string_view command);

// A command that installs dependencies and then starts something that may
// run for good: a dev server or app start, or a program run by an
// interpreter or a server runner (`npm install && npm run dev`,
// `pip install -r requirements.txt && python app.py`). Its install makes it
// look finite, but it may never end.
bool installs_then_serves(std::string_view command);

}  // namespace terminal::intent
