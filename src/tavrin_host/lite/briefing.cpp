/*
 * Accepts a new briefing for a running Lite job and builds a detached session from a job's record.
 * Both paths go through TavrinHostController, which holds the job data, so this code keeps no
 * state.
 */
#include "tavrin_host/lite/briefing.hpp"

#include "platform/text/trim.hpp"
#include "tavrin_host/backend/host_backend.hpp"

namespace tavrin_host::lite {

using platform::json_record::RecordReader;
using platform::text::trim;

// Both keys are required: a request without "briefing" fails while it is being read, before the
// blank checks come into play.
const RecordReader<SetTavrinLiteBriefingRequest>& SetTavrinLiteBriefingRequest::json_reader() {
  using R = SetTavrinLiteBriefingRequest;
  static const auto reader = RecordReader<R>("SetTavrinLiteBriefingRequest")
                                 .required("jobId", &R::job_id)
                                 .required("briefing", &R::briefing);
  return reader;
}

platform::Result<void> virelo_tavrin_lite_set_briefing(const app_shell::AppHandle& app,
                                                       TavrinHostController& controller,
                                                       const SetTavrinLiteBriefingRequest& request) {
  // A view into request.job_id, valid because the request outlives the call.
  const std::string_view job_id = trim(request.job_id);
  if (job_id.empty()) return platform::fail(std::string(JOB_ID_REQUIRED_TEXT));
  // The controller checks the briefing before it looks the job up, checks
  // kind and status and writes under one hold of its jobs lock, and
  // publishes once the lock is released.
  return controller.set_live_lite_briefing(app, job_id, request.briefing);
}

LiteSession lite_session_from_job(TavrinHostController& controller, std::string_view job_id,
                                  const std::filesystem::path& root) {
  LiteSession session;
  // The terms are copied out of the returned record, so the session does not depend on it
  // afterwards.
  if (auto record = controller.record(std::string(job_id))) {
    session.outcome_intent = record->outcome_intent;
    session.handback_trigger = record->handback_trigger;
    session.receipt_must_contain = record->receipt_must_contain;
    session.receipt_path = record->receipt_path;
    session.briefing = record->briefing;
  }
  // An empty root gives false without looking at the disk. This runs even when no record was
  // found.
  session.existing_project = !root.empty() && backend::workspace_root_has_any_file(root);
  return session;
}

}  // namespace tavrin_host::lite
