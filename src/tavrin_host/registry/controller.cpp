/*
 * Keeps the state of each job from start to settle and tells the windows about changes. A setter
 * finds the record under the jobs lock, edits it, lets the lock go and then calls publish_changed,
 * which builds a new snapshot through snapshot and wakes_for_job and emits it. Those two take the
 * jobs and wakes locks themselves, so a publish must come after the setter's own lock is released.
 * A run begins with upsert_running and ends in finish, which shows the settled record once before
 * dropping it, then releases the baseline, supervisor entry and mailbox. Look-ups hand out copies,
 * so no caller holds a reference into a map.
 */
#include "tavrin_host/registry/controller.hpp"

#include <chrono>
#include <thread>

#include "platform/text/trim.hpp"
#include "tavrin/ledger/job_records.hpp"
#include "tavrin_host/views/job_events.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace tavrin_host {

using app_shell::AppHandle;
using platform::text::trim;
using store::TavrinJobRecord;

namespace {

// Turns blank text into "absent", so that callers have one test for "nothing there": "  t-1 "
// gives "t-1", while "   " and an unset value both give nullopt.
std::optional<std::string> record_text_or_none(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string out(trim(*value));
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

// The registry starts empty and nothing is read here; jobs left from an earlier run come in one by
// one through add_interrupted.
std::shared_ptr<TavrinHostController> TavrinHostController::load() {
  return std::make_shared<TavrinHostController>();
}

void TavrinHostController::set_thread_stamper(ThreadStamper stamper) {
  std::lock_guard lock(stamper_mutex_);
  stamper_ = std::move(stamper);
}

// ---- creating, settling and removing records ----

void TavrinHostController::upsert_running(const AppHandle& app, const std::string& job_id,
                                          const std::string& outcome_intent, std::string_view project_folder,
                                          std::string_view window_label, std::string_view run_owner,
                                          std::string_view kind) {
  // A new record is built and replaces any older one under the same id as a whole, so thread ids,
  // rounds, summary and seal of an earlier run do not carry over. The threads have to be set again
  // afterwards.
  TavrinJobRecord record;
  record.id = job_id;
  record.status = std::string(store::STATUS_RUNNING);
  record.outcome_intent = outcome_intent;
  record.project_folder = std::string(trim(project_folder));
  record.run_owner = std::string(trim(run_owner));
  record.kind = store::normalize_kind(kind);
  const std::string label(trim(window_label));
  // A blank label leaves the field unset instead of storing an empty text; stamp and
  // window_label_for pass that absence on as it is.
  if (!label.empty()) record.window_label = label;
  record.started_at_ms = store::epoch_ms_now();
  if (auto jobs = jobs_.lock()) {
    (**jobs)[job_id] = std::move(record);
  }
  {
    // The id may have ended before. Without this erase, ended_status would go on reporting the
    // earlier run's end for a job that is running again.
    std::lock_guard lock(ended_mutex_);
    ended_.erase(job_id);
  }
  // The first stored baseline wins, so one left from an earlier run would block the new one, and
  // the pulse would count that run's changes as well.
  clear_baseline(job_id);
  publish_changed(app);
}

// Pauses a job without settling it: the supervisor entry, task handle, mailbox and baseline are
// left alone, and mark_resumed_in_place can set it running again. The cleared seal tells this
// pause apart from mark_paused_by_user, which sets it.
void TavrinHostController::park_in_place(const AppHandle& app, const std::string& job_id, std::string summary,
                                         std::string pause_reason, std::optional<std::string> thread_id,
                                         std::uint32_t rounds) {
  {
    auto jobs = jobs_.lock();
    if (!jobs) return;
    auto it = (*jobs)->find(job_id);
    // A cancel is final here: a park that arrives after it neither changes the record nor
    // publishes.
    if (it == (*jobs)->end() || it->second.status == store::STATUS_CANCELLED) return;
    TavrinJobRecord& record = it->second;
    record.status = std::string(store::STATUS_PAUSED);
    record.summary = std::move(summary);
    record.blocker.reset();
    // Without a new thread id the record keeps the one it has, so parking never loses the job's
    // chat.
    if (thread_id) record.thread_id = std::move(thread_id);
    record.rounds = rounds;
    record.pause_reason = std::move(pause_reason);
    record.has_seal = false;
    record.finished_at_ms.reset();
  }
  publish_changed(app);
}

bool TavrinHostController::finish(const AppHandle& app, const std::string& job_id, const std::string& status,
                                  std::string summary, std::optional<std::string> blocker,
                                  std::optional<std::string> thread_id, std::uint32_t rounds) {
  bool cancel_won = false;
  {
    auto jobs = jobs_.lock();
    // When the lock fails there is no map to search, so the iterator is only default-built. The
    // next test must check `jobs` first, since such an iterator may not be compared with end().
    auto it = jobs ? (*jobs)->find(job_id) : decltype((*jobs)->find(job_id)){};
    if (!jobs || it == (*jobs)->end()) {
      // Even without a record the supervisor entry is released; seal_for_exit waits on those
      // entries and would otherwise sit out its deadline for this id.
      supervisor_.finish(job_id);
      (void)lite_interjects_.clear(job_id);
      return false;
    }
    // The settle and the check for an earlier cancel happen in one step under the jobs lock, so a
    // cancel cannot slip in between the two.
    cancel_won = !store::apply_settle(it->second, status, std::move(summary), std::move(blocker),
                                      std::move(thread_id), rounds, store::epoch_ms_now());
    // A cancel won over this late settle: the record keeps every field.
    if (cancel_won) supervisor_.finish(job_id);
  }
  // For a settle, the only snapshot that shows the settled record.
  publish_changed(app);
  if (cancel_won) return false;
  // Only statuses that do not stay listed are remembered as an end. This is written before the
  // record is erased, so that a caller who finds the record gone can already read the reason from
  // ended_status.
  if (!store::kept_after_settle(status)) {
    std::lock_guard lock(ended_mutex_);
    ended_[job_id] = status;
  }
  // The lock was released for the publish, so the record is erased by id; the iterator from the
  // first hold may no longer be valid.
  if (auto jobs = jobs_.lock()) {
    // A job that ended paused left its seal: it stays listed, with no task,
    // so that its card can resume it or end it for good, as after a restart.
    if (status != store::STATUS_PAUSED) (*jobs)->erase(job_id);
    // The sweep covers the whole map, not just this job, and drops each record whose own status is
    // not one that stays after a settle. No publish follows, so the windows see the shorter list
    // with the next change.
    std::erase_if(**jobs, [](const auto& entry) { return !store::kept_after_settle(entry.second.status); });
  }
  clear_baseline(job_id);
  // Released only after the record is settled and removed, because seal_for_exit takes a missing
  // supervisor entry as the sign that the job is done.
  supervisor_.finish(job_id);
  // Outside the jobs lock: the mailbox lock is never held with another.
  (void)lite_interjects_.clear(job_id);
  return true;
}

// Overwrites whatever status the record came with. The key refers to the record being moved, which
// works because a map entry builds its key before its value; if the id is already held, nothing is
// moved or changed.
void TavrinHostController::add_interrupted(TavrinJobRecord record) {
  record.status = std::string(store::STATUS_INTERRUPTED);
  if (auto jobs = jobs_.lock()) (*jobs)->try_emplace(record.id, std::move(record));
}

std::optional<std::string> TavrinHostController::ended_status(const std::string& job_id) {
  std::lock_guard lock(ended_mutex_);
  auto it = ended_.find(job_id);
  if (it == ended_.end()) return std::nullopt;
  return it->second;
}

// Removes the record without settling it: no end is noted for ended_status, and supervisor entry,
// handle and mailbox stay as they are.
void TavrinHostController::remove_peer_job(const AppHandle& app, const std::string& job_id) {
  if (auto jobs = jobs_.lock()) (*jobs)->erase(job_id);
  clear_baseline(job_id);
  publish_changed(app);
}

// Thread ids, rounds and start time are kept, so the job goes on where it was parked, unlike
// upsert_running, which starts a new record. An unknown id still publishes, but a failed lock does
// not.
void TavrinHostController::mark_resumed_in_place(const AppHandle& app, const std::string& job_id) {
  {
    auto jobs = jobs_.lock();
    if (!jobs) return;
    auto it = (*jobs)->find(job_id);
    if (it != (*jobs)->end()) {
      it->second.status = std::string(store::STATUS_RUNNING);
      it->second.summary.clear();
      it->second.pause_reason.reset();
      it->second.has_seal = false;
    }
  }
  publish_changed(app);
}

// ---- setting fields ----

void TavrinHostController::stamp(const AppHandle& app, const std::string& job_id, const std::string& thread_a,
                                 const std::string& thread_b) {
  // Folder and label are copied out so that the jobs lock is free before the stamper lock is
  // taken. An unknown job ends here, so its threads are never stamped.
  std::optional<std::pair<std::string, std::optional<std::string>>> fields;
  if (auto jobs = jobs_.lock()) {
    auto it = (*jobs)->find(job_id);
    if (it != (*jobs)->end()) fields.emplace(it->second.project_folder, it->second.window_label);
  }
  if (!fields) return;
  // The callback is copied under its lock and called with no lock held, so it may call back into
  // the registry and may take its time without blocking other jobs.
  ThreadStamper stamper;
  {
    std::lock_guard lock(stamper_mutex_);
    stamper = stamper_;
  }
  if (stamper) stamper(app, fields->first, job_id, thread_a, thread_b, fields->second);
}

void TavrinHostController::set_thread_id(const AppHandle& app, const std::string& job_id,
                                         const std::string& thread_id) {
  if (auto jobs = jobs_.lock()) {
    auto it = (*jobs)->find(job_id);
    if (it != (*jobs)->end()) it->second.thread_id = thread_id;
  }
  // The empty second thread goes to the stamper only; a thread B already on the record stays
  // there. Use set_coding_threads to change both, or set_lite_thread to clear B.
  stamp(app, job_id, thread_id, "");
  publish_changed(app);
}

void TavrinHostController::set_coding_threads(const AppHandle& app, const std::string& job_id,
                                              const std::string& thread_a, const std::string& thread_b) {
  if (auto jobs = jobs_.lock()) {
    auto it = (*jobs)->find(job_id);
    if (it != (*jobs)->end()) {
      it->second.thread_id = thread_a;
      it->second.thread_id_b = thread_b;
    }
  }
  stamp(app, job_id, thread_a, thread_b);
  publish_changed(app);
}

void TavrinHostController::set_live_actor(const AppHandle& app, const std::string& job_id,
                                          const std::optional<std::string>& actor) {
  // Cleaned before the comparison below, so that " a " and "a" count as the same actor and a blank
  // one clears the field.
  const std::optional<std::string> value = record_text_or_none(actor);
  {
    auto jobs = jobs_.lock();
    if (!jobs) return;
    auto it = (*jobs)->find(job_id);
    // An unchanged actor returns without publishing, which spares the windows a full snapshot each
    // time the same value is reported.
    if (it == (*jobs)->end() || it->second.live_actor == value) return;
    it->second.live_actor = value;
  }
  publish_changed(app);
}

void TavrinHostController::set_disk_pulse(std::string_view job_id, const DiskPulse& pulse) {
  auto jobs = jobs_.lock();
  if (!jobs) return;
  auto it = (*jobs)->find(std::string(trim(job_id)));
  if (it == (*jobs)->end()) return;
  // refresh_disk_pulse looks the folder up under an earlier hold of the lock, so the job may have
  // settled since. Checking the status again drops a pulse that comes too late.
  const std::string& status = it->second.status;
  if (status == store::STATUS_RUNNING || status == store::STATUS_CANCELLING) it->second.disk_pulse = pulse;
}

// ---- look-ups ----

std::set<std::string> TavrinHostController::live_job_ids() {
  std::set<std::string> out;
  if (auto jobs = jobs_.lock()) {
    for (const auto& [id, record] : **jobs) {
      // Only "running" counts here. A paused job is left out, although live_job_on_thread does
      // count it, and so is one that is being cancelled.
      if (record.status == store::STATUS_RUNNING) out.insert(id);
    }
  }
  return out;
}

std::optional<std::string> TavrinHostController::live_job_on_thread(std::string_view thread_id) {
  const std::string_view wanted = trim(thread_id);
  // A blank id must stop here, since it would match a record whose stored thread id is blank. Ids
  // are trimmed on both sides because set_thread_id and set_lite_thread store them as given.
  if (wanted.empty()) return std::nullopt;
  auto jobs = jobs_.lock();
  if (!jobs) return std::nullopt;
  // The map is sorted by id as text, so if two jobs share the chat the first in that order is
  // returned: "job-10" comes before "job-2".
  for (const auto& [id, record] : **jobs) {
    if (record.status != store::STATUS_RUNNING && record.status != store::STATUS_PAUSED) continue;
    const bool on_a = record.thread_id && trim(*record.thread_id) == wanted;
    const bool on_b = record.thread_id_b && trim(*record.thread_id_b) == wanted;
    if (on_a || on_b) return id;
  }
  return std::nullopt;
}

std::optional<std::string> TavrinHostController::running_job_driving_chat(std::string_view thread_id) {
  const std::string_view wanted = trim(thread_id);
  if (wanted.empty()) return std::nullopt;
  auto jobs = jobs_.lock();
  if (!jobs) return std::nullopt;
  for (const auto& [id, record] : **jobs) {
    // Narrower than live_job_on_thread: a paused job does not block the chat, so a person can type
    // there while it is parked.
    if (record.status != store::STATUS_RUNNING) continue;
    const std::string_view kind = trim(record.kind);
    // Design jobs are passed over as well as Lite takeovers, so neither kind is ever reported as
    // driving the chat.
    if (kind == store::KIND_LITE || kind == store::KIND_DESIGN) continue;
    const bool on_a = record.thread_id && trim(*record.thread_id) == wanted;
    const bool on_b = record.thread_id_b && trim(*record.thread_id_b) == wanted;
    if (on_a || on_b) return id;
  }
  return std::nullopt;
}

std::optional<std::string> TavrinHostController::coding_thread_for(std::string_view job_id) {
  auto jobs = jobs_.lock();
  if (!jobs) return std::nullopt;
  auto it = (*jobs)->find(std::string(trim(job_id)));
  if (it == (*jobs)->end()) return std::nullopt;
  return record_text_or_none(it->second.thread_id);
}

std::optional<std::string> TavrinHostController::coding_thread_b_for(std::string_view job_id) {
  auto jobs = jobs_.lock();
  if (!jobs) return std::nullopt;
  auto it = (*jobs)->find(std::string(trim(job_id)));
  if (it == (*jobs)->end()) return std::nullopt;
  return record_text_or_none(it->second.thread_id_b);
}

std::optional<std::string> TavrinHostController::window_label_for(const std::string& job_id) {
  auto jobs = jobs_.lock();
  if (!jobs) return std::nullopt;
  auto it = (*jobs)->find(job_id);
  if (it == (*jobs)->end()) return std::nullopt;
  return it->second.window_label;
}

std::optional<std::pair<std::string, std::string>> TavrinHostController::job_goal_fields(std::string_view job_id) {
  const std::string id(trim(job_id));
  if (id.empty()) return std::nullopt;
  auto jobs = jobs_.lock();
  if (!jobs) return std::nullopt;
  auto it = (*jobs)->find(id);
  if (it == (*jobs)->end()) return std::nullopt;
  return std::pair{it->second.outcome_intent, it->second.project_folder};
}

DiskPulse TavrinHostController::disk_pulse_for(std::string_view job_id) {
  const std::string id(trim(job_id));
  if (id.empty()) return {};
  auto jobs = jobs_.lock();
  if (!jobs) return {};
  auto it = (*jobs)->find(id);
  if (it == (*jobs)->end()) return {};
  return it->second.disk_pulse;
}

std::optional<TavrinJobRecord> TavrinHostController::record(const std::string& job_id) {
  auto jobs = jobs_.lock();
  if (!jobs) return std::nullopt;
  auto it = (*jobs)->find(job_id);
  if (it == (*jobs)->end()) return std::nullopt;
  return it->second;
}

// ---- task handles ----

void TavrinHostController::store_handle(const std::string& job_id, JobTaskHandle handle) {
  auto handles = handles_.lock();
  // A poisoned map releases the new handle; an older one is released too.
  if (handles) (**handles)[job_id] = std::move(handle);
}

void TavrinHostController::remove_handle(const std::string& job_id) {
  // Erasing the handle does not call its abort. A caller that wants the task stopped gets the
  // handle from take_handle and calls abort itself.
  if (auto handles = handles_.lock()) (*handles)->erase(job_id);
  (void)lite_interjects_.clear(job_id);
}

// ---- Lite takeovers ----

std::string TavrinHostController::briefing_for(std::string_view job_id) {
  auto jobs = jobs_.lock();
  if (!jobs) return {};
  auto it = (*jobs)->find(std::string(job_id));
  return it == (*jobs)->end() ? std::string() : it->second.briefing;
}

platform::Result<void> TavrinHostController::set_lite_briefing(const AppHandle& app, std::string_view job_id,
                                                               std::string_view briefing,
                                                               std::optional<std::string_view> outcome_intent) {
  const std::string trimmed(trim(briefing));
  {
    // A failed lock returns its error from here, before anything is changed or published. An
    // unknown job is no error and still reaches the publish below.
    auto jobs = VV_TRY(jobs_.lock());
    auto it = jobs->find(std::string(job_id));
    if (it != jobs->end()) {
      it->second.briefing = trimmed;
      // Briefing " fix tests " with intent "  " sets both fields to "fix tests"; with intent "
      // ship it " the outcome becomes "ship it". If both are blank, the briefing is emptied and
      // the old outcome stays.
      if (outcome_intent && !platform::text::is_blank(*outcome_intent)) {
        it->second.outcome_intent = std::string(trim(*outcome_intent));
      } else if (!trimmed.empty()) {
        it->second.outcome_intent = trimmed;
      }
    }
  }
  publish_changed(app);
  return {};
}

void TavrinHostController::set_lite_mint(const AppHandle& app, std::string_view job_id,
                                         std::string_view outcome_intent, std::string_view handback_trigger,
                                         std::string_view receipt_must_contain, std::string_view receipt_path) {
  {
    auto jobs = jobs_.lock();
    if (!jobs) return;
    auto it = (*jobs)->find(std::string(job_id));
    if (it == (*jobs)->end()) return;
    if (!platform::text::is_blank(outcome_intent)) it->second.outcome_intent = std::string(trim(outcome_intent));
    // These three are replaced even by blank text, so a new mint leaves no terms of the previous
    // one behind.
    it->second.handback_trigger = std::string(trim(handback_trigger));
    it->second.receipt_must_contain = std::string(trim(receipt_must_contain));
    it->second.receipt_path = std::string(trim(receipt_path));
  }
  publish_changed(app);
}

void TavrinHostController::set_lite_thread(const AppHandle& app, std::string_view job_id,
                                           std::string_view thread_id) {
  {
    auto jobs = jobs_.lock();
    if (!jobs) return;
    auto it = (*jobs)->find(std::string(job_id));
    if (it == (*jobs)->end()) return;
    it->second.thread_id = std::string(thread_id);
    // A takeover works in one chat. A thread B left here would still be matched by
    // live_job_on_thread and returned by coding_thread_b_for.
    it->second.thread_id_b.reset();
  }
  publish_changed(app);
}

platform::Result<void> TavrinHostController::set_live_lite_briefing(const AppHandle& app, std::string_view job_id,
                                                                    std::string_view briefing) {
  const std::string trimmed(trim(briefing));
  if (trimmed.empty()) return platform::fail(std::string(BRIEFING_EMPTY_TEXT));
  {
    // All checks and the write share one hold of the lock, so the job cannot settle or pause
    // between the status test and the change. Each refusal returns before the record is touched
    // and without a publish.
    auto jobs = VV_TRY(jobs_.lock());
    auto it = jobs->find(std::string(job_id));
    if (it == jobs->end()) return platform::fail(std::string(JOB_NOT_LIVE_TEXT));
    if (trim(it->second.kind) != store::KIND_LITE) return platform::fail(std::string(NOT_LITE_TEXT));
    if (it->second.status != store::STATUS_RUNNING) return platform::fail(std::string(NOT_RUNNING_TEXT));
    it->second.briefing = trimmed;
    it->second.outcome_intent = trimmed;
  }
  publish_changed(app);
  return {};
}

std::optional<JobTaskHandle> TavrinHostController::take_handle(const std::string& job_id) {
  auto handles = handles_.lock();
  if (!handles) return std::nullopt;
  auto it = (*handles)->find(job_id);
  if (it == (*handles)->end()) return std::nullopt;
  // Moved out and erased under the same lock, so of two callers racing to abort a job only one
  // gets the handle; the other gets nullopt.
  JobTaskHandle out = std::move(it->second);
  (*handles)->erase(it);
  return out;
}

bool TavrinHostController::has_handle(const std::string& job_id) {
  auto handles = handles_.lock();
  return handles && (*handles)->contains(job_id);
}

// ---- disk baselines ----

void TavrinHostController::store_baseline(std::string_view job_id, DiskBaseline baseline) {
  const std::string id(trim(job_id));
  if (id.empty()) return;
  (void)baselines_.store_baseline(id, std::move(baseline));
}

DiskBaseline TavrinHostController::get_or_capture_baseline(std::string_view job_id, std::string_view root) {
  auto baseline = baselines_.get_or_capture_baseline(trim(job_id), root);
  // If the baseline store fails, the caller still gets a baseline of the folder as it is now, but
  // this one is not kept, so a later call would capture again.
  if (!baseline) return disk_pulse::capture_baseline(root);
  return std::move(*baseline);
}

void TavrinHostController::clear_baseline(std::string_view job_id) {
  const std::string id(trim(job_id));
  if (id.empty()) return;
  (void)baselines_.clear(id);
}

bool TavrinHostController::has_baseline(std::string_view job_id) {
  auto held = baselines_.holds(trim(job_id));
  // A failed look-up reads as "no baseline", the same answer as for a job that has none.
  return held && *held;
}

void TavrinHostController::capture_run_baseline(std::string_view job_id, std::string_view project_folder) {
  disk_pulse::capture_run_baseline(baselines_, job_id, project_folder);
}

void TavrinHostController::refresh_disk_pulse(const AppHandle& app, std::string_view job_id) {
  // The comparison reaches the registry only through these three callbacks, each of which takes
  // and releases its own locks. They hold `this` and a reference to the caller's `app`, so they
  // must not be used after either is gone.
  disk_pulse::PulseRegistry registry;
  registry.live_project_folder = [this](std::string_view id) -> std::optional<std::string> {
    auto jobs = jobs_.lock();
    if (!jobs) return std::nullopt;
    auto it = (*jobs)->find(std::string(id));
    if (it == (*jobs)->end()) return std::nullopt;
    const std::string& status = it->second.status;
    // No folder is given for a job that is neither running nor being cancelled, the same two
    // statuses for which set_disk_pulse keeps a result.
    if (status != store::STATUS_RUNNING && status != store::STATUS_CANCELLING) return std::nullopt;
    return it->second.project_folder;
  };
  registry.store_pulse = [this](std::string_view id, const DiskPulse& pulse) { set_disk_pulse(id, pulse); };
  registry.publish = [this, &app] { publish_changed(app); };
  disk_pulse::refresh_disk_pulse(baselines_, registry, job_id);
}

// ---- views, wake lists and events ----

platform::Result<store::TavrinView> TavrinHostController::snapshot() {
  // Records are copied out first because wakes_for_job takes the wakes lock, which must not be
  // taken while the jobs lock is held. The wakes can therefore be slightly newer than the records
  // beside them.
  std::vector<TavrinJobRecord> records;
  {
    auto jobs = VV_TRY(jobs_.lock());
    records.reserve(jobs->size());
    for (const auto& [id, record] : *jobs) records.push_back(record);
  }
  records = store::snapshot_jobs(std::move(records));
  store::TavrinView view;
  // Counted on the list that snapshot_jobs returned, so the number agrees with the jobs in the
  // same view.
  view.running_count = store::running_count(records);
  for (const auto& record : records) {
    // One failed wake look-up fails the whole view, so a job is never shown with missing usage.
    // Each call copies the job's full wake list, which makes a publish dearer as the lists grow.
    auto wakes = VV_TRY(wakes_for_job(record.id));
    view.jobs.push_back(store::to_view(record, tavrin::ledger::JobUsageRollup::from_events(wakes)));
  }
  return view;
}

void TavrinHostController::publish_changed(const AppHandle& app) {
  auto view = snapshot();
  // A snapshot that fails is dropped without an event or an error; the change itself stays, and
  // the next publish that succeeds will show it.
  if (!view) return;
  emit_ordered(app, TAVRIN_CHANGED_EVENT, view->to_json());
}

platform::Result<void> TavrinHostController::push_wake(const AppHandle& app,
                                                       tavrin::ledger::AutopilotWakeEvent event) {
  // Copied because the event is moved into the list further down, while the key is needed for both
  // the list and the ledger.
  const std::string key = event.job_id;
  // A wake without a chat takes the record's thread A. This look-up sits in its own block so that
  // the jobs lock is released before the wakes lock is taken.
  if (!event.coding_thread_id || platform::text::is_blank(*event.coding_thread_id)) {
    auto jobs = VV_TRY(jobs_.lock());
    auto it = jobs->find(key);
    if (it != jobs->end() && it->second.thread_id && !platform::text::is_blank(*it->second.thread_id)) {
      event.coding_thread_id = it->second.thread_id;
    }
  }
  platform::OrderedJson shown;
  {
    auto wakes = VV_TRY(wakes_.lock());
    // Creates the list at the first wake, also for a job that has no record.
    auto& list = (*wakes)[key];
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const tavrin::ledger::AutopilotWakeEvent& e) { return e.wake_id == event.wake_id; });
    // The window has had every message an earlier wake of the job carried.
    shown = window_ledgers_[key].write(event);
    // The event may be moved only now, after the ledger has read it. Replacing in place keeps the
    // order: wakes w1, w2 and then w1 again leave the new w1 first and w2 second.
    if (same != list.end()) {
      *same = std::move(event);
    } else {
      list.push_back(std::move(event));
    }
  }
  // The payload was built under the wakes lock, but it is sent after the release, so no lock is
  // held while the event goes out.
  emit_ordered(app, TAVRIN_WAKE_EVENT, shown);
  return {};
}

