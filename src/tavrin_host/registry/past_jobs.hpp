#pragma once

// The jobs of a workspace that have ended (done, blocked, failed or
// cancelled), kept after the program stops so that the jobs panel can list
// them with their receipts and open their coding chats after a restart. The
// registry forgets a job once it settles and a seal only lives while a job
// can go on; this keeps the receipt the windows were sent, one file per job
// under "<workspace brain data dir>/tavrin-receipts/<job id>.json", the
// newest PAST_JOBS_KEPT_MAX of a workspace.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "tavrin_host/registry/job_record.hpp"
#include "tavrin_host/views/job_events.hpp"

namespace tavrin_host::past_jobs {

inline constexpr std::string_view PAST_JOBS_FOLDER = "tavrin-receipts";
inline constexpr std::size_t PAST_JOBS_KEPT_MAX = 100;

// Keeps the receipt of an ended job of its project folder, with its
// slot-B coding chat, its kind (a full job or a Designer's fight, both
// listed by the jobs panel) and the time it ended; a receipt of a job that
// can still go on (paused) is not kept. Replaces an earlier receipt of the
// same job (a resumed job that ended again) and drops the oldest beyond the
// cap.
platform::Result<void> keep_ended_job(const FinishedTavrinReceipt& receipt,
                                      const std::optional<std::string>& thread_id_b, std::int64_t ended_at_ms,
                                      std::string_view job_kind = store::KIND_FULL);

// keep_ended_job as the job settles now; a failure is said on stderr, and
// the windows are sent the end all the same.
void keep_if_ended(const FinishedTavrinReceipt& receipt, const std::optional<std::string>& thread_id_b,
                   std::string_view job_kind = store::KIND_FULL);

// The kept receipts of `project_folder`, newest first, as the windows were
// sent them plus "jobKind", "threadIdB" (when there was one) and
// "endedAtMs"; files that cannot be read are left out.
std::vector<platform::Json> ended_jobs_of(const std::filesystem::path& project_folder);

}  // namespace tavrin_host::past_jobs
