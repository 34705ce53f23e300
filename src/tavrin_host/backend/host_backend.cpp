/*
 * Carries out the host's side of a job: seating two coding chats in a project folder, mapping it,
 * installing scaffolds, gathering research and running the dispatch gate. Long operations move
 * their arguments and shared handles into a named task and return a future at once, while the
 * methods ending in `_now` do the work there and report failure as a Result. Attaching binds both
 * chats to the folder and registers them; later steps name a chat by id and find its folder
 * through the lane bindings. The window follows progress through notices on the shared bus.
 * Cancellation travels as a token passed down each call.
 */
#include "tavrin_host/backend/host_backend.hpp"

#include <cstdio>
#include <future>
#include <mutex>
#include <system_error>

#include "chat_lanes/chat_lane_host.hpp"
#include "code_index/map/lane_map.hpp"
#include "platform/text/trim.hpp"
#include "tavrin/seals/seal.hpp"
#include "tavrin_host/inspect_seating/inspect_cv.hpp"
#include "tavrin_host/prep_research/prep_research.hpp"
#include "tavrin_host/scaffolds/scaffolds.hpp"
#include "tavrin_host/backend/job_registry_link.hpp"
#include "tavrin_host/dispatch_join/join_gate.hpp"
#include "tavrin_host/registry/controller.hpp"
#include "workspace_brain/file_locations.hpp"

namespace tavrin_host::backend {

using platform::Json;
using platform::text::is_blank;
using platform::text::trim;

namespace {

// Folds absent and blank into one case, so a value that comes back holds visible text and can be
// compared directly with another trimmed id.
std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& value) {
  if (!value || is_blank(*value)) return std::nullopt;
  return std::string(trim(*value));
}

// Stops at the first regular file. Names starting with a dot are passed over, folders included, so
// a root holding only .git counts as having no files. The root is depth 0, and a folder deeper
// than the limit is not opened, so false means that no file was found within reach.
bool walk_for_any_file(const std::filesystem::path& directory, int depth) {
  if (depth > ANY_FILE_WALK_MAX_DEPTH) return false;
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  // A folder that cannot be opened counts as empty; the caller's loop then goes on with its
  // siblings. The error_code forms are used throughout so that a missing root or a denied folder
  // gives an answer and not an exception.
  if (error) return false;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return false;
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    std::error_code type_error;
    // The entry's own type: a link is neither a file nor a folder here.
    const auto status = it->symlink_status(type_error);
    if (type_error) continue;
    if (std::filesystem::is_directory(status)) {
      if (walk_for_any_file(it->path(), depth + 1)) return true;
    } else if (std::filesystem::is_regular_file(status)) {
      return true;
    }
  }
  return false;
}

// The thread ids a pause seal remembers: slot A is the session's coding
// thread, else the seal's own thread, when that is absent (a blank one is
// kept as "none from the seal" and not replaced).
struct SealedThreads {
  std::optional<std::string> a;
  std::optional<std::string> b;
};

// An unreadable seal gives two empty slots, the same as a seal that names no threads. attach_now
// then falls back to the registry for each slot, though it still reports the job as resumed,
// because that flag rests on the seal's existence.
SealedThreads sealed_threads(const std::filesystem::path& brain_root, std::string_view job_id) {
  auto seal = tavrin::seals::read_seal(brain_root, job_id);
  if (!seal) return {};
  const auto& session = seal->session;
  SealedThreads out;
  out.a = non_blank_trimmed(session.coding_thread_id ? session.coding_thread_id : seal->thread_id);
  // Slot B has no second source inside the seal: the seal's own thread stands in for slot A alone.
  out.b = non_blank_trimmed(session.coding_thread_id_b);
  return out;
}

// Falls back to a default-constructed bundle, so a backend made here has a bundle to look into
// even when none was registered. Operations that depend on an optional hook test that hook before
// they use it.
std::shared_ptr<const HostBackendServices> services_from(const app_shell::AppHandle& app) {
  if (auto services = app.get<HostBackendServices>()) return services;
  return std::make_shared<const HostBackendServices>();
}

