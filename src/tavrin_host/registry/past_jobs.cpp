#include "tavrin_host/registry/past_jobs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <set>
#include <utility>

#include "platform/fs/fs.hpp"
#include "platform/process/fd.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/utf8.hpp"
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
// What write_file_atomic puts between a file's name and its random suffix.
constexpr std::string_view TEMP_NAME_MARK = ".tmp-";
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
    auto it = wake.find(key);
    if (it == wake.end()) continue;
    if (it->is_string()) {
      out[std::string(key)] =
          platform::text::quote_prefix(it->template get_ref<const std::string&>(), LISTED_WAKE_TEXT_MAX_CHARS);
    } else {
      out[std::string(key)] = *it;
    }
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

// Reads a kept file a line at a time, a chunk at a time, never past the
// size it had when it was opened. A line longer than the caller keeps is
// given cut, and says so; the rest of it is passed over, not held.
class LineReader {
 public:
  explicit LineReader(const KeptFile& file) : file_(file) {}

  bool next(std::string& line, std::size_t keep, bool& cut) {
    line.clear();
    cut = false;
    bool any = false;
    while (true) {
      if (pos_ == buffer_.size() && !fill()) return any;
      any = true;
      const char* start = buffer_.data() + pos_;
      const std::size_t left = buffer_.size() - pos_;
      const void* found = std::memchr(start, '\n', left);
      const std::size_t take = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - start) : left;
      const std::size_t room = keep > line.size() ? keep - line.size() : 0;
      line.append(start, std::min(take, room));
      if (take > room) cut = true;
      pos_ += take;
      if (found != nullptr) {
        ++pos_;
        return true;
      }
    }
  }

 private:
  bool fill() {
    if (offset_ >= file_.size()) return false;
    const std::uint64_t left = file_.size() - offset_;
    auto chunk = file_.read(offset_, static_cast<std::size_t>(std::min<std::uint64_t>(left, LINE_READ_CHUNK_BYTES)));
    if (!chunk || chunk->empty()) {
      offset_ = file_.size();
      return false;
    }
    offset_ += chunk->size();
    buffer_ = std::move(*chunk);
    pos_ = 0;
    return true;
  }

  static constexpr std::size_t LINE_READ_CHUNK_BYTES = 1024 * 1024;
  const KeptFile& file_;
  std::uint64_t offset_ = 0;
  std::string buffer_;
  std::size_t pos_ = 0;
};

std::size_t indent_of(std::string_view line) {
  const std::size_t at = line.find_first_not_of(' ');
  return at == std::string_view::npos ? line.size() : at;
}

// The line without its indent and its separating comma.
std::string_view bare(std::string_view line) {
  line.remove_prefix(indent_of(line));
  if (line.ends_with(',')) line.remove_suffix(1);
  return line;
}

// Whether a member line at `indent` is one (`"key": ...`).
bool is_member_line(std::string_view line, std::size_t indent) {
  return indent_of(line) == indent && line.size() > indent && line[indent] == '"';
}

std::string_view key_of(std::string_view line, std::size_t indent) {
  const std::string_view rest = line.substr(indent + 1);
  return rest.substr(0, rest.find('"'));
}

// The lines of one member whose first line is `first`: one, or for an
// object or an array the lines down to its close at the same indent. Kept
// in `text` while they fit `budget` and no line was cut; else passed over
// and false.
bool read_member(LineReader& lines, std::string_view first, bool first_cut, std::size_t indent, std::size_t budget,
                 std::string& text) {
  text.assign(first);
  bool whole = !first_cut && text.size() <= budget;
  const std::string_view opened = bare(first);
  if (first_cut || !(opened.ends_with('{') || opened.ends_with('['))) return whole;
  std::string line;
  bool cut = false;
  while (lines.next(line, budget + 1, cut)) {
    const bool closes = indent_of(line) == indent && line.size() > indent && (line[indent] == '}' || line[indent] == ']');
    if (whole) {
      if (cut || text.size() + 1 + line.size() > budget) {
        whole = false;
        text.clear();
      } else {
        text += '\n';
        text += line;
      }
    }
    if (closes) return whole;
  }
  return false;
}

