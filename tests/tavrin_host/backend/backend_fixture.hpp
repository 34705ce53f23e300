/*
 * Assembles a complete coding backend for tests and gives them ways to drive it and look at the
 * results. The harness constructor registers the services in the application state and then makes
 * the backend from the application handle. A test usually writes workspace files, calls seat_job
 * to create the two chats and enter them in the registry, and then attaches. What happened is read
 * back from the registry's records, the events that reached the main window, and the threads
 * stored on disk. The registry object is shared between the harness and the application state, so
 * tests see the very instance that was registered there.
 */
#pragma once

// A job's coding backend over a recording window: the chat turn loop with the
// program's tool routes against the fake model server, a workspace folder,
// the job's two chats seated in its brain store, and a job registry that
// records what the backend asks of it and stamps the job onto its threads
// as the program's registry does.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host_chat_turn/current_versions/tavrin_deposits.hpp"
#include "host_chat_turn/loop_harness.hpp"
#include "house_tools/routes/live_receipt_families.hpp"
#include "house_tools/routes/live_routes.hpp"
#include "support/paths_fixture.hpp"
#include "tavrin_host/backend/host_backend.hpp"
#include "tavrin_host/backend/job_registry_link.hpp"
#include "tavrin_host/seats/coding_seats.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_reader.hpp"

namespace backend_test {

using platform::Json;

// A string_view, so it is converted to std::string wherever it is used as a map key or an owned
// argument.
inline constexpr std::string_view JOB = "job-5f1c";

// All access to the maps and lists goes through mutex_, and the getters return copies, so a test
// can read the records while another thread is still adding to them.
class RecordingRegistry final : public tavrin_host::backend::JobRegistryLink {
 public:
  struct Job {
    std::optional<std::string> a;
    std::optional<std::string> b;
    std::string folder;
  };

  // Sets up a job directly, replacing any earlier entry. It neither adds to recorded() nor stamps
  // threads, so those records show just what came in through set_coding_threads.
  void seat(const std::string& job, std::optional<std::string> a, std::optional<std::string> b, std::string folder) {
    std::lock_guard lock(mutex_);
    jobs_[job] = {std::move(a), std::move(b), std::move(folder)};
  }
  // The id is trimmed before the lookup. The result is empty both for an unknown job and for a
  // known one without this thread, so a caller cannot tell the two apart.
  std::optional<std::string> coding_thread_for(std::string_view job_id) const override {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(std::string(platform::text::trim(job_id)));
    return it == jobs_.end() ? std::nullopt : it->second.a;
  }
  std::optional<std::string> coding_thread_b_for(std::string_view job_id) const override {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(std::string(platform::text::trim(job_id)));
    return it == jobs_.end() ? std::nullopt : it->second.b;
  }
  // Here an empty result means an unknown job: a known job yields its folder even if that is an
  // empty string.
  std::optional<std::string> project_folder_for(std::string_view job_id) const override {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(std::string(platform::text::trim(job_id)));
    if (it == jobs_.end()) return std::nullopt;
    return it->second.folder;
  }
  void set_coding_threads(const app_shell::AppHandle& app, std::string_view job_id, std::string_view a,
                          std::string_view b) override {
    // The folder is copied out under the lock and the stamping happens after its release.
    // std::mutex is not recursive, so a stamp that called back into this registry while the lock
    // was held would deadlock.
    std::string folder;
    {
      std::lock_guard lock(mutex_);
      recorded_.emplace_back(std::string(a), std::string(b));
      // Keeps the folder of a job that was seated before; a job seen here for the first time is
      // created with an empty one.
      auto& job = jobs_[std::string(job_id)];
      job.a = std::string(a);
      job.b = std::string(b);
      folder = job.folder;
    }
    tavrin_host::seats::stamp_tavrin_job_threads(app, folder, job_id, a, b);
  }
  // Just notes the id. A test reads the calls, in order and with repeats, through pulses().
  void refresh_disk_pulse(const app_shell::AppHandle&, std::string_view job_id) override {
    std::lock_guard lock(mutex_);
    pulses_.emplace_back(job_id);
  }
  std::vector<std::pair<std::string, std::string>> recorded() const {
    std::lock_guard lock(mutex_);
    return recorded_;
  }
  std::vector<std::string> pulses() const {
    std::lock_guard lock(mutex_);
    return pulses_;
  }

 private:
  // Mutable because the const getters lock it too.
  mutable std::mutex mutex_;
  std::map<std::string, Job> jobs_;
  std::vector<std::pair<std::string, std::string>> recorded_;
  std::vector<std::string> pulses_;
};

// Stands in for the trace callback handed to the dispatch routes: it ignores its arguments and
// returns an empty object, so no trace is made for side calls.
inline Json no_trace(std::string_view, std::string_view, std::string_view, const std::vector<llm::ChatMessage>&,
                     std::string_view, const llm::LlmUsage&, std::string_view, const std::optional<std::string>&) {
  return Json::object();
}

// Members are destroyed in reverse order, so the harness lets go of the backend before the
// registry and the loop harness it was built on.
struct BackendHarness {
  loop_test::LoopHarness h{host_chat_turn::loop::LoopServices{}, false, true};
  std::shared_ptr<RecordingRegistry> registry = std::make_shared<RecordingRegistry>();
  std::shared_ptr<tavrin_host::backend::VireloHostBackend> backend;
  std::string thread_a;
  std::string thread_b;