// Gives a future that is already settled with the error, so a refused operation starts no task.
template <class T>
BackendFuture<T> unavailable(std::string_view text) {
  return BackendFuture<T>::ready(platform::fail(std::string(text)));
}

}  // namespace

// A backend takes its bundle when it is made, through services_from, so services have to be
// registered before make_virelo_host_backend is called to have an effect on it.
bool manage_host_backend_services(app_shell::ManagedState& state, HostBackendServices services) {
  return state.manage(std::make_shared<HostBackendServices>(std::move(services)));
}

bool workspace_root_has_any_file(const std::filesystem::path& root) { return walk_for_any_file(root, 0); }

// Everything except b or B, after trimming, means slot a: " B " gives "b", while "" and "c" both
// give "a". An unknown slot is therefore never an error.
std::string normalize_coding_slot(std::string_view slot) {
  const std::string_view trimmed = trim(slot);
  return trimmed == "b" || trimmed == "B" ? "b" : "a";
}

VireloHostBackend::VireloHostBackend(app_shell::AppHandle app, std::shared_ptr<turn_bus::HostTurnDispatch> bus,
                                     std::shared_ptr<const HostBackendServices> services)
    : app_(std::move(app)), bus_(std::move(bus)), services_(std::move(services)) {}

// The bus is required and its absence is an error, while missing services are replaced by
// defaults.
platform::Result<std::shared_ptr<VireloHostBackend>> make_virelo_host_backend(const app_shell::AppHandle& app) {
  auto bus = app.get<turn_bus::HostTurnDispatch>();
  if (!bus) return platform::fail(std::string(NO_TURN_BUS_TEXT));
  return std::make_shared<VireloHostBackend>(app, std::move(bus), services_from(app));
}

// ---------------------------------------------------------------------------
// attach

BackendFuture<AttachInfo> VireloHostBackend::attach(std::string project_folder, std::string /*outcome_intent*/,
                                                    std::optional<BackendModelConfig> model, std::string job_id,
                                                    std::optional<std::string> initial_message,
                                                    CancellationToken work) const {
  return tavrin::backend::run_backend_operation<AttachInfo>(
      "tavrin-attach", [self = *this, project_folder = std::move(project_folder), model = std::move(model),
                        job_id = std::move(job_id), initial_message = std::move(initial_message),
                        work = std::move(work)]() {
        return self.attach_now(project_folder, model, job_id, initial_message, work);
      });
}

