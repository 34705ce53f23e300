#include "mcp/setup/job_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "mcp/setup/secrets.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/trim.hpp"

namespace mcp::setup {

namespace fs = std::filesystem;
using platform::fail;
using platform::Json;
using platform::Result;

namespace {

// A folder only its owner may enter; an existing one is no error.
Result<void> make_private_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return fail(platform::fs::os_text(errno));
}

Result<void> write_state(const fs::path& job_dir, const Json& state) {
  return platform::fs::write_file_atomic(job_dir / JOB_STATE_FILE, platform::dump_pretty(state) + "\n",
                                         {.mode_0600 = true});
}

// The parsed value when it is an object with a "phase" member.
std::optional<Json> job_object(std::string_view candidate) {
  auto parsed = platform::parse_json(candidate);
  if (!parsed || !parsed->is_object() || !parsed->contains("phase")) return std::nullopt;
  return std::move(*parsed);
}

// Bytes of candidate objects parsed per text at most. A legitimate final state
// is found within a few tries; this only bounds what a hostile output of
// nested objects can cost.
constexpr std::size_t PARSE_BUDGET_BYTES = 32 * JOB_SCAN_WINDOW_BYTES;

// Finds, for every "{", its matching "}" as a scan started at that brace sees
// it (outside a string at its start, strings and escapes followed from
// there), in one pass. Scans started at different braces may disagree about
// what is inside a string, but a scan is in one of three lexical states, and
// two scans in the same state at the same byte behave alike from there on. So
// at most three groups of scans are followed at once ("tracks"), each a stack
// of open braces; when two tracks reach the same state they merge, their
// stacks aligned from the top (the innermost open brace of each closes at the
// same next "}"). Each level holds the starts that close together.
std::vector<std::size_t> matching_braces(std::string_view text) {
  constexpr std::size_t NONE = std::string_view::npos;
  std::vector<std::size_t> match(text.size(), NONE);
  // Each level is a chain of starts, linked through `chained`, so that two
  // levels join in constant time.
  std::vector<std::size_t> chained(text.size(), NONE);
  struct Level {
    std::size_t head;
    std::size_t tail;
  };
  enum Lex : unsigned char { OUT, IN, ESCAPE };
  struct Track {
    Lex state;
    std::vector<Level> levels;  // innermost last
  };
  std::vector<Track> tracks;  // at most three, in distinct states
  tracks.reserve(4);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    Track* out = nullptr;
    for (auto& track : tracks) {
      if (track.state == OUT) out = &track;
    }
    if (c == '{') {
      if (out == nullptr) out = &tracks.emplace_back(Track{OUT, {}});
      out->levels.push_back(Level{i, i});
    } else if (c == '}' && out != nullptr) {
      for (std::size_t start = out->levels.back().head; start != NONE; start = chained[start]) match[start] = i;
      out->levels.pop_back();
    }
    for (auto& track : tracks) {
      switch (track.state) {
        case OUT: track.state = c == '"' ? IN : OUT; break;
        case IN: track.state = c == '"' ? OUT : (c == '\\' ? ESCAPE : IN); break;
        case ESCAPE: track.state = IN; break;
      }
    }
    // Tracks that reached the same state merge; empty ones are dropped.
    for (std::size_t a = 0; a < tracks.size(); ++a) {
      for (std::size_t b = a + 1; b < tracks.size();) {
        if (tracks[b].state != tracks[a].state) {
          ++b;
          continue;
        }
        auto& into = tracks[a].levels;
        auto& from = tracks[b].levels;
        if (into.size() < from.size()) std::swap(into, from);
        const std::size_t extra = into.size() - from.size();
        for (std::size_t level = 0; level < from.size(); ++level) {
          Level& joined = into[extra + level];
          chained[joined.tail] = from[level].head;
          joined.tail = from[level].tail;
        }
        tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(b));
      }
    }
    std::erase_if(tracks, [](const Track& track) { return track.levels.empty(); });
  }
  return match;
}

std::optional<Json> scan_for_job_object(std::string_view text) {
  if (text.size() > JOB_SCAN_WINDOW_BYTES) text = text.substr(text.size() - JOB_SCAN_WINDOW_BYTES);
  if (text.find('{') == std::string_view::npos) return std::nullopt;
  const std::vector<std::size_t> match = matching_braces(text);
  // Where "phase" is quoted: a candidate without one cannot hold the member.
  std::vector<std::size_t> phase_at;
  for (std::size_t at = text.find("\"phase\""); at != std::string_view::npos; at = text.find("\"phase\"", at + 1)) {
    phase_at.push_back(at);
  }
  std::size_t budget = PARSE_BUDGET_BYTES;
  for (std::size_t start = 0; start < text.size(); ++start) {
    if (text[start] != '{' || match[start] == std::string_view::npos) continue;
    const std::size_t end = match[start];
    auto phase = std::lower_bound(phase_at.begin(), phase_at.end(), start);
    if (phase == phase_at.end() || *phase > end) continue;
    const std::size_t length = end - start + 1;
    if (length > budget) return std::nullopt;
    budget -= length;
    if (auto found = job_object(text.substr(start, length))) return found;
  }
  return std::nullopt;
}

}  // namespace

