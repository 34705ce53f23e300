#pragma once

// Jobs an earlier run of the program did not finish. A running job keeps its
// seal on disk as it goes, and every end of a job but a pause removes it, so
// a seal that no job of this run holds belongs to a job that is paused or
// whose process went away mid-job. At start-up each such job is listed as
// interrupted, so the window offers to resume or cancel it, and the coding
// turns its dead process left marked running are closed.

#include "tavrin_host/registry/controller.hpp"

namespace tavrin_host {

inline constexpr std::string_view INTERRUPTED_SUMMARY_TEXT =
    "The program stopped before this job ended. Resume it to go on from where it was, or cancel it.";

// Reads every workspace's seals under the data root; unreadable seals are
// left out (and on disk). Blocks on the files; run once before any job.
void take_up_interrupted_jobs(TavrinHostController& controller);

}  // namespace tavrin_host
