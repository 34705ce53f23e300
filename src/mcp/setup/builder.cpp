/*
 * Turns a request into one run of the builder script and reads the outcome back as a result or a
 * snapshot. Both ways of running first make a job folder holding a queued state, then choose the
 * package and build the command line and environment. The waiting run looks for the final state in
 * the captured output and falls back to the state file; the background run logs to files and
 * leaves the ending to a waiter thread. Waiters and snapshot readers share one mutex-guarded set
 * of live job folders. The waiter's order matters: logs are scrubbed before the state is repaired
 * from them, and the snapshot comes last.
 */
#include "mcp/setup/builder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

#include "mcp/setup/job_files.hpp"
#include "mcp/setup/secrets.hpp"
#include "platform/fs/fs.hpp"
#include "platform/process/child.hpp"
#include "platform/process/command.hpp"
#include "platform/process/run.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace mcp::setup {

namespace fs = std::filesystem;
using platform::fail;
using platform::Json;
using platform::OrderedJson;
using platform::Result;

namespace {

// What prepare_builder_command hands to a run: the command with the leftovers its caller must deal
// with. The background run moves it into the waiter, so the files and secrets stay known until the
// builder has ended.
struct PreparedBuilderCmd {
  platform::process::Command command{"node"};
  // Set only once the file has been written, so remove_inputs knows what there is to delete.
  std::optional<std::filesystem::path> notes_file;
  std::optional<std::filesystem::path> description_file;
  // Values that must not be left in logs or error texts.
  std::vector<std::string> secrets;
};

// McpSetupRunInput::read pairs these with its targets by index, so both lists must keep the same
// order and length.
constexpr const char* INPUT_KEYS[] = {"openapiUrl", "apiReference", "description", "docsUrl", "name",
                                      "id",         "notes",        "llmApiKey",   "llmBaseUrl", "llmModel"};

// A member that is present and not blank, trimmed.
std::optional<std::string> given(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = platform::text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// An absent value becomes an explicit JSON null, so the key is still present in the output.
template <class T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// Jobs whose waiter is still waiting for their builder, by canonical folder.
// This, not a pid read back from disk, says whether a job's process is alive:
// a pid outlives its process and may name someone else's.
struct LiveJobs {
  std::mutex mutex;
  std::set<std::string> folders;
};

// The set is allocated once and never destroyed: a waiter thread still running while the process
// exits must not lock a mutex that static destruction has already ended.
LiveJobs& live_jobs() {
  static LiveJobs* const JOBS = new LiveJobs();
  return *JOBS;
}

// Resolves links so that different spellings of one folder give one key. A path that cannot be
// resolved, such as a missing folder, is used as it was given.
std::string canonical_text(const fs::path& path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  return (ec ? path : canonical).string();
}

void set_live(const fs::path& job_dir, bool live) {
  // The key is worked out before the lock is taken, so a slow file system does not hold up other
  // threads.
  const std::string key = canonical_text(job_dir);
  std::lock_guard guard(live_jobs().mutex);
  if (live) {
    live_jobs().folders.insert(key);
  } else {
    live_jobs().folders.erase(key);
  }
}

bool is_live(const fs::path& job_dir) {
  const std::string key = canonical_text(job_dir);
  std::lock_guard guard(live_jobs().mutex);
  return live_jobs().folders.contains(key);
}

// Replaces each occurrence of each secret. With the secret "abc", "xabcabc" becomes
// "x[redacted]abc", and the search goes on at byte 11, where it finds the second one.
std::string redact(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    // An empty text is found at every position, so the loop below would insert the mark without
    // end.
    if (secret.empty()) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), REDACTED_TEXT);
      // Stepping over the mark keeps the search from matching inside it, which would loop forever
      // for a secret such as "red".
      at += REDACTED_TEXT.size();
    }
  }
  return text;
}

// The builder may echo its key; no copy of it stays in the job's logs.
void scrub_log(const fs::path& log, const std::vector<std::string>& secrets) {
  // Call this once the builder has ended, since later output could bring the key back. A log that
  // cannot be read is left as it is.
  if (secrets.empty()) return;
  auto text = platform::fs::read_file(log);
  if (!text) return;
  std::string clean = redact(*text, secrets);
  if (clean != *text) (void)platform::fs::write_file_atomic(log, clean, {.mode_0600 = true});
}