// The order matters. Both thread ids are settled and compared before anything is bound or
// registered, the map is minted once the chats are bound, the window hears of the seating next,
// and the opening message runs last.
platform::Result<AttachInfo> VireloHostBackend::attach_now(const std::string& project_folder,
                                                           const std::optional<BackendModelConfig>& model,
                                                           const std::string& job_id,
                                                           const std::optional<std::string>& initial_message,
                                                           const CancellationToken& work) const {
  if (work.is_cancelled()) return platform::fail(std::string(tavrin::backend::CANCELLED_TEXT));
  // Taken before the opening turn, so it tells how the folder was found and not what the coding
  // agent then wrote into it.
  const bool has_files = workspace_root_has_any_file(project_folder);

  auto brain_root = workspace_brain::workspace_brain_data_dir_for_root(project_folder);
  if (!brain_root) return platform::fail(std::string(BRAIN_ROOT_PREFIX) + brain_root.error());
  const bool resume = tavrin::seals::seal_exists(*brain_root, job_id);
  SealedThreads sealed;
  if (resume) sealed = sealed_threads(*brain_root, job_id);

  auto registry = app_.get<JobRegistryLink>();
  if (!registry) return platform::fail(std::string(tavrin::backend::HOST_CONTROLLER_MISSING_TEXT));
  // Each slot is resolved on its own, seal first and registry second, so a resumed job may take
  // slot A from the seal and slot B from the registry. An id found in neither place fails the
  // attach.
  std::string thread_a;
  if (sealed.a) {
    thread_a = *sealed.a;
  } else if (auto seated = non_blank_trimmed(registry->coding_thread_for(job_id))) {
    thread_a = *seated;
  } else {
    return platform::fail(std::string(tavrin::backend::THREAD_A_NOT_SEATED_TEXT));
  }
  std::string thread_b;
  if (sealed.b) {
    thread_b = *sealed.b;
  } else if (auto seated = non_blank_trimmed(registry->coding_thread_b_for(job_id))) {
    thread_b = *seated;
  } else {
    return platform::fail(std::string(tavrin::backend::THREAD_B_NOT_SEATED_TEXT));
  }
  // Both ids are trimmed by now, so " t1" and "t1" are recognised as the same chat and refused.
  if (thread_a == thread_b) return platform::fail(std::string(tavrin::backend::DISTINCT_THREADS_TEXT));

  // This has to come before the map is minted: the map call gets only the chat id and the binding
  // lookup, not the project folder. A failed binding ends the attach before the registry is told
  // of the threads.
  if (auto lanes = app_.get<chat_lanes::ChatLaneHost>()) {
    for (const std::string& thread : {thread_a, thread_b}) {
      auto bound = lanes->bind_chat(thread, project_folder);
      if (!bound) return platform::fail(bound.error());
    }
  }
  registry->set_coding_threads(app_, job_id, thread_a, thread_b);
  // With the chats tied to the job's window, later lookups by chat, such as those for an install
  // or a host message, can find it without falling back to the job.
  if (auto window = bus_->window_for_job(job_id)) {
    bus_->bind_chat_window(thread_a, *window);
    bus_->bind_chat_window(thread_b, *window);
  }

  // Stays null when there is no lane host, and the map call then gets a null lookup. The shared
  // pointer keeps the supervisor alive while the raw pointer is in use.
  std::shared_ptr<const workspace_files::paths::LaneBindingLookup> lookup;
  if (auto lanes = app_.get<chat_lanes::ChatLaneHost>()) lookup = lanes->supervisor();
  auto map = code_index::map::mint_lane_workspace_map(lookup.get(), thread_a, "");
  if (!map) return platform::fail(map.error());
  // A mint can succeed and still hold a blank tree. Treating that as an error means that the
  // notice and the returned info carry a tree with text in it.
  if (is_blank(map->workspace_file_tree)) return platform::fail(std::string(tavrin::backend::MAP_MINT_EMPTY_TEXT));

  // Sent ahead of the opening turn, so the window knows both chats before work appears in one of
  // them. The tree is copied into this notice because it is moved into the result further down.
  bus_->notify(app_, SEATED_ACTION,
               Json{{"jobId", job_id},
                    {"threadId", thread_a},
                    {"threadIdB", thread_b},
                    {"rootPath", project_folder},
                    {"resume", resume},
                    {"runOwner", std::string(RUN_OWNER)},
                    {"workspaceFileTree", map->workspace_file_tree},
                    {"workspaceHasSourceFiles", has_files}});

  AttachInfo info;
  // The attach does not finish until this turn has ended. A turn that could not be run fails the
  // attach, while one that ran and then failed or was stopped still counts as attached and is
  // handed back in `initial_turn` with its status. A blank message starts no turn.
  if (initial_message && !is_blank(*initial_message)) {
    auto opening = run_coding_mode(job_id, thread_a, std::string(trim(*initial_message)), "", model, "a",
                                   std::nullopt, work, true);
    if (!opening) return platform::fail(opening.error());
    info.initial_turn = std::move(*opening);
  }
  info.slot_a_thread_id = thread_a;
  info.workspace_root = project_folder;
  info.workspace_map = std::move(map->workspace_file_tree);
  info.slot_b_thread_id = thread_b;
  info.workspace_has_source_files = has_files;
  return info;
}

// ---------------------------------------------------------------------------
// begin_prep

BackendFuture<std::string> VireloHostBackend::begin_prep(std::string job_id, std::string coding_thread_id,
                                                         std::optional<std::string> salience_query,
                                                         CancellationToken work) const {
  return tavrin::backend::run_backend_operation<std::string>(
      "tavrin-prep", [self = *this, job_id = std::move(job_id), thread_id = std::move(coding_thread_id),
                      salience_query = std::move(salience_query), work = std::move(work)]() {
        return self.begin_prep_now(job_id, thread_id, salience_query, work);
      });
}

