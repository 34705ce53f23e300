#pragma once

// The files through which the native side and the API-to-MCP builder talk:
// one folder per job under "out" in the setup root, its "job.json" state
// (created "queued" here, kept up to date by the builder), "stdout.log" and
// "stderr.log" of a background job, and "blueprint.json" in the built
// server's folder. The builder may also print its final state as a JSON
// object somewhere in its output; `parse_job_json` finds it.
//
// Job folders are created owner-only and exclusively, so two jobs can never
// share one. Nothing here starts a process or deletes a job's files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace mcp::setup {

inline constexpr std::string_view JOBS_FOLDER_NAME = "out";
inline constexpr std::string_view JOB_STATE_FILE = "job.json";
inline constexpr std::string_view STDOUT_LOG_FILE = "stdout.log";
inline constexpr std::string_view STDERR_LOG_FILE = "stderr.log";
inline constexpr std::string_view PID_FILE = "pid.txt";
inline constexpr std::string_view BLUEPRINT_FILE = "blueprint.json";
inline constexpr std::string_view NO_FINAL_STATE_TEXT = "Builder process exited without a final job state.";

// Error texts taken from the builder's output are cut to this many bytes.
inline constexpr std::size_t ERROR_TEXT_MAX_BYTES = 1200;
// Only the end of an output or log is searched for the job object: the final
// state is printed last, and the search must stay cheap on a runaway log.
inline constexpr std::size_t JOB_SCAN_WINDOW_BYTES = 1024 * 1024;

// "out" in the setup root, created owner-only.
platform::Result<std::filesystem::path> jobs_out_root();

// Lowercase hexadecimal of the current time in nanoseconds ("0" before the
// epoch).
std::string uuid_like();

// A new job: "job-" + `uuid_like()`, its folder made exclusively under
// `jobs_root` (owner-only). An id whose folder exists is never reused.
platform::Result<std::pair<std::string, std::filesystem::path>> create_job_folder(
    const std::filesystem::path& jobs_root);

// {"artifacts": {}, "jobDir", "jobId", "meta": {"name": name or null},
// "phase": "queued"}, pretty with a final newline. `name` comes trimmed, and
// absent when blank.
platform::Result<void> write_initial_job_state(const std::filesystem::path& job_dir, std::string_view job_id,
                                               const std::optional<std::string>& name);

platform::Result<platform::Json> read_job_json_file(const std::filesystem::path& job_dir);

struct BlueprintAuth {
  std::optional<std::string> auth_type;
  std::optional<std::string> auth_env_key;
  std::optional<std::string> blueprint_id;
  std::optional<std::string> blueprint_name;
};

// "blueprint.json" of the built server's folder; any field that is missing
// or not text is absent, and an unreadable file gives all four absent.
BlueprintAuth read_blueprint_auth(const std::filesystem::path& server_dir);

// The first object with a "phase" member found in `first` (the builder's
// standard output), else in `second` (its standard error): every "{" is tried
// in order, its matching brace found with JSON strings and escapes taken into
// account. Only the last JOB_SCAN_WINDOW_BYTES of each text are searched, in
// time linear in their length.
std::optional<platform::Json> parse_job_json(std::string_view first, std::string_view second);

// Trimmed; when longer than `max_bytes`, cut on a character boundary at most
// `max_bytes` long and followed by "…".
std::string truncate(std::string_view text, std::size_t max_bytes);

// A member read as text; any other type counts as missing.
std::optional<std::string> text_member(const platform::Json& object, std::string_view key);
// "meta"."toolCount", else "meta"."smoke"."toolCount": a JSON integer of at
// least 0, its low 32 bits.
std::optional<std::uint32_t> tool_count(const platform::Json& job);

// Runs after a background builder has exited. A job whose phase is "ready"
// or "failed" (or missing) is left alone; otherwise its state becomes the job
// object found in "stderr.log", or else "failed" with `error_when_silent`
// when given, the cut log when it is not blank, or NO_FINAL_STATE_TEXT.
// Never fails: a job that cannot be read or written stays as it is.
void finalize_job_if_stuck(const std::filesystem::path& job_dir,
                           const std::optional<std::string>& error_when_silent = std::nullopt);

}  // namespace mcp::setup
