/*
 * Turns seals left on disk into interrupted job records and hands them to the controller. Each job
 * goes one path: its seal is read and checked, a record is built from it, the turns of that
 * record's chats are closed, and the record is moved into the controller. A failure stays with its
 * own job, so the loop goes on to the next one.
 */
#include "tavrin_host/registry/interrupted_jobs.hpp"

#include <cstdio>

#include "platform/text/trim.hpp"
#include "tavrin/seals/seal.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace tavrin_host {

namespace {

// Blank text counts as absent, so a caller can test the result alone: "  t1 " gives "t1", and "
// " gives nullopt.
std::optional<std::string> present(const std::optional<std::string>& text) {
  if (!text || platform::text::is_blank(*text)) return std::nullopt;
  return std::string(platform::text::trim(*text));
}

store::TavrinJobRecord record_of(const tavrin::seals::TavrinSeal& seal) {
  store::TavrinJobRecord record;
  record.id = seal.job_id;
  record.status = std::string(store::STATUS_INTERRUPTED);
  record.outcome_intent = seal.outcome_intent;
  record.summary = std::string(INTERRUPTED_SUMMARY_TEXT);
  record.project_folder = std::string(platform::text::trim(seal.project_folder));
  record.run_owner = std::string(store::OWNER_VIRELO_HOST);
  record.kind = std::string(store::KIND_FULL);
  record.thread_id = present(seal.thread_id);
  // The session's chat id is only a fallback; a blank id in the seal also leads here, since
  // present() has already turned it into nullopt.
  if (!record.thread_id) record.thread_id = present(seal.session.coding_thread_id);
  record.thread_id_b = present(seal.session.coding_thread_id_b);
  record.rounds = seal.rounds;
  record.started_at_ms = seal.paused_at_ms;
  record.pause_reason = std::string(tavrin::seals::pause_reason_name(seal.pause_reason));
  record.has_seal = true;
  return record;
}

// The turn a killed job's coding chat was in the middle of stays "running"
// in the history until something closes it; nothing of that process will.
void close_left_running_turns(const store::TavrinJobRecord& record) {
  auto database = workspace_brain::workspace_brain_sqlite_path_for_root(record.project_folder);
  if (!database) return;
  for (const auto& thread : {record.thread_id, record.thread_id_b}) {
    if (!thread) continue;
    if (auto closed = workspace_brain::close_turns_left_running(*database, *thread); !closed) {
      std::fprintf(stderr, "[desktop] turns of interrupted job %s not closed: %s\n", record.id.c_str(),
                   closed.error().c_str());
    }
  }
}

}  // namespace

void take_up_interrupted_jobs(TavrinHostController& controller) {
  for (const auto& dir : workspace_brain::existing_workspace_brain_data_dirs()) {
    for (const auto& job_id : tavrin::seals::sealed_job_ids(dir)) {
      auto seal = tavrin::seals::read_seal(dir, job_id);
      if (!seal) {
        std::fprintf(stderr, "[desktop] interrupted job %s not listed: %s\n", job_id.c_str(), seal.error().c_str());
        continue;
      }
      // A seal must name the job it was listed under and a project folder, which the turn closing
      // needs to find its database; otherwise it is skipped without a log line.
      if (seal->job_id != job_id || platform::text::is_blank(seal->project_folder)) continue;
      store::TavrinJobRecord record = record_of(*seal);
      // Must come before the move below, which gives the record away. A failure to close turns is
      // only logged, so the job is still listed.
      close_left_running_turns(record);
      controller.add_interrupted(std::move(record));
    }
  }
}

}  // namespace tavrin_host
