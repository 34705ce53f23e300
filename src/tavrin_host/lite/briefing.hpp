#pragma once

// The user's briefing of a running Lite takeover, and the read-only view of
// a takeover's standing terms that tasks outside the job's own task (the
// interjection replies) build from the job record.

#include <filesystem>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"
#include "tavrin_host/lite/session.hpp"
#include "tavrin_host/registry/controller.hpp"

namespace tavrin_host::lite {

inline constexpr std::string_view JOB_ID_REQUIRED_TEXT = "jobId is required.";

// The argument record of "virelo_tavrin_lite_set_briefing" (under "request").
struct SetTavrinLiteBriefingRequest {
  std::string job_id;
  std::string briefing;

  static const platform::json_record::RecordReader<SetTavrinLiteBriefingRequest>& json_reader();
};

// Replaces the briefing and the standing outcome intent of a running Lite
// takeover with the trimmed text; the loop carries it into its next proxy
// wake. Refusals, in this order: a blank job id, a blank briefing, a job
// that is not in the registry, a job of another kind, a job that is not
// running (paused or being cancelled). A refusal changes nothing.
platform::Result<void> virelo_tavrin_lite_set_briefing(const app_shell::AppHandle& app,
                                                       TavrinHostController& controller,
                                                       const SetTavrinLiteBriefingRequest& request);

// A takeover session holding only the job's standing terms (intent, trigger,
// receipt terms, receipt path, briefing) as the registry holds them now, and
// whether `root` holds a file; the rest as at start. A job that is gone
// gives empty terms. Changes to the copy are not written back.
LiteSession lite_session_from_job(TavrinHostController& controller, std::string_view job_id,
                                  const std::filesystem::path& root);

}  // namespace tavrin_host::lite
