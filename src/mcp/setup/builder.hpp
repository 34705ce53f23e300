#pragma once

// API-to-MCP builder jobs: an outside Node.js program (the package
// "virelo_api_to_mcp", entry script "src/cli.js") turns what the user knows
// about a web API into a local MCP server. A job runs either to its end
// within the call (`run_setup_job`) or in the background (`start_setup_job`),
// where a waiter thread of its own waits for the builder, repairs a state it
// left unfinished and hands the job's snapshot to a sink (the application
// sends it to every window as SETUP_JOB_SETTLED_EVENT).
//
// What this promises:
// - Nothing is installed or fetched at run time: the builder runs only from a
//   package folder whose dependencies were installed ahead of time.
// - A built server is only reported (where it is, what key it needs); adding
//   and starting it is the user's decision.
// - A background job's liveness is what its waiter knows, never a pid that
//   the system may have handed to another process; every run has a time limit.
// - Snapshots read only job folders under the jobs folder.
// - The model key goes to the builder's environment only; it is removed from
//   the job's logs once the builder has exited, and from error texts.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/deadline.hpp"

namespace mcp::setup {

inline constexpr std::string_view BUILDER_PACKAGE_NAME = "virelo_api_to_mcp";
inline constexpr std::string_view SETUP_JOB_SETTLED_EVENT = "virelo://mcp-setup-job-settled";

inline constexpr std::string_view PACKAGE_NOT_FOUND_TEXT =
    "virelo_api_to_mcp package not found next to the desktop app. Setup MCP requires the builder package.";
inline constexpr std::string_view NO_API_SOURCE_TEXT =
    "Paste anything you know about the API (name, docs link, features).";
inline constexpr std::string_view JOB_DIR_NOT_FOUND_TEXT = "Job directory not found.";
inline constexpr std::string_view NOT_A_JOB_DIR_TEXT = "Job directory is not a builder job folder.";
inline constexpr std::string_view TIMED_OUT_TEXT = "The builder was stopped: it ran longer than its time limit.";
inline constexpr std::string_view REDACTED_TEXT = "[redacted]";

// How long one builder run may take, whichever way it runs.
inline constexpr platform::runtime::SteadyDuration BUILDER_TIME_LIMIT = std::chrono::minutes(30);

struct McpSetupRunInput {
  std::optional<std::string> openapi_url;
  std::optional<std::string> api_reference;
  std::optional<std::string> description;
  std::optional<std::string> docs_url;
  std::optional<std::string> name;
  std::optional<std::string> id;
  std::optional<std::string> notes;
  std::optional<std::string> llm_api_key;
  std::optional<std::string> llm_base_url;
  std::optional<std::string> llm_model;

  // Each member missing, null or text; any other type is refused.
  static platform::Result<McpSetupRunInput> read(const platform::Json& value);
};

struct McpSetupJobStart {
  std::string job_id;
  std::string job_dir;
  std::optional<std::string> name;
  platform::OrderedJson to_json() const;  // {jobId, jobDir, phase: "queued", name}
};

struct McpSetupJobResult {
  std::string phase;
  std::string job_id;
  std::string job_dir;
  std::optional<std::string> server_path;
  std::optional<std::string> mcp_dir;
  std::optional<std::string> auth_env_key;
  std::optional<std::string> auth_type;
  std::optional<std::uint32_t> tool_count;
  std::optional<std::string> blueprint_id;
  std::optional<std::string> blueprint_name;
  std::optional<std::string> error;
  platform::Json meta;  // null when absent
  platform::OrderedJson to_json() const;
};

struct McpSetupJobSnapshot {
  std::string job_id;
  std::string job_dir;
  std::string phase;
  std::optional<std::string> error;
  bool process_alive = false;
  std::optional<std::string> server_path;
  std::optional<std::string> mcp_dir;
  std::optional<std::string> auth_env_key;
  std::optional<std::string> auth_type;
  std::optional<std::uint32_t> tool_count;
  std::optional<std::string> blueprint_id;
  std::optional<std::string> blueprint_name;
  platform::OrderedJson to_json() const;
};

// Where the builder package is looked for, in order, and how long it may run.
struct BuilderSetup {
  std::vector<std::filesystem::path> package_candidates;
  platform::runtime::SteadyDuration time_limit = BUILDER_TIME_LIMIT;
};

// The folder VUDOVOVEVIZ_API_TO_MCP_PACKAGE names (an absolute path), then
// "virelo_api_to_mcp" beside the source folder (development builds only),
// next to the running executable, and in the folder above it.
BuilderSetup default_builder_setup();

platform::Result<McpSetupJobResult> run_setup_job(const BuilderSetup& setup, const McpSetupRunInput& request);

// Called once, on the waiter thread, with the snapshot read after the
// builder exited.
using SettledSink = std::function<void(const McpSetupJobSnapshot& snapshot)>;

platform::Result<McpSetupJobStart> start_setup_job(const BuilderSetup& setup, const McpSetupRunInput& request,
                                                   SettledSink settled);

platform::Result<McpSetupJobSnapshot> read_job_snapshot(std::string_view job_dir);

}  // namespace mcp::setup