platform::Result<std::vector<tavrin::ledger::AutopilotWakeEvent>> TavrinHostController::wakes_for_job(
    std::string_view job_id) {
  const std::string id(trim(job_id));
  if (id.empty()) return std::vector<tavrin::ledger::AutopilotWakeEvent>{};
  auto wakes = VV_TRY(wakes_.lock());
  // Settling a job does not remove its list, so its wakes can still be read afterwards, and a run
  // started again under the same id adds to them.
  auto it = wakes->find(id);
  if (it == wakes->end()) return std::vector<tavrin::ledger::AutopilotWakeEvent>{};
  return it->second;
}

std::vector<std::string> TavrinHostController::running_job_ids(bool with_lite) {
  std::vector<std::string> out;
  auto jobs = jobs_.lock();
  if (!jobs) return out;
  for (const auto& [id, record] : **jobs) {
    if (record.status != store::STATUS_RUNNING) continue;
    if (!with_lite && trim(record.kind) == store::KIND_LITE) continue;
    out.push_back(id);
  }
  return out;
}

std::vector<TavrinHostController::CancelEntry> TavrinHostController::cancel_entries(
    const std::vector<std::string>& job_ids) {
  std::vector<CancelEntry> out;
  out.reserve(job_ids.size());
  auto jobs = jobs_.lock();
  for (const auto& id : job_ids) {
    CancelEntry entry{id, std::nullopt, "", ""};
    // If the lock fails, each id still gets an entry with empty fields, so the result matches the
    // input in length and order and a cancel can go ahead by id alone.
    if (jobs) {
      if (auto it = (*jobs)->find(id); it != (*jobs)->end()) {
        entry.thread_id = it->second.thread_id;
        entry.run_owner = it->second.run_owner;
        entry.kind = it->second.kind;
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

bool TavrinHostController::mark_paused_by_user(const std::string& job_id) {
  auto jobs = jobs_.lock();
  if (!jobs) return false;
  auto it = (*jobs)->find(job_id);
  if (it == (*jobs)->end()) return false;
  TavrinJobRecord& record = it->second;
  record.status = std::string(store::STATUS_PAUSED);
  record.summary = std::string(store::PAUSED_BY_USER_SUMMARY);
  record.pause_reason = std::string(store::PAUSE_REASON_USER);
  // The seal marks a pause that can be resumed from its card. Thread ids and rounds are not
  // touched, so they remain for the resume.
  record.has_seal = true;
  return true;
}

std::uint32_t TavrinHostController::rounds_for(const std::string& job_id) {
  auto jobs = jobs_.lock();
  if (!jobs) return 0;
  auto it = (*jobs)->find(job_id);
  return it == (*jobs)->end() ? 0 : it->second.rounds;
}

void TavrinHostController::seal_for_exit(const AppHandle& app, std::chrono::milliseconds deadline,
                                         std::chrono::milliseconds poll) {
  // The jobs are told to pause before the windows are told to stop, so a job whose turn is cut off
  // already has its pause waiting. With no live job, exit does not wait at all.
  const std::vector<std::string> ids = supervisor_.disconnect_all();
  if (ids.empty()) return;
  platform::Json targets = platform::Json::array();
  if (auto jobs = jobs_.lock()) {
    for (const auto& id : ids) {
      auto it = (*jobs)->find(id);
      // A job without a record still gets a target, with an empty owner and a null thread, so the
      // list covers each id whenever the jobs lock can be taken.
      platform::Json target = {{"jobId", id}, {"runOwner", ""}, {"threadId", nullptr}};
      if (it != (*jobs)->end()) {
        target["runOwner"] = it->second.run_owner;
        if (it->second.thread_id) target["threadId"] = *it->second.thread_id;
      }
      targets.push_back(std::move(target));
    }
  }
  if (auto bus = app.get<turn_bus::HostTurnDispatch>()) bus->emit_kill(app, ids, targets);
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    bool any_live = false;
    for (const auto& id : ids) {
      // finish releases the supervisor entry, so an unknown state means that the job has settled;
      // one id still known keeps the wait going.
      if (supervisor_.state(id) != tavrin::supervisor::JOB_UNKNOWN) any_live = true;
    }
    // The clock is read after each scan, so even a zero deadline checks once. With the defaults
    // that is about 45 scans (1800 / 40), and a sleep begun at 1790 ms ends near 1830.
    if (!any_live || std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace tavrin_host