void remove_inputs(const PreparedBuilderCmd& prepared) {
  // Errors are dropped on purpose of the call's place in clean-up: a file that is already gone
  // must not change the job's outcome.
  std::error_code ec;
  if (prepared.notes_file) fs::remove(*prepared.notes_file, ec);
  if (prepared.description_file) fs::remove(*prepared.description_file, ec);
}

// The folder part of a server's entry script: none for an empty text or a
// root, "" for a bare file name.
std::optional<std::string> folder_of(const std::optional<std::string>& server_path) {
  if (!server_path) return std::nullopt;
  // Trailing slashes go first, because parent_path of "/a/b/" would be "/a/b". Trimmed to "/a/b",
  // it gives "/a"; a lone "/" is kept and then refused as having no relative part.
  std::string text = *server_path;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path path(text);
  if (!path.has_relative_path()) return std::nullopt;
  return path.parent_path().string();
}

std::optional<std::string> artifact(const Json& job, std::string_view key) {
  const Json* artifacts = platform::find_member(job, "artifacts");
  return artifacts == nullptr ? std::nullopt : text_member(*artifacts, key);
}

// The operating system's text of a start failure, without the launcher's
// own "failed to start `program`: " lead.
std::string start_failure_text(const std::string& error) {
  // For "failed to start `node`: No such file or directory" the match begins at the closing
  // backtick, and skipping its three characters leaves the system's text. An error without that
  // pattern is used whole.
  const std::size_t tick = error.find("`: ");
  return "Failed to start builder: " + (tick == std::string::npos ? error : error.substr(tick + 3));
}

// Long texts reach the builder as a file path, which keeps them off the command line and its
// length limit. The file lies in the setup folder, not in the job's, and the caller has to delete
// it.
Result<fs::path> write_input_file(std::string_view prefix, std::string_view text) {
  const fs::path file = VV_TRY(setup_root()) / (std::string(prefix) + uuid_like() + ".txt");
  VV_TRY(platform::fs::write_file_atomic(file, text, {.mode_0600 = true}));
  return file;
}

// The first candidate holding the script wins, and an unreadable one counts as not found.
// Dependencies are not looked at here, so a winner without them makes the job fail instead of
// passing the choice to the next candidate.
Result<fs::path> find_package(const BuilderSetup& setup) {
  for (const auto& candidate : setup.package_candidates) {
    std::error_code ec;
    if (fs::is_regular_file(candidate / "src" / "cli.js", ec)) return candidate;
  }
  return fail(std::string(PACKAGE_NOT_FOUND_TEXT));
}

Result<void> create_log(const fs::path& path) {
  // Made before the builder starts, so its output lands in a file only the owner can read.
  // O_NOFOLLOW refuses a link placed under the log's name, and O_TRUNC empties a file that is
  // already there.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(platform::fs::os_text(errno));
  ::close(fd);
  return {};
}

struct NewJob {
  std::string id;
  fs::path dir;
  std::optional<std::string> name;
};

Result<NewJob> new_job(const McpSetupRunInput& request) {
  NewJob job;
  job.name = given(request.name);
  const fs::path root = VV_TRY(jobs_out_root());
  auto [id, dir] = VV_TRY(create_job_folder(root));
  job.id = std::move(id);
  job.dir = std::move(dir);
  // Written before the builder runs, so the folder has a readable state from the start and
  // finalize_job_if_stuck has something to repair.
  VV_TRY(write_initial_job_state(job.dir, job.id, job.name));
  return job;
}

// Used when the settled job's snapshot cannot be read: the sink still learns which job ended. The
// process counts as not alive by the member's default.
McpSetupJobSnapshot fallback_snapshot(const std::string& job_id, const fs::path& job_dir) {
  McpSetupJobSnapshot snapshot;
  snapshot.job_id = job_id;
  snapshot.job_dir = job_dir.string();
  snapshot.phase = "failed";
  return snapshot;
}

}  // namespace