// Mints the map anew for one chat, this time steered by the salience query; an absent query is
// passed on as empty text. The tree goes back to the caller and is not part of the notice, which
// carries only the ids, the query and a flag about who owns the map.
platform::Result<std::string> VireloHostBackend::begin_prep_now(const std::string& job_id,
                                                                const std::string& thread_id,
                                                                const std::optional<std::string>& salience_query,
                                                                const CancellationToken& work) const {
  if (work.is_cancelled()) return platform::fail(std::string(tavrin::backend::CANCELLED_TEXT));
  const std::string thread(trim(thread_id));
  if (thread.empty()) return platform::fail(std::string(tavrin::backend::BEGIN_PREP_NEEDS_THREAD_TEXT));
  const std::string query = salience_query.value_or("");
  std::shared_ptr<const workspace_files::paths::LaneBindingLookup> lookup;
  if (auto lanes = app_.get<chat_lanes::ChatLaneHost>()) lookup = lanes->supervisor();
  auto map = code_index::map::mint_lane_workspace_map(lookup.get(), thread, query);
  if (!map) return platform::fail(map.error());
  if (is_blank(map->workspace_file_tree)) return platform::fail(std::string(tavrin::backend::MAP_MINT_EMPTY_TEXT));
  bus_->notify(app_, BEGIN_PREP_ACTION,
               Json{{"jobId", job_id}, {"threadId", thread}, {"salienceQuery", query}, {"hostOwnsWorkspaceMap", true}});
  // The tree is a member of a local and not a local itself, so without std::move the return would
  // copy it.
  return std::move(map->workspace_file_tree);
}

// ---------------------------------------------------------------------------
// feed and finish

void VireloHostBackend::tavrin_feed_push(std::string job_id, std::string thread_id, Json item) const {
  // The ids given as arguments replace those the item may already hold, so a feed entry cannot be
  // filed under another job. An item that is not an object has no place for ids and is sent
  // unchanged.
  if (item.is_object()) {
    item["jobId"] = job_id;
    item["threadId"] = thread_id;
  }
  bus_->emit_to_job(app_, job_id, FEED_EVENT, item);
}

BackendFuture<void> VireloHostBackend::finish_job(std::string job_id, BackendJobCompletion completion) const {
  bus_->notify(app_, RELEASE_ACTION, Json{{"jobId", job_id}, {"completion", completion.to_json_value()}});
  // Ready at once: the release is only announced, and the future says nothing of how the window
  // dealt with it.
  return BackendFuture<void>::ready({});
}

// ---------------------------------------------------------------------------
// Operations another part of the host provides.

BackendFuture<TavrinWorkspaceToolResult> VireloHostBackend::tavrin_workspace_tool(
    std::string job_id, std::string thread_id, std::string house_tool_name, Json arguments, std::string tool_call_id,
    BackendModelConfig model, CancellationToken work) const {
  // Tested before the task is started. The task below captures the shared bundle, which keeps the
  // hook alive until the call returns, even if the backend itself is gone.
  if (!services_->workspace_tool) return unavailable<TavrinWorkspaceToolResult>(WORKSPACE_TOOLS_UNAVAILABLE_TEXT);
  return tavrin::backend::run_backend_operation<TavrinWorkspaceToolResult>(
      "tavrin-tool", [app = app_, services = services_, job_id = std::move(job_id), thread_id = std::move(thread_id),
                      name = std::move(house_tool_name), arguments = std::move(arguments),
                      call_id = std::move(tool_call_id), model = std::move(model), work = std::move(work)]() {
        return services->workspace_tool(app, job_id, thread_id, name, arguments, call_id, model, work);
      });
}

// ---------------------------------------------------------------------------
// framework install

namespace {

// The install and the job's cancellation race; the first to settle answers
// and tells the window how it ended, the other finds the race settled.
struct InstallRace {
  std::mutex mutex;
  bool settled = false;
  tavrin::backend::BackendPromise<InstallResult> promise;
  // Stored in the race so that the registration lasts as long as the race does.
  platform::runtime::CancelRegistration on_cancel;