// A member line whose string value was cut, closed where a whole character
// of the string ends, so that what the line kept still reads.
std::optional<std::string> closed_cut_string(std::string_view line, std::size_t indent) {
  const std::size_t colon = line.find("\": \"", indent + 1);
  if (colon == std::string_view::npos) return std::nullopt;
  std::size_t at = colon + 4;
  std::size_t safe = at;
  while (at < line.size()) {
    const unsigned char c = static_cast<unsigned char>(line[at]);
    std::size_t length = 1;
    if (c == '"') return std::nullopt;
    if (c == '\\') {
      length = 2;
      if (at + 1 < line.size() && line[at + 1] == 'u') {
        length = 6;
        // A high surrogate reads only with the low one after it.
        if (at + 2 < line.size() && (line[at + 2] == 'd' || line[at + 2] == 'D') && at + 3 < line.size() &&
            std::string_view("89abAB").find(line[at + 3]) != std::string_view::npos) {
          length = 12;
        }
      }
    } else if (c >= 0x80) {
      const platform::text::Utf8Step step = platform::text::utf8_step(line, at);
      if (step.kind != platform::text::Utf8Step::Kind::valid) break;
      length = step.length;
    }
    if (at + length > line.size()) break;
    at += length;
    safe = at;
  }
  return std::string(line.substr(0, safe)) + '"';
}

// How much of one wake member line is kept: its key and as much of its
// text as the listing shows, however it is escaped.
constexpr std::size_t WAKE_LINE_KEEP_BYTES = 256 + LISTED_WAKE_TEXT_MAX_CHARS * 12;
// A listed member of a wake that is an object (usage, a gate's verdict).
constexpr std::size_t WAKE_MEMBER_MAX_BYTES = 64 * 1024;

bool is_listed_wake_key(std::string_view key) {
  return key == STRUCTURED_OUTPUT_KEY ||
         std::find(LISTED_WAKE_KEYS.begin(), LISTED_WAKE_KEYS.end(), key) != LISTED_WAKE_KEYS.end();
}

// One wake object, its opening line read: what the listing keeps of it.
Json scanned_wake(LineReader& lines) {
  Json wake = Json::object();
  std::string line;
  std::string text;
  bool cut = false;
  while (lines.next(line, WAKE_LINE_KEEP_BYTES, cut)) {
    if (indent_of(line) == 4 && line.size() > 4 && line[4] == '}') break;
    if (!is_member_line(line, 6)) continue;
    const std::string key(key_of(line, 6));
    const bool listed = is_listed_wake_key(key);
    if (!read_member(lines, line, cut, 6, listed ? WAKE_MEMBER_MAX_BYTES : 0, text)) {
      if (!listed || !cut) continue;
      auto closed = closed_cut_string(line, 6);
      if (!closed) continue;
      text = std::move(*closed);
    }
    Json member = object_of_members(text);
    for (auto& [name, value] : member.items()) {
      if (!wake.contains(name)) wake[name] = std::move(value);
    }
  }
  return listed_wake(wake);
}

