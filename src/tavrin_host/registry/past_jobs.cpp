#include "tavrin_host/registry/past_jobs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/fs/fs.hpp"
#include "platform/process/fd.hpp"
#include "platform/text/trim.hpp"
#include "platform/time/time.hpp"
#include "tavrin_host/registry/job_record.hpp"
#include "workspace_brain/file_locations.hpp"

namespace tavrin_host::past_jobs {
namespace {

namespace stdfs = std::filesystem;
using platform::Json;

constexpr std::string_view RECEIPT_EXTENSION = ".json";
constexpr std::string_view ENDED_AT_KEY = "endedAtMs";
constexpr std::string_view KEPT_SEQ_KEY = "keptSeq";
constexpr std::string_view JOB_ID_KEY = "jobId";
constexpr std::string_view WAKES_KEY = "wakes";
// A receipt is written pretty: its own members each start a line with two
// spaces and a quote, deeper ones are indented further, and a string holds
// no raw newline. So a slice of the file can be cut at its own members.
constexpr std::string_view MEMBER_START = "\n  \"";

// What the panel shows of a wake: who woke, how it went and what it cost.
// Its prompt, reasoning and calls stay in the receipt.
constexpr std::array<std::string_view, 13> LISTED_WAKE_KEYS = {
    "wakeId", "jobId",          "atMs",   "actor",         "model",  "usage",    "resultSummary",
    "result", "decisionAction", "error",  "codingThreadId", "turnId", "elapsedMs"};
// The one wake whose structured answer the panel shows: a gate's verdict.
constexpr std::string_view GATE_ACTOR = "dispatch_join";
constexpr std::string_view STRUCTURED_OUTPUT_KEY = "structuredOutput";

// One file name: a job id with a slash or a dot name names no file here.
bool is_plain_job_id(std::string_view job_id) {
  if (job_id.empty() || job_id == "." || job_id == "..") return false;
  return job_id.find('/') == std::string_view::npos && job_id.find('\0') == std::string_view::npos;
}

std::string file_name_of(std::string_view job_id, std::string_view extension) {
  return std::string(job_id) + std::string(extension);
}

// A kept file opened for bounded reads. Only a regular file is read, and the
// open never waits, so a pipe put in a receipt's place cannot hold a listing.
class KeptFile {
 public:
  static std::optional<KeptFile> open(const stdfs::path& path) {
    platform::process::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return std::nullopt;
    return KeptFile(std::move(fd), static_cast<std::uint64_t>(info.st_size));
  }

  std::uint64_t size() const { return size_; }

