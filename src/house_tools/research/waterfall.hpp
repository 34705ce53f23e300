#pragma once

// The job records and labels of a research tool card. A card's body is a
// waterfall: a pill with the card's label and one chip per job, a job being
// one question or query of the call. Settled jobs are all "completed" and
// share the call's answer; the running card (its jobs and its label) is
// painted with the live tool cards.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "house_tools/wire/catalogue.hpp"
#include "platform/json.hpp"

namespace house_tools::research {

// The first question in a settled label is cut to this many characters.
inline constexpr std::size_t SETTLED_LABEL_QUESTION_CHARS = 72;

// {"id", "question", "query", "status"} with the question trimmed, plus
// "answer" and "summary" (both the trimmed answer) when it is not blank.
platform::Json mint_waterfall_job(std::string_view id, std::string_view question, std::string_view status,
                                  const std::optional<std::string_view>& answer);

// One "completed" job per question, ids "{call_id}:{index}", each carrying the
// same answer.
platform::Json mint_settled_waterfall_jobs(std::string_view call_id, const std::vector<std::string>& questions,
                                           std::string_view answer);

// The label of a settled card. The count is the number of jobs, or of
// questions when there are no jobs: one or none names the first question
// ("Workspace research: …"), more give the count ("Workspace research · 3").
std::string waterfall_settled_face_label(wire::ToolKind kind, const std::vector<std::string>& questions,
                                         std::size_t question_count, std::size_t job_count);

}  // namespace house_tools::research