// A receipt too large to read whole, listed from its lines: every member
// but the wakes whole while they fit the listing's bound, each wake cut to
// what the panel shows of it. When the wakes are more than the bound holds
// the listing leaves them out, so that the panel claims no count of them,
// and the room they took goes back to the members after them (the job's
// kind, its second chat, its end and its changed files).
std::optional<Json> listed_by_lines(const KeptFile& file) {
  LineReader lines(file);
  std::string line;
  std::string text;
  bool cut = false;
  if (!lines.next(line, 16, cut) || line != "{") return std::nullopt;
  std::size_t budget = PAST_JOB_LISTING_READ_MAX_BYTES;
  Json receipt = Json::object();
  while (lines.next(line, budget + 1, cut)) {
    if (indent_of(line) == 0 && line.starts_with('}')) break;
    if (!is_member_line(line, 2)) continue;
    if (!cut && line == "  \"wakes\": [") {
      const std::size_t budget_before_wakes = budget;
      Json wakes = Json::array();
      bool all_listed = true;
      while (lines.next(line, WAKE_LINE_KEEP_BYTES, cut)) {
        if (indent_of(line) == 2 && line.size() > 2 && line[2] == ']') break;
        if (indent_of(line) != 4) continue;
        if (bare(line) == "{") {
          Json wake = scanned_wake(lines);
          const std::size_t size = platform::dump_compact(wake).size();
          if (!all_listed || size > budget) {
            all_listed = false;
            continue;
          }
          budget -= size;
          wakes.push_back(std::move(wake));
        } else if (bare(line) == "{}") {
          wakes.push_back(Json::object());
        } else {
          // Not a wake: passed over with whatever it holds.
          (void)read_member(lines, line, cut, 4, 0, text);
        }
      }
      if (!all_listed || receipt.contains(WAKES_KEY)) {
        budget = budget_before_wakes;
      } else {
        receipt[std::string(WAKES_KEY)] = std::move(wakes);
      }
      continue;
    }
    if (!read_member(lines, line, cut, 2, budget, text)) continue;
    Json member = object_of_members(text);
    for (auto& [name, value] : member.items()) {
      if (receipt.contains(name)) continue;
      budget -= std::min(budget, text.size());
      receipt[name] = std::move(value);
    }
  }
  if (!has_job_id(receipt)) return std::nullopt;
  return listing_of(receipt);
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

// Every receipt of the folder, any order.
std::vector<Kept> kept_in(const stdfs::path& folder) {
  std::vector<Kept> out;
  std::error_code error;
  for (stdfs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const stdfs::path& path = it->path();
    const std::string job_id = path.stem().string();
    if (path.extension() != RECEIPT_EXTENSION || !is_plain_job_id(job_id)) continue;
    auto file = KeptFile::open(path);
    if (!file) continue;
    const Json tail = trailing_members(*file);
    out.push_back({path, job_id, kept_seq(tail), ended_at(tail)});
  }
  return out;
}

// What the listing gives for one receipt: its listing when that was written
// with the receipt as it stands, else the receipt itself read whole when it
// is small enough, else read from its lines, bounded.
std::optional<Json> listed(const Kept& kept) {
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
  return listed_by_lines(*file);
}

// A job that settled for good: no seal goes on from it.
bool is_ended_status(std::string_view status) {
  return status == store::STATUS_DONE || status == store::STATUS_BLOCKED || status == store::STATUS_FAILED ||
         status == store::STATUS_CANCELLED;
}

// A keep killed part-way through (kill -9, a crash) leaves the temporary
// file of its receipt or listing beside them for good. The next keep or
// listing removes those: only names our own writes give receipts and
// listings, only once they have sat unchanged for longer than any live
// write takes, and only while no writer holds their lock, so that a keep
// running meanwhile in another instance keeps its file however long it
// stalls.
void sweep_left_temp_files(const stdfs::path& folder) {
  std::set<std::string> targets;
  std::error_code error;
  for (stdfs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::size_t tmp = name.rfind(TEMP_NAME_MARK);
    if (!name.starts_with('.') || tmp == std::string::npos || tmp < 1) continue;
    const std::string target = name.substr(1, tmp - 1);
    for (const std::string_view extension : {RECEIPT_EXTENSION, PAST_JOB_LISTING_EXTENSION}) {
      if (!target.ends_with(extension)) continue;
      if (is_plain_job_id(std::string_view(target).substr(0, target.size() - extension.size()))) targets.insert(target);
    }
  }
  for (const std::string& target : targets) {
    (void)platform::fs::remove_stale_temp_files(folder / target, PAST_JOB_TEMP_FILE_MIN_AGE);
  }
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
  sweep_left_temp_files(folder);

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
  std::string listing_text = platform::dump_compact(listing);
  // Wakes more than a listing holds are left out here as a read of the
  // receipt leaves them out, so that the listing stays one that is read.
  if (listing_text.size() > PAST_JOB_LISTING_READ_MAX_BYTES) {
    listing.erase(std::string(WAKES_KEY));
    listing_text = platform::dump_compact(listing);
  }
  if (auto written = platform::fs::write_file_atomic(
          folder / file_name_of(receipt.job_id, PAST_JOB_LISTING_EXTENSION), listing_text);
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
  const stdfs::path folder = *data_dir / PAST_JOBS_FOLDER;
  sweep_left_temp_files(folder);
  std::vector<Kept> all = kept_in(folder);
  std::vector<std::size_t> order(all.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Latest end first; between equal ends, the one kept later.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (all[a].ended_at_ms != all[b].ended_at_ms) return all[a].ended_at_ms > all[b].ended_at_ms;
    return kept_before(all[b], all[a]);
  });
  for (const std::size_t i : order) {
    if (auto job = listed(all[i])) out.push_back(std::move(*job));
  }
  return out;
}

}  // namespace tavrin_host::past_jobs