  // Up to `count` bytes from `offset`; fewer when the file is shorter now.
  std::optional<std::string> read(std::uint64_t offset, std::size_t count) const {
    std::string out(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = ::pread(fd_.get(), out.data() + got, count - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
  }

  // The last `count` bytes (the whole file when it is shorter).
  std::optional<std::string> tail(std::size_t count) const {
    const std::uint64_t take = std::min<std::uint64_t>(size_, count);
    return read(size_ - take, static_cast<std::size_t>(take));
  }

 private:
  KeptFile(platform::process::UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  platform::process::UniqueFd fd_;
  std::uint64_t size_ = 0;
};

// The whole file when it holds at most `limit` bytes.
std::optional<std::string> read_bounded(const stdfs::path& path, std::size_t limit) {
  auto file = KeptFile::open(path);
  if (!file || file->size() > limit) return std::nullopt;
  auto text = file->read(0, static_cast<std::size_t>(file->size()));
  if (!text || text->size() > limit) return std::nullopt;
  return text;
}

// `members` (whole members of a receipt, each starting at MEMBER_START, with
// their separating commas) as one object.
Json object_of_members(std::string_view members) {
  std::string document = "{";
  document.append(members);
  while (!document.empty() && (document.back() == ',' || document.back() == ' ' || document.back() == '\n' ||
                               document.back() == '\r' || document.back() == '\t')) {
    document.pop_back();
  }
  document += '}';
  auto parsed = platform::parse_json(document);
  return parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
}

// The members a receipt ends with that lie wholly in its last bytes.
Json trailing_members(const KeptFile& file) {
  const auto tail = file.tail(PAST_JOB_RECEIPT_TAIL_BYTES);
  if (!tail) return Json::object();
  const std::size_t first = tail->find(MEMBER_START);
  const std::size_t close = tail->rfind('}');
  if (first == std::string::npos || close == std::string::npos || close < first) return Json::object();
  return object_of_members(std::string_view(*tail).substr(first, close - first));
}

// The members a receipt opens with that lie wholly in its first bytes: all
// but the last one that starts there, which may go on past them.
Json leading_members(const KeptFile& file) {
  const auto head = file.read(0, PAST_JOB_RECEIPT_HEAD_BYTES);
  if (!head) return Json::object();
  const std::size_t first = head->find(MEMBER_START);
  const std::size_t last = head->rfind(MEMBER_START);
  if (first == std::string::npos || last == first) return Json::object();
  return object_of_members(std::string_view(*head).substr(first, last - first));
}

std::int64_t ended_at(const Json& receipt) {
  const Json* at = platform::find_member(receipt, ENDED_AT_KEY);
  return at != nullptr && at->is_number_integer() ? at->get<std::int64_t>() : 0;
}

std::optional<std::int64_t> kept_seq(const Json& receipt) {
  const Json* seq = platform::find_member(receipt, KEPT_SEQ_KEY);
  if (seq == nullptr || !seq->is_number_integer()) return std::nullopt;
  return seq->get<std::int64_t>();
}

template <class J>
J listed_wake(const J& wake) {
  if (!wake.is_object()) return wake;
  J out = J::object();
  for (const std::string_view key : LISTED_WAKE_KEYS) {
    if (auto it = wake.find(key); it != wake.end()) out[std::string(key)] = *it;
  }
  const auto actor = wake.find("actor");
  if (actor != wake.end() && actor->is_string() && actor->template get<std::string>() == GATE_ACTOR) {
    if (auto it = wake.find(STRUCTURED_OUTPUT_KEY); it != wake.end()) out[std::string(STRUCTURED_OUTPUT_KEY)] = *it;
  }
  return out;
}

// The receipt as the listing gives it: every member but the keep number,
// each wake cut to what the panel shows.
template <class J>
J listing_of(const J& receipt) {
  J out = J::object();
  for (auto it = receipt.begin(); it != receipt.end(); ++it) {
    if (it.key() == KEPT_SEQ_KEY) continue;
    if (it.key() == WAKES_KEY && it->is_array()) {
      J wakes = J::array();
      for (const auto& wake : *it) wakes.push_back(listed_wake(wake));
      out[it.key()] = std::move(wakes);
      continue;
    }
    out[it.key()] = *it;
  }
  return out;
}

bool has_job_id(const Json& receipt) {
  const Json* id = platform::find_member(receipt, JOB_ID_KEY);
  return id != nullptr && id->is_string();
}

// One kept receipt: where it is and when it was kept, read from its last
// bytes alone.
struct Kept {
  stdfs::path path;
  std::string job_id;
  std::optional<std::int64_t> seq;
  std::int64_t ended_at_ms = 0;
};

// Kept first comes first: receipts from before keep numbers were recorded
// by their end times, then every other by the number it was kept under.
bool kept_before(const Kept& a, const Kept& b) {
  if (a.seq.has_value() != b.seq.has_value()) return !a.seq.has_value();
  if (a.seq != b.seq) return *a.seq < *b.seq;
  if (a.ended_at_ms != b.ended_at_ms) return a.ended_at_ms < b.ended_at_ms;
  return a.job_id < b.job_id;
}

// Every receipt of the folder, any order; `tails` gets each one's trailing
// members when asked for.
std::vector<Kept> kept_in(const stdfs::path& folder, std::vector<Json>* tails = nullptr) {
  std::vector<Kept> out;
  std::error_code error;
  for (stdfs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const stdfs::path& path = it->path();
    const std::string job_id = path.stem().string();
    if (path.extension() != RECEIPT_EXTENSION || !is_plain_job_id(job_id)) continue;
    auto file = KeptFile::open(path);
    if (!file) continue;
    Json tail = trailing_members(*file);
    out.push_back({path, job_id, kept_seq(tail), ended_at(tail)});
    if (tails != nullptr) tails->push_back(std::move(tail));
  }
  return out;
}

// What the listing gives for one receipt: its listing when that was written
// with the receipt as it stands, else the receipt itself read whole when it
// is small enough, else what its first and last bytes hold.
std::optional<Json> listed(const Kept& kept, const Json& tail) {
  const stdfs::path listing_path = kept.path.parent_path() / file_name_of(kept.job_id, PAST_JOB_LISTING_EXTENSION);
  if (kept.seq) {
    if (auto text = read_bounded(listing_path, PAST_JOB_LISTING_READ_MAX_BYTES)) {
      auto listing = platform::parse_json(*text);
      if (listing && listing->is_object() && has_job_id(*listing) && kept_seq(*listing) == kept.seq) {
        return listing_of(*listing);
      }
    }
  }
  auto file = KeptFile::open(kept.path);
  if (!file) return std::nullopt;
  if (file->size() <= PAST_JOB_RECEIPT_READ_MAX_BYTES) {
    auto text = file->read(0, static_cast<std::size_t>(file->size()));
    if (!text) return std::nullopt;
    auto receipt = platform::parse_json(*text);
    if (!receipt || !receipt->is_object() || !has_job_id(*receipt)) return std::nullopt;
    return listing_of(*receipt);
  }
  Json receipt = leading_members(*file);
  for (const auto& [key, value] : tail.items()) {
    if (!receipt.contains(key)) receipt[key] = value;
  }
  if (!has_job_id(receipt)) return std::nullopt;
  return listing_of(receipt);
}

// A job that settled for good: no seal goes on from it.
bool is_ended_status(std::string_view status) {
  return status == store::STATUS_DONE || status == store::STATUS_BLOCKED || status == store::STATUS_FAILED ||
         status == store::STATUS_CANCELLED;
}

void remove_kept(const Kept& kept) {
  std::error_code error;
  stdfs::remove(kept.path, error);
  stdfs::remove(kept.path.parent_path() / file_name_of(kept.job_id, PAST_JOB_LISTING_EXTENSION), error);
}

}  // namespace

platform::Result<void> keep_ended_job(const FinishedTavrinReceipt& receipt,
                                      const std::optional<std::string>& thread_id_b, std::int64_t ended_at_ms,
                                      std::string_view job_kind) {
  if (!is_ended_status(receipt.status) || !is_plain_job_id(receipt.job_id)) return {};
  const std::string project(platform::text::trim(receipt.project_folder));
  if (project.empty()) return {};
  auto data_dir = workspace_brain::workspace_brain_data_dir_for_root(project);
  if (!data_dir) return platform::fail("no data folder for " + project);
  const stdfs::path folder = *data_dir / PAST_JOBS_FOLDER;
  std::error_code error;
  stdfs::create_directories(folder, error);
  if (error) return platform::fail(error.message());

  std::vector<Kept> all = kept_in(folder);
  std::int64_t seq = 1;
  for (const Kept& kept : all) {
    if (kept.seq && *kept.seq >= seq) seq = *kept.seq + 1;
  }

  platform::OrderedJson kept = receipt.to_json();
  // The window that started it is gone after a restart.
  kept.erase("windowLabel");
  const std::string_view kind = platform::text::trim(job_kind);
  kept["jobKind"] = std::string(kind.empty() ? store::KIND_FULL : kind);
  if (thread_id_b && !platform::text::is_blank(*thread_id_b)) kept["threadIdB"] = *thread_id_b;
  kept[std::string(ENDED_AT_KEY)] = ended_at_ms;
  // Last, so that a receipt's final bytes say when it was kept.
  kept[std::string(KEPT_SEQ_KEY)] = seq;
  VV_TRY(platform::fs::write_file_atomic(folder / file_name_of(receipt.job_id, RECEIPT_EXTENSION),
                                         platform::dump_pretty(kept)));
  // The listing keeps the keep number, so that one left from an earlier keep
  // of the same job is never taken for this one.
  platform::OrderedJson listing = listing_of(kept);
  listing[std::string(KEPT_SEQ_KEY)] = seq;
  if (auto written = platform::fs::write_file_atomic(
          folder / file_name_of(receipt.job_id, PAST_JOB_LISTING_EXTENSION), platform::dump_pretty(listing));
      !written) {
    // The receipt stands; listings read it instead, bounded.
    std::fprintf(stderr, "[desktop] listing of job %s not kept: %s\n", receipt.job_id.c_str(),
                 written.error().c_str());
  }

  std::erase_if(all, [&](const Kept& other) { return other.job_id == receipt.job_id; });
  if (all.size() + 1 <= PAST_JOBS_KEPT_MAX) return {};
  std::sort(all.begin(), all.end(), kept_before);
  const std::size_t drop = all.size() + 1 - PAST_JOBS_KEPT_MAX;
  for (std::size_t i = 0; i < drop; ++i) remove_kept(all[i]);
  return {};
}

void keep_if_ended(const FinishedTavrinReceipt& receipt, const std::optional<std::string>& thread_id_b,
                   std::string_view job_kind) {
  if (auto kept = keep_ended_job(receipt, thread_id_b, platform::time::now_ms(), job_kind); !kept) {
    std::fprintf(stderr, "[desktop] receipt of job %s not kept: %s\n", receipt.job_id.c_str(), kept.error().c_str());
  }
}

std::vector<Json> ended_jobs_of(const stdfs::path& project_folder) {
  std::vector<Json> out;
  const auto data_dir = workspace_brain::workspace_brain_data_dir_for_root_without_create(project_folder);
  if (!data_dir) return out;
  std::vector<Json> tails;
  std::vector<Kept> all = kept_in(*data_dir / PAST_JOBS_FOLDER, &tails);
  std::vector<std::size_t> order(all.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Latest end first; between equal ends, the one kept later.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (all[a].ended_at_ms != all[b].ended_at_ms) return all[a].ended_at_ms > all[b].ended_at_ms;
    return kept_before(all[b], all[a]);
  });
  for (const std::size_t i : order) {
    if (auto job = listed(all[i], tails[i])) out.push_back(std::move(*job));
  }
  return out;
}

}  // namespace tavrin_host::past_jobs