Result<McpSetupRunInput> McpSetupRunInput::read(const Json& value) {
  if (!value.is_object()) return fail("invalid type for `input`, expected an object");
  McpSetupRunInput out;
  std::optional<std::string>* targets[] = {&out.openapi_url, &out.api_reference, &out.description, &out.docs_url,
                                           &out.name,        &out.id,            &out.notes,       &out.llm_api_key,
                                           &out.llm_base_url, &out.llm_model};
  for (std::size_t i = 0; i < std::size(INPUT_KEYS); ++i) {
    const Json* member = platform::find_member(value, INPUT_KEYS[i]);
    // Null counts as missing, but "" is stored as it is. The difference matters later, as an empty
    // description still hides apiReference.
    if (member == nullptr || member->is_null()) continue;
    if (!member->is_string()) return fail("invalid type for `" + std::string(INPUT_KEYS[i]) + "`, expected a string");
    *targets[i] = member->get<std::string>();
  }
  return out;
}

OrderedJson McpSetupJobStart::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["jobId"] = job_id;
  out["jobDir"] = job_dir;
  // Matches the state that new_job has just written to the folder.
  out["phase"] = "queued";
  out["name"] = or_null(name);
  return out;
}

OrderedJson McpSetupJobResult::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["phase"] = phase;
  out["jobId"] = job_id;
  out["jobDir"] = job_dir;
  out["serverPath"] = or_null(server_path);
  out["mcpDir"] = or_null(mcp_dir);
  out["authEnvKey"] = or_null(auth_env_key);
  out["authType"] = or_null(auth_type);
  out["toolCount"] = or_null(tool_count);
  out["blueprintId"] = or_null(blueprint_id);
  out["blueprintName"] = or_null(blueprint_name);
  out["error"] = or_null(error);
  // The two JSON types differ in how they keep members, so the value is carried over as text; an
  // absent meta is null and stays null.
  out["meta"] = OrderedJson::parse(platform::dump_compact(meta));
  return out;
}

OrderedJson McpSetupJobSnapshot::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["jobId"] = job_id;
  out["jobDir"] = job_dir;
  out["phase"] = phase;
  out["error"] = or_null(error);
  out["processAlive"] = process_alive;
  out["serverPath"] = or_null(server_path);
  out["mcpDir"] = or_null(mcp_dir);
  out["authEnvKey"] = or_null(auth_env_key);
  out["authType"] = or_null(auth_type);
  out["toolCount"] = or_null(tool_count);
  out["blueprintId"] = or_null(blueprint_id);
  out["blueprintName"] = or_null(blueprint_name);
  return out;
}

BuilderSetup default_builder_setup() {
  BuilderSetup setup;
  // A package folder named outright (whole-program tests use this) comes first.
  if (const char* named = std::getenv("VUDOVOVEVIZ_API_TO_MCP_PACKAGE"); named != nullptr && *named == '/') {
    setup.package_candidates.push_back(named);
  }
#ifdef VV_BUILDER_SOURCE_PARENT
  // Development builds only: a checkout of the builder beside ours.
  setup.package_candidates.push_back(fs::path(VV_BUILDER_SOURCE_PARENT) / BUILDER_PACKAGE_NAME);
#endif
  // For /opt/app/bin/desktop this adds the package folder under /opt/app/bin and then the one
  // under /opt/app. If the link cannot be read, both are left out.
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    const fs::path folder = exe.parent_path();
    setup.package_candidates.push_back(folder / BUILDER_PACKAGE_NAME);
    // The parent of "/" is "/" itself, so without this test the same candidate would be added
    // twice.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
      setup.package_candidates.push_back(folder.parent_path() / BUILDER_PACKAGE_NAME);
    }
  }
  return setup;
}

