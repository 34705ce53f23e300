/*
 * Builds the JSON job records of a research card and the label it shows once settled. The settled
 * jobs are minted from the questions through the single-job function, and their number then
 * decides whether the label names a question or gives a count.
 */
#include "house_tools/research/waterfall.hpp"

#include "house_tools/receipts/readers.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::research {

using platform::Json;
using wire::ToolKind;

Json mint_waterfall_job(std::string_view id, std::string_view question, std::string_view status,
                        const std::optional<std::string_view>& answer) {
  const std::string trimmed(platform::text::trim(question));
  Json job{{"id", std::string(id)}, {"question", trimmed}, {"query", trimmed}, {"status", std::string(status)}};
  if (answer) {
    const std::string_view text = platform::text::trim(*answer);
    if (!text.empty()) {
      job["answer"] = std::string(text);
      job["summary"] = std::string(text);
    }
  }
  return job;
}

Json mint_settled_waterfall_jobs(std::string_view call_id, const std::vector<std::string>& questions,
                                 std::string_view answer) {
  const std::string_view trimmed = platform::text::trim(answer);
  Json jobs = Json::array();
  for (std::size_t i = 0; i < questions.size(); ++i) {
    // The index keeps ids apart within a call, even for equal questions: call "c7" with two
    // questions gives "c7:0" and "c7:1".
    jobs.push_back(
        mint_waterfall_job(std::string(call_id) + ":" + std::to_string(i), questions[i], "completed", trimmed));
  }
  return jobs;
}

std::string waterfall_settled_face_label(ToolKind kind, const std::vector<std::string>& questions,
                                         std::size_t question_count, std::size_t job_count) {
  if (kind != ToolKind::WebResearch && kind != ToolKind::CodebaseResearch) return wire::done_label(kind);
  const std::string_view base = kind == ToolKind::WebResearch ? "Web search" : "Workspace research";
  // The job count wins when there is one: 3 questions with 0 jobs count as 3, but with 1 job as 1,
  // which names the first question.
  const std::size_t count = job_count > 0 ? job_count : question_count;
  if (count >= 2) return std::string(base) + " · " + std::to_string(count);
  // An empty first question leaves the bare base text, with no colon.
  if (!questions.empty() && !questions.front().empty()) {
    return std::string(base) + ": " + receipts::truncate_tip(questions.front(), SETTLED_LABEL_QUESTION_CHARS);
  }
  return std::string(base);
}

}  // namespace house_tools::research