Result<fs::path> jobs_out_root() {
  const fs::path root = VV_TRY(setup_root()) / JOBS_FOLDER_NAME;
  VV_TRY(make_private_folder(root));
  return root;
}

std::string uuid_like() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%llx", nanos > 0 ? static_cast<unsigned long long>(nanos) : 0ULL);
  return buffer;
}

Result<std::pair<std::string, fs::path>> create_job_folder(const fs::path& jobs_root) {
  // The clock moves on between tries, so a taken id is followed by a new one.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string id = "job-" + uuid_like();
    fs::path dir = jobs_root / id;
    if (::mkdir(dir.c_str(), 0700) == 0) return std::pair{std::move(id), std::move(dir)};
    if (errno != EEXIST) return fail(platform::fs::os_text(errno));
  }
  return fail(platform::fs::os_text(EEXIST));
}

Result<void> write_initial_job_state(const fs::path& job_dir, std::string_view job_id,
                                     const std::optional<std::string>& name) {
  std::error_code ec;
  fs::create_directories(job_dir, ec);
  if (ec) return fail(ec.message());
  Json state{{"artifacts", Json::object()},
             {"jobDir", platform::fs::path_to_text_lossy(job_dir)},
             {"jobId", std::string(job_id)},
             {"meta", Json{{"name", name ? Json(*name) : Json(nullptr)}}},
             {"phase", "queued"}};
  return write_state(job_dir, state);
}

Result<Json> read_job_json_file(const fs::path& job_dir) {
  const std::string text = VV_TRY(platform::fs::read_file(job_dir / JOB_STATE_FILE));
  return platform::parse_json(text);
}

BlueprintAuth read_blueprint_auth(const fs::path& server_dir) {
  BlueprintAuth out;
  auto text = platform::fs::read_file(server_dir / BLUEPRINT_FILE);
  if (!text) return out;
  auto blueprint = platform::parse_json(*text);
  if (!blueprint || !blueprint->is_object()) return out;
  if (const Json* auth = platform::find_member(*blueprint, "auth")) {
    out.auth_type = text_member(*auth, "type");
    out.auth_env_key = text_member(*auth, "env_key");
  }
  out.blueprint_id = text_member(*blueprint, "id");
  out.blueprint_name = text_member(*blueprint, "name");
  return out;
}

std::optional<Json> parse_job_json(std::string_view first, std::string_view second) {
  if (auto found = scan_for_job_object(first)) return found;
  return scan_for_job_object(second);
}

std::string truncate(std::string_view text, std::size_t max_bytes) {
  const std::string_view trimmed = platform::text::trim(text);
  if (trimmed.size() <= max_bytes) return std::string(trimmed);
  std::size_t cut = max_bytes;
  // Back off continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(trimmed[cut]) & 0xC0) == 0x80) --cut;
  return std::string(trimmed.substr(0, cut)) + "\u2026";
}

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  return platform::get_string(object, key);
}

std::optional<std::uint32_t> tool_count(const Json& job) {
  auto count_of = [](const Json* holder) -> std::optional<std::uint32_t> {
    const Json* count = holder == nullptr ? nullptr : platform::find_member(*holder, "toolCount");
    if (count == nullptr) return std::nullopt;
    if (count->is_number_unsigned()) return static_cast<std::uint32_t>(count->get<std::uint64_t>());
    if (count->is_number_integer() && count->get<std::int64_t>() >= 0) {
      return static_cast<std::uint32_t>(count->get<std::int64_t>());
    }
    return std::nullopt;
  };
  const Json* meta = platform::find_member(job, "meta");
  if (auto count = count_of(meta)) return count;
  return count_of(meta == nullptr ? nullptr : platform::find_member(*meta, "smoke"));
}

namespace {

// At most the last `max_bytes` of a file; a missing or unreadable file is
// empty.
std::string read_file_tail(const fs::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string out;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const auto size = static_cast<std::size_t>(info.st_size);
    const off_t from = static_cast<off_t>(size > max_bytes ? size - max_bytes : 0);
    char buffer[65536];
    off_t at = from;
    while (out.size() < max_bytes) {
      const ssize_t got = ::pread(fd, buffer, std::min(sizeof buffer, max_bytes - out.size()), at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

void finalize_job_if_stuck(const fs::path& job_dir, const std::optional<std::string>& error_when_silent) {
  auto state = read_job_json_file(job_dir);
  if (!state) return;
  const std::string phase = text_member(*state, "phase").value_or("failed");
  if (phase == "ready" || phase == "failed") return;
  const std::string log = read_file_tail(job_dir / STDERR_LOG_FILE, JOB_SCAN_WINDOW_BYTES);
  if (auto found = parse_job_json("", log)) {
    (void)write_state(job_dir, *found);
    return;
  }
  if (state->is_object()) {
    (*state)["phase"] = "failed";
    if (error_when_silent) {
      (*state)["error"] = *error_when_silent;
    } else if (!platform::text::trim(log).empty()) {
      (*state)["error"] = truncate(log, ERROR_TEXT_MAX_BYTES);
    } else {
      (*state)["error"] = std::string(NO_FINAL_STATE_TEXT);
    }
  }
  (void)write_state(job_dir, *state);
}

}  // namespace mcp::setup