  explicit InstallRace(tavrin::backend::BackendPromise<InstallResult> p) : promise(std::move(p)) {}

  // Returns true to exactly one caller, who alone may then resolve the promise. The lock covers
  // just the flag, so the winner sends its notice and resolves without holding it.
  bool claim() {
    std::lock_guard lock(mutex);
    if (settled) return false;
    settled = true;
    return true;
  }
};

}  // namespace

// The future can be settled from three places: the cancel callback, the install task, or the tail
// of this method when the task could not start. Each has to win claim() first, which is what keeps
// the promise from being resolved twice.
BackendFuture<InstallResult> VireloHostBackend::install_framework(std::string job_id, std::string coding_thread_id,
                                                                  std::string scaffold_kind, std::string root_path,
                                                                  std::string /*scaffold_label*/,
                                                                  std::optional<BackendModelConfig> /*model*/,
                                                                  CancellationToken work) const {
  auto window = bus_->window_for_chat(coding_thread_id);
  if (!window) window = bus_->window_for_job(job_id);
  const Json phase_body{{"jobId", job_id},
                        {"threadId", coding_thread_id},
                        {"kind", "scaffold"},
                        {"framework", scaffold_kind}};
  // Holds its own copy of the body, because copies of this lambda live on in the callback and the
  // task after the method has returned.
  auto with_phase = [phase_body](std::string_view phase) {
    Json body = phase_body;
    body["phase"] = phase;
    return body;
  };
  bus_->notify(app_, PREP_ACTIVITY_ACTION, with_phase("running"));

  auto [promise, future] = tavrin::backend::make_backend_future<InstallResult>();
  auto race = std::make_shared<InstallRace>(std::move(promise));
  // A fired token settles the race at once; the install's terminal command is
  // stopped through the same token.
  auto registration = work.on_cancel([weak = std::weak_ptr<InstallRace>(race), app = app_, bus = bus_, with_phase]() {
    auto live = weak.lock();
    if (!live || !live->claim()) return;
    bus->notify(app, PREP_ACTIVITY_ACTION, with_phase("error"));
    live->promise.resolve(platform::fail(std::string(tavrin::backend::CANCELLED_TEXT)));
  });
  {
    // The lock is taken only after on_cancel has returned. Were the callback to run inside that
    // call, claim() would need this same mutex and the thread would block itself.
    std::lock_guard lock(race->mutex);
    race->on_cancel = std::move(registration);
  }
  // Nothing is resolved on this path: the future relies on the callback above having settled the
  // race. No install is started.
  if (work.is_cancelled()) return std::move(future);

  auto started = platform::runtime::spawn(
      "tavrin-install", [race, app = app_, bus = bus_, with_phase, thread_id = std::move(coding_thread_id),
                         kind = std::move(scaffold_kind), root = std::move(root_path), window = std::move(window),
                         work]() {
        auto installed = scaffolds::install_framework_scaffold(app, thread_id, kind, root, window, work);
        // When cancellation has won, the outcome of the install is dropped without a word, since
        // the callback has already sent the error phase. Once the claim succeeds here, a later
        // cancel can no longer change the answer.
        if (!race->claim()) return;
        if (!installed) {
          bus->notify(app, PREP_ACTIVITY_ACTION, with_phase("error"));
          race->promise.resolve(platform::fail(installed.error()));
          return;
        }
        // This phase speaks for the install alone. A map that cannot be minted afterwards reaches
        // the caller through the future, with no further notice to the window.
        bus->notify(app, PREP_ACTIVITY_ACTION, with_phase("done"));
        std::shared_ptr<const workspace_files::paths::LaneBindingLookup> lookup;
        if (auto lanes = app.get<chat_lanes::ChatLaneHost>()) lookup = lanes->supervisor();
        auto map = code_index::map::mint_lane_workspace_map(lookup.get(), std::string(trim(thread_id)), "");
        if (!map) {
          race->promise.resolve(platform::fail(map.error()));
          return;
        }
        if (is_blank(map->workspace_file_tree)) {
          race->promise.resolve(platform::fail(std::string(tavrin::backend::MAP_MINT_EMPTY_TEXT)));
          return;
        }
        InstallResult result;
        result.install_summary = std::move(*installed);
        result.has_source_files = map->workspace_has_source_files;
        result.workspace_map = std::move(map->workspace_file_tree);
        race->promise.resolve(std::move(result));
      });
  // The order of the test matters: claim() is reached only when the task did not start. Calling it
  // after a successful start would take the race away from the running install and leave the
  // future unsettled. It is still needed on failure, because a cancel may have answered first.
  if (!started && race->claim()) {
    bus_->notify(app_, PREP_ACTIVITY_ACTION, with_phase("error"));
    race->promise.resolve(platform::fail(std::string(tavrin::backend::OPERATION_LOST_TEXT)));
  }
  // A name from a structured binding is not moved implicitly on return, so the move has to be
  // written out.
  return std::move(future);
}