namespace {

Result<PreparedBuilderCmd> prepare_builder_command(const BuilderSetup& setup, const McpSetupRunInput& request,
                                                   std::string_view job_id, const fs::path& job_dir) {
  const fs::path found = VV_TRY(find_package(setup));
  std::error_code ec;
  // Resolved once here, so the script path and the dependency check below refer to the same real
  // folder even if the candidate is a link.
  const fs::path package = fs::canonical(found, ec);
  if (ec) return fail(ec.message());
  const fs::path script = package / "src" / "cli.js";
  if (!fs::is_regular_file(script, ec)) return fail("Builder CLI missing at " + script.string());
  // Installing would fetch and run code from the network inside the app;
  // the package must arrive with its dependencies in place.
  if (!fs::is_directory(package / "node_modules", ec)) {
    return fail("The builder package at " + package.string() +
                " has no installed dependencies. Run `npm install --omit=dev` in that folder once.");
  }
  const fs::path jobs_root = VV_TRY(jobs_out_root());

  // NODE, when set, replaces the program name; otherwise "node" is used.
  const char* node = std::getenv("NODE");
  PreparedBuilderCmd prepared;
  prepared.command = platform::process::Command(node != nullptr ? std::string(node) : std::string("node"));
  auto& command = prepared.command;
  command.args({script.string(), "--out", jobs_root.string(), "--job-dir", job_dir.string(), "--job-id",
                std::string(job_id)});
  command.env("VIRELO_API_TO_MCP_JOB_DIR", job_dir.string());
  if (auto key = given(request.llm_api_key)) {
    command.env("OPENROUTER_API_KEY", *key).env("VIRELO_API_TO_MCP_API_KEY", *key);
    // The trimmed key is remembered, as that is the exact text the builder receives and might
    // echo.
    prepared.secrets.push_back(*key);
  }
  if (auto url = given(request.llm_base_url)) {
    command.env("VIRELO_API_TO_MCP_BASE_URL", *url).env("OPENAI_BASE_URL", *url);
  }
  if (auto model = given(request.llm_model)) {
    command.env("VIRELO_API_TO_MCP_MODEL", *model).env("OPENROUTER_MODEL", *model);
  }
  if (auto name = given(request.name)) command.arg("--name").arg(*name);
  if (auto id = given(request.id)) command.arg("--id").arg(*id);
  if (auto notes = given(request.notes)) {
    prepared.notes_file = VV_TRY(write_input_file("notes-", *notes));
    command.arg("--notes-file").arg(prepared.notes_file->string());
  }
  // A blank description hides apiReference: the person cleared it on purpose.
  const auto description = given(request.description ? request.description : request.api_reference);
  const auto docs = given(request.docs_url);
  // An OpenAPI address wins over the other sources, and then neither description nor docs is
  // passed on. Without it a description comes next, with docs beside it if given; docs alone is
  // the last choice.
  if (auto openapi = given(request.openapi_url)) {
    command.arg("--openapi").arg(*openapi);
  } else if (description) {
    prepared.description_file = VV_TRY(write_input_file("description-", *description));
    command.arg("--description-file").arg(prepared.description_file->string());
    if (docs) command.arg("--docs").arg(*docs);
  } else if (docs) {
    command.arg("--docs").arg(*docs);
  } else {
    // The notes file may already be written, and the caller gets only an error, with nothing to
    // clean up from.
    remove_inputs(prepared);
    return fail(std::string(NO_API_SOURCE_TEXT));
  }
  return prepared;
}

}  // namespace

