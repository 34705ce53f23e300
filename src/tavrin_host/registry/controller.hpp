#pragma once

// The desktop's in-memory registry of every Tavrin job of this process: job
// records, per-job wake lists, disk baselines and task handles, each map
// behind its own lock, and the live-job supervisor whose pause gates the
// sessions obey. Every change a user can see is published at once as a
// snapshot on "virelo://tavrin-changed", always after the changing lock is
// released. No two of the controller's locks are ever held at once; the only
// nesting is the jobs lock held while a job's supervisor entry is released.
//
// Unknown job ids are never errors: setters change nothing, look-ups answer
// absent, empty or zero, `finish` answers false.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/guarded.hpp"
#include "tavrin/ledger/wake_event.hpp"
#include "tavrin/ledger/wake_ledger_json.hpp"
#include "tavrin/supervisor/job_supervisor.hpp"
#include "tavrin_host/lite_mailbox/lite_mailbox.hpp"
#include "tavrin_host/disk_pulse/baselines.hpp"
#include "tavrin_host/registry/job_record.hpp"
#include "tavrin_host/views/snapshot.hpp"

namespace tavrin_host {

inline constexpr const char* JOBS_LOCK_TEXT = "tavrin jobs lock";
inline constexpr const char* WAKES_LOCK_TEXT = "tavrin wakes lock";
inline constexpr const char* HANDLES_LOCK_TEXT = "tavrin handles lock";

inline constexpr std::string_view BRIEFING_EMPTY_TEXT = "Briefing cannot be empty.";
inline constexpr std::string_view JOB_NOT_LIVE_TEXT = "Tavrin job is not live.";
inline constexpr std::string_view NOT_LITE_TEXT = "Not a Lite takeover.";
inline constexpr std::string_view NOT_RUNNING_TEXT = "Tavrin is not running.";
// A message from a person, through any door, into a coding chat of a job
// that runs: its turn there would cut the job's own turn off.
inline constexpr std::string_view JOB_DRIVES_CHAT_TEXT = "This chat is driven by a job; pause the job to type here.";

using disk_pulse::DiskBaseline;
using disk_pulse::DiskPulse;

// The handle of a job's task. Dropping it leaves the task running; `abort`
// asks it to stop at its next step.
struct JobTaskHandle {
  std::function<void()> abort;
};

// Writes the job's id and slot onto its coding threads in the workspace
// brain: app, project folder, job id, thread A, thread B (may be empty),
// window label.
using ThreadStamper = std::function<void(const app_shell::AppHandle&, const std::string&, const std::string&,
                                         const std::string&, const std::string&, const std::optional<std::string>&)>;

class TavrinHostController {
 public:
  static std::shared_ptr<TavrinHostController> load();

  // Installed once at start-up by the program, before any job starts.
  void set_thread_stamper(ThreadStamper stamper);

  // ---- creating, settling and removing records ----
  void upsert_running(const app_shell::AppHandle& app, const std::string& job_id, const std::string& outcome_intent,
                      std::string_view project_folder, std::string_view window_label, std::string_view run_owner,
                      std::string_view kind);
  void park_in_place(const app_shell::AppHandle& app, const std::string& job_id, std::string summary,
                     std::string pause_reason, std::optional<std::string> thread_id, std::uint32_t rounds);
  // True when this call settled the record. A record that reads "cancelled"
  // keeps everything unless the new status is "cancelled" too. A record
  // settled "paused" stays, with no task behind it; any other leaves.
  bool finish(const app_shell::AppHandle& app, const std::string& job_id, const std::string& status,
              std::string summary, std::optional<std::string> blocker, std::optional<std::string> thread_id,
              std::uint32_t rounds);
  void remove_peer_job(const app_shell::AppHandle& app, const std::string& job_id);
  // A job found unfinished on disk at start-up; a job the registry already
  // holds keeps its record. Does not publish.
  void add_interrupted(store::TavrinJobRecord record);
  // A job parked in place runs again: status "running", no summary, no
  // pause reason, no seal. Publishes.
  void mark_resumed_in_place(const app_shell::AppHandle& app, const std::string& job_id);