// ---------------------------------------------------------------------------
// prep research

BackendFuture<PrepResearchResult> VireloHostBackend::run_prep_research(
    std::string job_id, std::string coding_thread_id, std::vector<std::string> paths_to_read,
    std::vector<std::string> search_strings, std::vector<std::string> web_queries,
    std::vector<std::string> code_questions, std::optional<BackendModelConfig> model, CancellationToken work) const {
  return tavrin::backend::run_backend_operation<PrepResearchResult>(
      "tavrin-prep-research",
      [self = *this, job_id = std::move(job_id), thread_id = std::move(coding_thread_id),
       paths = std::move(paths_to_read), searches = std::move(search_strings), web = std::move(web_queries),
       questions = std::move(code_questions), model = std::move(model), work = std::move(work)]() {
        return self.prep_research_now(job_id, thread_id, paths, searches, web, questions, model, work);
      });
}

// Runs on its own thread beside the codebase research. The model for the search is settled before
// the hook is tested, so a problem with the model is reported ahead of a missing web service.
platform::Result<std::string> VireloHostBackend::web_research_now(const std::vector<std::string>& queries,
                                                                  const std::string& thread_id,
                                                                  const std::optional<BackendModelConfig>& model,
                                                                  const CancellationToken& work) const {
  if (work.is_cancelled()) return platform::fail(std::string(tavrin::backend::CANCELLED_TEXT));
  const auto llm = VV_TRY(workspace_tools::research_llm(model, thread_id, "web"));
  if (!services_->web_research) return platform::fail(std::string(WEB_RESEARCH_UNAVAILABLE_TEXT));
  return services_->web_research(queries, llm, work);
}