// Blocks until the builder ends or is stopped at the time limit. A builder that ran and failed is
// still a result, with phase and error filled in; a failed Result means the job could not be
// prepared, started or read back.
Result<McpSetupJobResult> run_setup_job(const BuilderSetup& setup, const McpSetupRunInput& request) {
  const NewJob job = VV_TRY(new_job(request));
  PreparedBuilderCmd prepared = VV_TRY(prepare_builder_command(setup, request, job.id, job.dir));
  prepared.command.stdin_null()
      .stdout_to(platform::process::OutputMode::Capture)
      .stderr_to(platform::process::OutputMode::Capture);
  auto output = platform::process::run(prepared.command, {.timeout = setup.time_limit});
  // Done before the outcome is checked, so the input files go whether or not the builder started.
  remove_inputs(prepared);
  if (!output) return fail(start_failure_text(output.error()));

  const std::string out = platform::text::decode_utf8_lossy(output->out);
  // Redacted before any use, since this text can end up in the log file and in the error.
  // Truncating first could leave part of a key that no longer matches.
  const std::string err = redact(platform::text::decode_utf8_lossy(output->err), prepared.secrets);
  const bool success = output->status.success() && !output->timed_out;
  // Standard output is searched first, and standard error only if that holds no job object.
  std::optional<Json> found = parse_job_json(out, err);
  if (!found) {
    // The builder has ended without printing its state: one it left
    // unfinished is repaired as a background job's is, so a run that is over
    // never reads as still queued.
    (void)platform::fs::write_file_atomic(job.dir / STDERR_LOG_FILE, err, {.mode_0600 = true});
    // Needs the log written just above: unless a timeout text is given, the error is taken from
    // it. A state already "ready" or "failed" is left alone.
    finalize_job_if_stuck(job.dir, output->timed_out ? std::optional<std::string>(TIMED_OUT_TEXT) : std::nullopt);
    found = VV_TRY(read_job_json_file(job.dir));
  }
  const Json& state = *found;

  McpSetupJobResult result;
  // The exit status decides only when the state's phase is not text; a phase the builder gave is
  // kept even after a failing exit.
  result.phase = text_member(state, "phase").value_or(success ? "ready" : "failed");
  result.job_id = text_member(state, "jobId").value_or("");
  result.job_dir = text_member(state, "jobDir").value_or("");
  result.server_path = text_member(state, "server");
  // The top-level member comes first, then the one under "artifacts". The server folder below has
  // a third choice, the folder of the entry script: "/a/b/server.js" gives "/a/b".
  if (!result.server_path) result.server_path = artifact(state, "server");
  result.mcp_dir = text_member(state, "mcp");
  if (!result.mcp_dir) result.mcp_dir = artifact(state, "mcp");
  if (!result.mcp_dir) result.mcp_dir = folder_of(result.server_path);
  if (result.mcp_dir) {
    // A missing or unreadable blueprint leaves these members empty and does not fail the job.
    const BlueprintAuth blueprint = read_blueprint_auth(*result.mcp_dir);
    result.auth_env_key = blueprint.auth_env_key;
    result.auth_type = blueprint.auth_type;
    result.blueprint_id = blueprint.blueprint_id;
    result.blueprint_name = blueprint.blueprint_name;
  }
  result.tool_count = tool_count(state);
  result.error = text_member(state, "error");
  // The builder's own error text is preferred. The fallback needs both an unsuccessful run and the
  // phase "failed", so a state that says "ready" gets no error added.
  if (!result.error && !success && result.phase == "failed") {
    result.error = output->timed_out ? std::string(TIMED_OUT_TEXT) : truncate(err, ERROR_TEXT_MAX_BYTES);
  }
  if (const Json* meta = platform::find_member(state, "meta")) result.meta = *meta;
  return result;
}