  // ---- setting fields ----
  void set_thread_id(const app_shell::AppHandle& app, const std::string& job_id, const std::string& thread_id);
  void set_coding_threads(const app_shell::AppHandle& app, const std::string& job_id, const std::string& thread_a,
                          const std::string& thread_b);
  void set_live_actor(const app_shell::AppHandle& app, const std::string& job_id,
                      const std::optional<std::string>& actor);
  // The job's disk pulse as its latest comparison found it, kept only while
  // the job runs (or is being cancelled). Does not publish.
  void set_disk_pulse(std::string_view job_id, const DiskPulse& pulse);

  // ---- look-ups ----
  std::set<std::string> live_job_ids();
  std::optional<std::string> live_job_on_thread(std::string_view thread_id);
  // The running job (not a takeover: those drive their chat through their
  // own box) whose coding chat A or B this is.
  std::optional<std::string> running_job_driving_chat(std::string_view thread_id);
  // Held by a takeover's start from its look for a live job on the chat to
  // the record of its own on that chat, so that two starts on one chat (a
  // double click, the window and the command line) cannot both pass.
  [[nodiscard]] std::unique_lock<std::mutex> hold_chat_starts() { return std::unique_lock(chat_starts_); }
  std::optional<std::string> coding_thread_for(std::string_view job_id);
  std::optional<std::string> coding_thread_b_for(std::string_view job_id);
  std::optional<std::string> window_label_for(const std::string& job_id);
  // (outcome intent, project folder).
  std::optional<std::pair<std::string, std::string>> job_goal_fields(std::string_view job_id);
  DiskPulse disk_pulse_for(std::string_view job_id);
  // How a job of this run ended when it ended for good (done, blocked,
  // failed or cancelled) and has not been started again since.
  std::optional<std::string> ended_status(const std::string& job_id);
  // A copy of the record, for tests and diagnostics.
  std::optional<store::TavrinJobRecord> record(const std::string& job_id);
  // Every job whose status is exactly "running", in registry order; Lite
  // takeovers only when `with_lite`.
  std::vector<std::string> running_job_ids(bool with_lite);
  // One entry per id (an id twice gives two), read under one hold of the
  // jobs lock; an id without a record gets no thread and empty texts.
  struct CancelEntry {
    std::string job_id;
    std::optional<std::string> thread_id;
    std::string run_owner;
    std::string kind;
  };
  std::vector<CancelEntry> cancel_entries(const std::vector<std::string>& job_ids);
  // The user's pause has parked the job: "paused", "Paused by you.", reason
  // "user", sealed. Does not publish. False for a record that is gone.
  bool mark_paused_by_user(const std::string& job_id);
  // The record's rounds, 0 when it is gone.
  std::uint32_t rounds_for(const std::string& job_id);

  // ---- task handles ----
  void store_handle(const std::string& job_id, JobTaskHandle handle);
  void remove_handle(const std::string& job_id);
  std::optional<JobTaskHandle> take_handle(const std::string& job_id);
  bool has_handle(const std::string& job_id);

  // ---- disk baselines (job ids trimmed; a blank id holds none) ----
  // The first stored baseline of a run wins.
  void store_baseline(std::string_view job_id, DiskBaseline baseline);
  // The stored baseline, or one captured from `root` now (outside the lock)
  // and stored unless another arrived first.
  DiskBaseline get_or_capture_baseline(std::string_view job_id, std::string_view root);
  void clear_baseline(std::string_view job_id);
  bool has_baseline(std::string_view job_id);
  // Takes the job's baseline on the blocking pool and waits for it.
  void capture_run_baseline(std::string_view job_id, std::string_view project_folder);
  // Compares the running job's folder with its baseline on the blocking
  // pool, stores the pulse on the record and publishes.
  void refresh_disk_pulse(const app_shell::AppHandle& app, std::string_view job_id);