platform::Result<PrepResearchResult> VireloHostBackend::prep_research_now(
    const std::string& job_id, const std::string& thread_id, const std::vector<std::string>& paths_to_read,
    const std::vector<std::string>& search_strings, const std::vector<std::string>& web_queries,
    const std::vector<std::string>& code_questions, const std::optional<BackendModelConfig>& model,
    const CancellationToken& work) const {
  // The path work reads and searches on this task first; the web and
  // codebase research then run side by side. Every branch runs to its end.
  platform::Result<prep_research::PrepPathResearchResult> path_branch = prep_research::PrepPathResearchResult{};
  // With neither paths nor strings, `path_branch` keeps its initial value, an empty success, so
  // the code below can read its lists without a special case. No research notice is sent then.
  if (!paths_to_read.empty() || !search_strings.empty()) {
    bus_->notify(app_, PREP_ACTIVITY_ACTION,
                 Json{{"jobId", job_id},
                      {"threadId", thread_id},
                      {"kind", "research"},
                      {"phase", "running"},
                      {"pathsToRead", paths_to_read},
                      {"searchRepoForStrings", search_strings}});
    path_branch = prep_research::run_prep_path_research(app_, thread_id, paths_to_read, search_strings);
    if (path_branch) {
      // Here the paths are those the research chose to seat, which may differ from the requested
      // ones in the running notice.
      bus_->notify(app_, PREP_ACTIVITY_ACTION,
                   Json{{"jobId", job_id},
                        {"threadId", thread_id},
                        {"kind", "research"},
                        {"phase", "done"},
                        {"pathsToRead", path_branch->seat_paths},
                        {"searchRepoForStrings", search_strings}});
    } else {
      bus_->notify(app_, PREP_ACTIVITY_ACTION,
                   Json{{"jobId", job_id}, {"threadId", thread_id}, {"kind", "research"}, {"phase", "error"}});
    }
  }
  // The lambda borrows this method's arguments by reference. That holds because get() below waits
  // for it and, should the method leave early, the destructor of a future from std::async waits as
  // well. The async policy forces a separate thread; a deferred call would not begin until get().
  std::future<platform::Result<std::string>> web_branch;
  if (!web_queries.empty()) {
    web_branch = std::async(std::launch::async,
                            [&]() { return web_research_now(web_queries, thread_id, model, work); });
  }
  platform::Result<std::string> codebase = std::string();
  if (!code_questions.empty()) {
    codebase = prep_research::codebase_research(app_, thread_id, code_questions, work, model);
  }
  // An invalid future means that no web research was asked for, which counts as an empty success.
  // Collecting it comes before the test of the path branch, so a failed path read is reported only
  // after the other research has ended.
  platform::Result<std::string> web = web_branch.valid() ? web_branch.get() : platform::Result<std::string>("");
  if (!path_branch) return platform::fail(path_branch.error());

  PrepResearchResult result;
  // Web and codebase are handed over as Results, errors included, so a failure in either does not
  // end this call; a failure of the path branch does, just above.
  result.research_summary = prep_research::compose_prep_summary(path_branch->text, web, codebase);
  // Named paths are seated only in their cleaned form: nothing outside the
  // chat's folder, at most the cap, each once.
  std::vector<std::string> seat = prep_research::clean_paths_to_read(paths_to_read);
  // Order is kept: named paths, then search hits, then the paths chosen by the path research.
  // Nothing here removes a path that stands in more than one of the lists.
  seat.insert(seat.end(), path_branch->search_hits.begin(), path_branch->search_hits.end());
  seat.insert(seat.end(), path_branch->seat_paths.begin(), path_branch->seat_paths.end());
  if (!seat.empty()) {
    result.current_versions_facts = VV_TRY(inspect_seating::seat_prep_paths(app_, thread_id, seat));
  }
  return result;
}

BackendFuture<DispatchJoinReceipt> VireloHostBackend::run_dispatch_join(
    std::string job_id, std::string coding_thread_id, std::string outcome_intent, std::string must_be_true,
    std::string craft, std::string current_versions, std::string in_flight, std::string proposed,
    std::optional<BackendModelConfig> model, CancellationToken work) const {
  // Gathers the texts into one request before the task starts, so a single object moves into the
  // lambda and is then passed by reference for the whole run.
  dispatch_join::JoinRequest request{
      .job_id = std::move(job_id),
      .coding_thread_id = std::move(coding_thread_id),
      .outcome_intent = std::move(outcome_intent),
      .must_be_true = std::move(must_be_true),
      .craft = std::move(craft),
      .current_versions = std::move(current_versions),
      .in_flight = std::move(in_flight),
      .proposed = std::move(proposed),
      .model = std::move(model),
  };
  return tavrin::backend::run_backend_operation<DispatchJoinReceipt>(
      "tavrin-join", [app = app_, services = services_, request = std::move(request), work = std::move(work)]() {
        dispatch_join::JoinServices gate;
        // The gate's wake goes to the job's wake list when the program keeps
        // jobs; otherwise it is dropped.
        if (auto controller = app.get<TavrinHostController>()) {
          // The sink holds its own app handle and controller, so it does not rely on the enclosing
          // block. It returns nothing, so a wake that could not be pushed is only logged and the
          // gate carries on.
          gate.sink = [app, controller](tavrin::ledger::AutopilotWakeEvent event) {
            if (auto pushed = controller->push_wake(app, std::move(event)); !pushed) {
              std::fprintf(stderr, "[desktop] dispatch join wake not kept: %s\n", pushed.error().c_str());
            }
          };
        }
        gate.layout_auditor = services->layout_auditor;
        gate.retry_pause = services->judge_retry_pause;
        return dispatch_join::run_dispatch_join(request, work, gate);
      });
}

}  // namespace tavrin_host::backend