Result<McpSetupJobStart> start_setup_job(const BuilderSetup& setup, const McpSetupRunInput& request,
                                         SettledSink settled) {
  const NewJob job = VV_TRY(new_job(request));
  PreparedBuilderCmd prepared = VV_TRY(prepare_builder_command(setup, request, job.id, job.dir));
  const fs::path out_log = job.dir / STDOUT_LOG_FILE;
  const fs::path err_log = job.dir / STDERR_LOG_FILE;
  // Both logs must exist before the start, because the command then writes to them by path.
  for (const auto& log : {out_log, err_log}) {
    if (auto created = create_log(log); !created) {
      remove_inputs(prepared);
      return fail(std::move(created.error()));
    }
  }
  prepared.command.stdin_null().stdout_to_file(out_log).stderr_to_file(err_log);
  auto child = platform::process::spawn(prepared.command);
  if (!child) {
    remove_inputs(prepared);
    return fail(start_failure_text(child.error()));
  }
  // Must come before the waiter starts. A quick builder could otherwise be cleared first and
  // marked afterwards, leaving an ended job live for good.
  set_live(job.dir, true);

  // The pid is a note for the person reading the folder; nothing depends on
  // it, so failing to write it does not leave the job without its waiter.
  const std::string pid = std::to_string(child->pid());
  if (auto written = platform::fs::write_file_atomic(job.dir / PID_FILE, pid, {.mode_0600 = true}); !written) {
    std::fprintf(stderr, "[desktop] builder job %s: pid file not written: %s\n", job.id.c_str(),
                 written.error().c_str());
  }

  // Copied because the waiter can outlive the caller's setup object.
  const auto time_limit = setup.time_limit;
  // The waiter takes over the child, the input files and the sink. The job is copied, as this
  // function still needs it for the failure path and the returned start.
  auto waiter = [child = std::move(*child), prepared = std::move(prepared), job, time_limit,
                 settled = std::move(settled)]() mutable {
    bool timed_out = false;
    // A wait that succeeds without a status means the time ran out, and the whole process group is
    // then stopped. A failed wait is not reported as a timeout.
    auto status = child.wait_for(time_limit);
    if (status && !*status) {
      timed_out = true;
      (void)child.terminate_group(platform::process::DEFAULT_KILL_GRACE);
    }
    remove_inputs(prepared);
    // Has to come before the repair below, which may copy standard error into the state's error
    // text and so into the snapshot.
    scrub_log(job.dir / STDOUT_LOG_FILE, prepared.secrets);
    scrub_log(job.dir / STDERR_LOG_FILE, prepared.secrets);
    // Cleared before the snapshot is read, so the one given to the sink says the process is no
    // longer alive.
    set_live(job.dir, false);
    finalize_job_if_stuck(job.dir, timed_out ? std::optional<std::string>(TIMED_OUT_TEXT) : std::nullopt);
    auto snapshot = read_job_snapshot(job.dir.string());
    if (settled) settled(snapshot ? *snapshot : fallback_snapshot(job.id, job.dir));
  };
  if (auto started = platform::runtime::spawn("mcp-builder-job", std::move(waiter)); !started) {
    // The waiter (and with it the child, which is stopped as it goes) is gone.
    set_live(job.dir, false);
    // The waiter did not run, so its last steps are done here. The thread's start error becomes
    // the job's error unless the log already holds a final state.
    finalize_job_if_stuck(job.dir, started.error());
    return fail(started.error());
  }
  return McpSetupJobStart{job.id, job.dir.string(), job.name};
}

// Works for a running job as well as an ended one, since it reads the state file and the live set
// without waiting for the builder.
Result<McpSetupJobSnapshot> read_job_snapshot(std::string_view job_dir) {
  const std::string asked(platform::text::trim(job_dir));
  std::error_code ec;
  if (asked.empty() || !fs::is_directory(asked, ec)) return fail(std::string(JOB_DIR_NOT_FOUND_TEXT));
  // Only a folder inside the jobs folder is read, whatever links lead there.
  const fs::path root = fs::canonical(VV_TRY(jobs_out_root()), ec);
  if (ec) return fail(ec.message());
  const fs::path folder = fs::canonical(asked, ec);
  if (ec) return fail(ec.message());
  // Only a direct child passes. With the root /r/jobs, /r/jobs/job-1 is accepted, while /r/jobs
  // itself and /r/jobs/job-1/sub are refused. Both sides are canonical, so links and ".." are
  // resolved before the comparison.
  if (folder.parent_path() != root) return fail(std::string(NOT_A_JOB_DIR_TEXT));

  const Json state = VV_TRY(read_job_json_file(folder));
  McpSetupJobSnapshot snapshot;
  snapshot.job_id = text_member(state, "jobId").value_or("");
  // The caller's own spelling, trimmed, is given back rather than the resolved path.
  snapshot.job_dir = asked;
  // A state without a phase text reads as not yet started.
  snapshot.phase = text_member(state, "phase").value_or("queued");
  snapshot.error = text_member(state, "error");
  snapshot.process_alive = is_live(folder);
  snapshot.server_path = artifact(state, "server");
  snapshot.mcp_dir = artifact(state, "mcp");
  // The builder may name just its entry script; the folder is then derived from it, as in
  // run_setup_job.
  if (!snapshot.mcp_dir) snapshot.mcp_dir = folder_of(snapshot.server_path);
  if (snapshot.mcp_dir) {
    const BlueprintAuth blueprint = read_blueprint_auth(*snapshot.mcp_dir);
    snapshot.auth_env_key = blueprint.auth_env_key;
    snapshot.auth_type = blueprint.auth_type;
    snapshot.blueprint_id = blueprint.blueprint_id;
    snapshot.blueprint_name = blueprint.blueprint_name;
  }
  snapshot.tool_count = tool_count(state);
  return snapshot;
}

}  // namespace mcp::setup