  // ---- views, wake lists and events ----
  platform::Result<store::TavrinView> snapshot();
  void publish_changed(const app_shell::AppHandle& app);
  // Records the wake (replacing one with the same wake id in place) and
  // emits it on "virelo://tavrin-wake".
  platform::Result<void> push_wake(const app_shell::AppHandle& app, tavrin::ledger::AutopilotWakeEvent event);
  platform::Result<std::vector<tavrin::ledger::AutopilotWakeEvent>> wakes_for_job(std::string_view job_id);

  tavrin::supervisor::JobSupervisor& supervisor() { return supervisor_; }

  // ---- Lite takeovers ----
  // The interjection mailboxes; a job's is cleared when the job is settled
  // or its task handle removed.
  LiteInterjects& lite_interjects() { return lite_interjects_; }
  // A copy of the job's briefing; empty for an unknown job.
  std::string briefing_for(std::string_view job_id);
  // The start and the loop of a takeover: the trimmed briefing is stored;
  // the outcome intent becomes the trimmed intent when one is given and not
  // blank, else the trimmed briefing when that is not blank, else stays.
  // Publishes, also for an unknown job.
  platform::Result<void> set_lite_briefing(const app_shell::AppHandle& app, std::string_view job_id,
                                           std::string_view briefing, std::optional<std::string_view> outcome_intent);
  // The intent mint's terms: the outcome intent only when it is not blank,
  // the trigger, the receipt terms and the receipt path always (trimmed).
  // Publishes; an unknown job changes nothing.
  void set_lite_mint(const app_shell::AppHandle& app, std::string_view job_id, std::string_view outcome_intent,
                     std::string_view handback_trigger, std::string_view receipt_must_contain,
                     std::string_view receipt_path);
  // The takeover's chat becomes thread A; thread B is cleared. Publishes.
  void set_lite_thread(const app_shell::AppHandle& app, std::string_view job_id, std::string_view thread_id);
  // The user changes the briefing of a running Lite takeover; it applies
  // from the loop's next round. Refused, leaving the record as it was, for
  // a blank briefing, an unknown job, another kind of job or a job that is
  // not running.
  platform::Result<void> set_live_lite_briefing(const app_shell::AppHandle& app, std::string_view job_id,
                                                std::string_view briefing);

  // Application exit: every live job is told to pause for a disconnect, the
  // windows are told to stop their coding turns, and the call waits at most
  // `deadline` (polling every `poll`) for the jobs to settle.
  void seal_for_exit(const app_shell::AppHandle& app,
                     std::chrono::milliseconds deadline = std::chrono::milliseconds(1800),
                     std::chrono::milliseconds poll = std::chrono::milliseconds(40));

 private:
  void stamp(const app_shell::AppHandle& app, const std::string& job_id, const std::string& thread_a,
             const std::string& thread_b);

  std::mutex chat_starts_;
  platform::runtime::Guarded<std::map<std::string, store::TavrinJobRecord>> jobs_{{}, JOBS_LOCK_TEXT};
  platform::runtime::Guarded<std::unordered_map<std::string, std::vector<tavrin::ledger::AutopilotWakeEvent>>>
      wakes_{{}, WAKES_LOCK_TEXT};
  // What each job's wake events have shown the windows so far; used only
  // while `wakes_` is locked.
  std::unordered_map<std::string, tavrin::ledger::WakeLedgerWriter> window_ledgers_;
  disk_pulse::RunBaselines baselines_;
  platform::runtime::Guarded<std::unordered_map<std::string, JobTaskHandle>> handles_{{}, HANDLES_LOCK_TEXT};
  std::mutex ended_mutex_;
  std::unordered_map<std::string, std::string> ended_;
  tavrin::supervisor::JobSupervisor supervisor_;
  LiteInterjects lite_interjects_;
  std::mutex stamper_mutex_;
  ThreadStamper stamper_;
};

}  // namespace tavrin_host
