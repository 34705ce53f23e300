#include "tavrin_host/registry/past_jobs.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/fs/fs.hpp"
#include "platform/text/trim.hpp"
#include "platform/time/time.hpp"
#include "tavrin_host/registry/job_record.hpp"
#include "workspace_brain/file_locations.hpp"

namespace tavrin_host::past_jobs {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view RECEIPT_EXTENSION = ".json";
constexpr std::string_view ENDED_AT_KEY = "endedAtMs";

// One file name: a job id with a slash or a dot name names no file here.
bool is_plain_job_id(std::string_view job_id) {
  if (job_id.empty() || job_id == "." || job_id == "..") return false;
  return job_id.find('/') == std::string_view::npos && job_id.find('\0') == std::string_view::npos;
}

std::optional<stdfs::path> folder_of(const stdfs::path& project_folder) {
  auto dir = workspace_brain::workspace_brain_data_dir_for_root(project_folder);
  if (!dir) return std::nullopt;
  return *dir / PAST_JOBS_FOLDER;
}

std::int64_t ended_at(const platform::Json& receipt) {
  const platform::Json* at = platform::find_member(receipt, ENDED_AT_KEY);
  return at != nullptr && at->is_number_integer() ? at->get<std::int64_t>() : 0;
}

// Every kept receipt of the folder, any order.
std::vector<std::pair<stdfs::path, platform::Json>> read_all(const stdfs::path& folder) {
  std::vector<std::pair<stdfs::path, platform::Json>> out;
  std::error_code error;
  for (stdfs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const stdfs::path& path = it->path();
    if (path.extension() != RECEIPT_EXTENSION || !is_plain_job_id(path.stem().string())) continue;
    auto text = platform::fs::read_file(path);
    if (!text) continue;
    platform::Json receipt = platform::Json::parse(*text, nullptr, false);
    if (!receipt.is_object() || !receipt.contains("jobId") || !receipt["jobId"].is_string()) continue;
    out.emplace_back(path, std::move(receipt));
  }
  return out;
}

void newest_first(std::vector<std::pair<stdfs::path, platform::Json>>& receipts) {
  std::stable_sort(receipts.begin(), receipts.end(),
                   [](const auto& a, const auto& b) { return ended_at(a.second) > ended_at(b.second); });
}

// A job that settled for good: no seal goes on from it.
bool is_ended_status(std::string_view status) {
  return status == store::STATUS_DONE || status == store::STATUS_BLOCKED || status == store::STATUS_FAILED ||
         status == store::STATUS_CANCELLED;
}

}  // namespace

platform::Result<void> keep_ended_job(const FinishedTavrinReceipt& receipt,
                                      const std::optional<std::string>& thread_id_b, std::int64_t ended_at_ms,
                                      std::string_view job_kind) {
  if (!is_ended_status(receipt.status) || !is_plain_job_id(receipt.job_id)) return {};
  const std::string project(platform::text::trim(receipt.project_folder));
  if (project.empty()) return {};
  const auto folder = folder_of(project);
  if (!folder) return platform::fail("no data folder for " + project);
  std::error_code error;
  stdfs::create_directories(*folder, error);
  if (error) return platform::fail(error.message());

  platform::OrderedJson kept = receipt.to_json();
  // The window that started it is gone after a restart.
  kept.erase("windowLabel");
  const std::string_view kind = platform::text::trim(job_kind);
  kept["jobKind"] = std::string(kind.empty() ? store::KIND_FULL : kind);
  if (thread_id_b && !platform::text::is_blank(*thread_id_b)) kept["threadIdB"] = *thread_id_b;
  kept[std::string(ENDED_AT_KEY)] = ended_at_ms;
  VV_TRY(platform::fs::write_file_atomic(*folder / (receipt.job_id + std::string(RECEIPT_EXTENSION)),
                                         platform::dump_pretty(kept)));

  auto all = read_all(*folder);
  if (all.size() <= PAST_JOBS_KEPT_MAX) return {};
  newest_first(all);
  for (std::size_t i = PAST_JOBS_KEPT_MAX; i < all.size(); ++i) stdfs::remove(all[i].first, error);
  return {};
}

void keep_if_ended(const FinishedTavrinReceipt& receipt, const std::optional<std::string>& thread_id_b,
                   std::string_view job_kind) {
  if (auto kept = keep_ended_job(receipt, thread_id_b, platform::time::now_ms(), job_kind); !kept) {
    std::fprintf(stderr, "[desktop] receipt of job %s not kept: %s\n", receipt.job_id.c_str(), kept.error().c_str());
  }
}

std::vector<platform::Json> ended_jobs_of(const stdfs::path& project_folder) {
  std::vector<platform::Json> out;
  const auto folder = folder_of(project_folder);
  if (!folder) return out;
  auto all = read_all(*folder);
  newest_first(all);
  for (auto& [path, receipt] : all) out.push_back(std::move(receipt));
  return out;
}

}  // namespace tavrin_host::past_jobs