  // `with_registry` false leaves the application without a job registry.
  explicit BackendHarness(bool with_registry = true) {
    auto& state = *h.turn.app.state;
    // Filled in completely before it is handed to live_dispatch_routes below. The brain folder
    // lies under the test's own home directory.
    house_tools::mutations::MutationServices mutations;
    mutations.lanes = h.lanes->supervisor();
    mutations.brain = std::make_shared<paths_test::FixedBrainFolders>(h.turn.home.root() / "brain-data");
    mutations.check_search_path = "";
    mutations.probe_search_path = "";
    state.manage(std::make_shared<house_tools::dispatch::DispatchRoutes>(
        house_tools::routes::live_dispatch_routes({.mint_side_call_trace = &no_trace, .mutations = mutations})));
    // The explicit template argument registers the object under its interface type, so it is found
    // by that interface and not by the concrete class. The two registrations after it work the
    // same way.
    state.manage<house_tools::receipts::ReceiptFamilies>(std::make_shared<house_tools::routes::LiveReceiptFamilies>());
    state.manage<host_chat_turn::current_versions::CurrentVersionsDeposits>(
        std::make_shared<host_chat_turn::current_versions::TavrinCurrentVersionsDeposits>());
    if (with_registry) state.manage<tavrin_host::backend::JobRegistryLink>(registry);
    tavrin_host::backend::manage_host_backend_services(state, {.loop = h.services});
    // Comes last, after the services above are in the state. An error is thrown because a
    // constructor has no result to return and gtest's fatal assertions cannot be used in one.
    auto made = tavrin_host::backend::make_virelo_host_backend(h.turn.handle());
    if (!made) throw std::runtime_error(made.error());
    backend = *made;
  }

  std::string root() const { return h.root.string(); }

  // Creates missing parent folders and replaces an existing file. Binary mode keeps line endings
  // as given, and the temporary stream is closed by the end of the statement, so the text is on
  // disk on return. The path must not start with a slash, or the join would discard the workspace
  // root.
  void write(const std::string& relative, const std::string& text) {
    const auto path = h.root / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // Seats the job's two chats as the start command does and binds the job
  // to the main window.
  void seat_job() {
    // Until this has run, thread_a and thread_b are empty and the registry knows no job. The chats
    // are created first because the registry entry needs their ids.
    auto seated = tavrin_host::seats::seat_tavrin_coding_chats(h.turn.handle(), root());
    if (!seated) throw std::runtime_error(seated.error());
    thread_a = seated->first;
    thread_b = seated->second;
    registry->seat(std::string(JOB), thread_a, thread_b, root());
    h.turn.bus->bind_job_window(JOB, "main");
  }

  // Points the backend at the fake server's endpoint with the key and model name of the loop
  // tests.
  tavrin::backend::BackendModelConfig model() const {
    tavrin::backend::BackendModelConfig config;
    config.provider = "openai_compatible";
    config.api_key = std::string(loop_test::API_KEY);
    config.model = std::string(loop_test::MODEL);
    config.endpoint = h.server.endpoint();
    return config;
  }

  // Blocks until the attach has finished, so a test gets the plain result. Pass a token to try
  // cancellation; the default is a fresh one.
  platform::Result<tavrin::backend::AttachInfo> attach(platform::runtime::CancellationToken work = {}) {
    return backend->attach(root(), "Ship it", model(), std::string(JOB), std::nullopt, work).wait();
  }

  // Host-turn notifies of `action` that reached the main window, as bodies.
  std::vector<Json> notifies(std::string_view action) {
    std::vector<Json> out;
    for (const Json& payload : h.turn.events_named("main", turn_bus::NOTIFY_EVENT)) {
      // A payload without an action compares as an empty text and is passed over instead of
      // throwing.
      if (payload.value("action", "") == action) out.push_back(payload["body"]);
    }
    return out;
  }

  // Opens the workspace's database on disk, so it shows what was really saved and not what the
  // backend holds in memory.
  std::optional<Json> stored_thread(const std::string& id) const {
    auto database = workspace_brain::workspace_brain_sqlite_path_for_root(h.root);
    if (!database) return std::nullopt;
    auto thread = workspace_brain::load_thread(*database, id);
    // A failed load and a thread that does not exist both come back as nullopt, like a database
    // path that cannot be found. The value sits inside an optional inside a result, hence the
    // double dereference.
    if (!thread || !*thread) return std::nullopt;
    return **thread;
  }
};

}  // namespace backend_test
