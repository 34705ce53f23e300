#pragma once

// The jobs of a workspace that have ended (done, blocked, failed or
// cancelled), kept after the program stops so that the jobs panel can list
// them with their receipts and open their coding chats after a restart. The
// registry forgets a job once it settles and a seal only lives while a job
// can go on; this keeps the receipt the windows were sent, one file per job
// under "<workspace brain data dir>/tavrin-receipts/<job id>.json", the
// PAST_JOBS_KEPT_MAX of a workspace kept last. Each receipt records the
// number it was kept under ("keptSeq", its last member), so the cap drops
// the ones kept first even when a clock set back gave later keeps earlier
// end times.
//
// A receipt carries every wake's prompt and reasoning and can run to tens of
// megabytes, of which the panel shows a few fields. Beside each receipt the
// keep writes its listing, "<job id>.listing": the receipt with each wake
// cut to what the panel shows of it, or without its wakes when even cut they
// are more than a listing holds. Listing and keeping read only those and
// a receipt's last bytes, never a whole large receipt: one kept without a
// listing is read a line at a time. A keep or a listing also removes the
// temporary files a keep killed part-way through left in the folder.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "tavrin_host/registry/job_record.hpp"
#include "tavrin_host/views/job_events.hpp"

namespace tavrin_host::past_jobs {

inline constexpr std::string_view PAST_JOBS_FOLDER = "tavrin-receipts";
inline constexpr std::size_t PAST_JOBS_KEPT_MAX = 100;
inline constexpr std::string_view PAST_JOB_LISTING_EXTENSION = ".listing";
// The largest listing read, and the most a listing of one receipt gives:
// a receipt whose wakes, cut as the panel shows them, do not fit (a job of
// tens of thousands of wakes) is listed without its wakes, which the panel
// then does not count.
inline constexpr std::size_t PAST_JOB_LISTING_READ_MAX_BYTES = 4 * 1024 * 1024;
// A receipt without its listing (kept before listings were written, or one
// whose listing a crash between the two writes left out of date) is read
// whole up to this size and cut down as its listing would have been; a
// larger one is read a line at a time, keeping only what the listing gives.
inline constexpr std::size_t PAST_JOB_RECEIPT_READ_MAX_BYTES = 4 * 1024 * 1024;
// A receipt's keep number and end time are read from its last bytes.
inline constexpr std::size_t PAST_JOB_RECEIPT_TAIL_BYTES = 8 * 1024;
// The panel shows a line of a wake's summary, result and error; a listing
// keeps this many characters of each (a cut ends in "…"), so that a job
// whose wakes answered at length still lists every wake.
inline constexpr std::size_t LISTED_WAKE_TEXT_MAX_CHARS = 1000;
// How long a keep's temporary file must have sat unchanged before the next
// keep or listing takes it for one a killed keep left behind; a keep that
// still lives holds its file's lock and keeps it however long it stalls.
inline constexpr std::chrono::seconds PAST_JOB_TEMP_FILE_MIN_AGE = platform::fs::STALE_TEMP_FILE_AGE;

// Keeps the receipt of an ended job of its project folder, with its
// slot-B coding chat, its kind (a full job or a Designer's fight, both
// listed by the jobs panel) and the time it ended; a receipt of a job that
// can still go on (paused) is not kept. Replaces an earlier receipt of the
// same job (a resumed job that ended again) and drops those kept first
// beyond the cap, never the one it has just written.
platform::Result<void> keep_ended_job(const FinishedTavrinReceipt& receipt,
                                      const std::optional<std::string>& thread_id_b, std::int64_t ended_at_ms,
                                      std::string_view job_kind = store::KIND_FULL);

// keep_ended_job as the job settles now; a failure is said on stderr, and
// the windows are sent the end all the same.
void keep_if_ended(const FinishedTavrinReceipt& receipt, const std::optional<std::string>& thread_id_b,
                   std::string_view job_kind = store::KIND_FULL);

// The kept receipts of `project_folder`, latest end first (the one kept
// later first between equal ends), as the windows were sent them plus
// "jobKind", "threadIdB" (when there was one) and "endedAtMs", each wake cut
// to what the panel shows of it (its texts to LISTED_WAKE_TEXT_MAX_CHARS
// characters); files that cannot be read are left out. A
// folder that kept nothing, a relative path or the file system's root lists
// nothing, and a listing creates no folder.
std::vector<platform::Json> ended_jobs_of(const std::filesystem::path& project_folder);

}  // namespace tavrin_host::past_jobs
