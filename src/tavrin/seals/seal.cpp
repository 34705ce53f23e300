/*
 * Keeps a paused job as a JSON file named after its job id in SEALS_FOLDER, and reads it back. A
 * write goes to a temporary file beside the final one, which is flushed, renamed over the final
 * name and followed by a flush of the folder, so a crash leaves the old seal or the new one and
 * not half of either. A read checks the encoding, then the fields, then the schema version.
 * TavrinSeal::to_json() and json_reader() have to agree on every key, and the ValueReader
 * functions at the end parse the pause reason and the pending flight for that reader.
 */
#include "tavrin/seals/seal.hpp"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "platform/fs/fs.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/time.hpp"

namespace tavrin::seals {

namespace stdfs = std::filesystem;
using platform::OrderedJson;

namespace {

// Indexed by the numeric value of PauseReason in both directions, so the order must follow the
// enum. The names are stored in seals: renaming one makes files that hold it unreadable.
constexpr std::array<std::string_view, 5> PAUSE_REASON_NAMES = {"user", "tokens", "provider", "disconnect", "error"};
constexpr std::string_view KIND_MESSAGE = "message";
constexpr std::string_view KIND_PARALLEL = "parallel";
constexpr std::string_view SEAL_EXTENSION = ".json";
// Its last extension is ".tmp", so a temporary file left behind by a crash is not listed by
// sealed_job_ids().
constexpr std::string_view SEAL_TEMP_EXTENSION = ".json.tmp";

// In the same folder as the final file, because a rename replaces its target in one step only
// within one file system. The name is fixed per job, so a leftover is overwritten by the next
// write.
stdfs::path seal_temp_path(const stdfs::path& root, std::string_view job_id) {
  return root / SEALS_FOLDER / (std::string(job_id) + std::string(SEAL_TEMP_EXTENSION));
}

// A write may take fewer bytes than offered: if 4 of 10 are taken, the next call offers the
// remaining 6. A call interrupted by a signal is repeated.
platform::Result<void> write_all_to(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::fail(platform::fs::os_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Flushes a folder's entries, so that a rename or a new file in it survives
// a crash. File systems that cannot flush a folder (EINVAL) keep the rename.
platform::Result<void> flush_folder(const stdfs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return platform::fail(platform::fs::os_text(errno));
  const int rc = ::fsync(fd);
  // Saved before the close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (rc != 0 && error != EINVAL) return platform::fail(platform::fs::os_text(error));
  return {};
}

// The temporary file written and flushed; removed again when that fails.
platform::Result<void> write_temp_file(const stdfs::path& temp, std::string_view text) {
  // O_TRUNC clears a leftover from an earlier crash, O_NOFOLLOW makes the open fail if the name is
  // a symbolic link, and 0600 gives a new file to its owner alone.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return platform::fail(platform::fs::os_text(errno));
  auto written = write_all_to(fd, text);
  // The flush must come before the rename in write_seal(); otherwise the final name could survive
  // a crash while the content does not.
  if (written && ::fsync(fd) != 0) written = platform::fail(platform::fs::os_text(errno));
  // The file is closed whatever happened before, but an error from closing is reported only if
  // writing and flushing worked, so the first error is the one kept.
  if (::close(fd) != 0 && written) written = platform::fail(platform::fs::os_text(errno));
  if (!written) ::unlink(temp.c_str());
  return written;
}

platform::Result<void> fail_with(std::string_view prefix, std::string_view detail) {
  return platform::fail(std::string(prefix) + std::string(detail));
}

// "Unsupported Tavrin seal schema 2 (expected 1)."
std::string unsupported_schema_text(std::uint64_t version) {
  return "Unsupported Tavrin seal schema " + std::to_string(version) + " (expected " +
         std::to_string(SEAL_SCHEMA_VERSION) + ").";
}

}  // namespace

// The index is not checked, so the value must be one of the enum's own.
std::string_view pause_reason_name(PauseReason reason) {
  return PAUSE_REASON_NAMES[static_cast<std::size_t>(reason)];
}

namespace {

// The name must match exactly, case included; anything else gives nothing and leaves the error to
// the caller.
std::optional<PauseReason> pause_reason_from_name(std::string_view name) {
  for (std::size_t i = 0; i < PAUSE_REASON_NAMES.size(); ++i) {
    if (PAUSE_REASON_NAMES[i] == name) return static_cast<PauseReason>(i);
  }
  return std::nullopt;
}

}  // namespace

// Leaves handoffs empty, as parallel() leaves text and slot; kind tells which of the fields count.
PendingFlight PendingFlight::message(std::string text, std::string slot) {
  PendingFlight out;
  out.kind = Kind::message;
  out.text = std::move(text);
  out.slot = std::move(slot);
  return out;
}

PendingFlight PendingFlight::parallel(std::vector<PendingHandoff> handoffs) {
  PendingFlight out;
  out.kind = Kind::parallel;
  out.handoffs = std::move(handoffs);
  return out;
}

// Writes only the fields of its own kind, for example {"kind": "message", "text": "go on", "slot":
// "a"}. ValueReader<PendingFlight> reads the same form back.
OrderedJson PendingFlight::to_json() const {
  OrderedJson out = OrderedJson::object();
  if (kind == Kind::message) {
    out["kind"] = KIND_MESSAGE;
    out["text"] = text;
    out["slot"] = slot;
    return out;
  }
  out["kind"] = KIND_PARALLEL;
  OrderedJson list = OrderedJson::array();
  for (const auto& handoff : handoffs) {
    OrderedJson item = OrderedJson::object();
    item["slot"] = handoff.slot;
    item["text"] = handoff.text;
    list.push_back(std::move(item));
  }
  out["handoffs"] = std::move(list);
  return out;
}

TavrinSeal TavrinSeal::create(std::string_view job_id, std::string_view project_folder,
                              std::string_view outcome_intent, std::string_view notes, std::uint32_t rounds,
                              PauseReason reason, session::TavrinSession session, prep::PrepReceipt prep,
                              std::string_view driver_model) {
  // The schema version and the pending flight keep their defaults; a caller that has a flight to
  // keep must set it afterwards.
  TavrinSeal seal;
  seal.job_id = std::string(job_id);
  seal.project_folder = std::string(project_folder);
  seal.outcome_intent = std::string(outcome_intent);
  seal.notes_for_coding_agent_supervisor = std::string(notes);
  // Must be read before the session is moved away below. The copy gives a resume a second place to
  // find the thread.
  seal.thread_id = session.coding_thread_id;
  seal.rounds = rounds;
  seal.pause_reason = reason;
  // A system clock set before 1970 gives 0 instead of a negative time.
  seal.paused_at_ms = std::max<std::int64_t>(0, platform::time::now_ms());
  seal.session = std::move(session);
  seal.prep = std::move(prep);
  seal.driver_model = std::string(driver_model);
  return seal;
}

// A missing thread or flight is written as null rather than left out, so each seal has the same
// keys.
OrderedJson TavrinSeal::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["schemaVersion"] = schema_version;
  out["jobId"] = job_id;
  out["projectFolder"] = project_folder;
  out["outcomeIntent"] = outcome_intent;
  out["notesForCodingAgentSupervisor"] = notes_for_coding_agent_supervisor;
  out["threadId"] = thread_id ? OrderedJson(*thread_id) : OrderedJson();
  out["rounds"] = rounds;
  out["pauseReason"] = pause_reason_name(pause_reason);
  out["pausedAtMs"] = paused_at_ms;
  out["session"] = session.to_json();
  out["prep"] = prep.to_json();
  out["driverModel"] = driver_model;
  out["pendingFlight"] = pending_flight ? pending_flight->to_json() : OrderedJson();
  return out;
}

// Built once, on first use, and shared from then on. A file may lack the optional keys and still
// load, so a key added here as required would shut out the seals already on disk that do not have
// it.
const platform::json_record::RecordReader<TavrinSeal>& TavrinSeal::json_reader() {
  using S = TavrinSeal;
  static const auto reader =
      platform::json_record::RecordReader<S>("TavrinSeal")
          .required("schemaVersion", &S::schema_version)
          .required("jobId", &S::job_id)
          .required("projectFolder", &S::project_folder)
          .required("outcomeIntent", &S::outcome_intent)
          .optional("notesForCodingAgentSupervisor", &S::notes_for_coding_agent_supervisor)
          .optional("threadId", &S::thread_id)
          .required("rounds", &S::rounds)
          .required("pauseReason", &S::pause_reason)
          .required("pausedAtMs", &S::paused_at_ms)
          .required("session", &S::session)
          .required("prep", &S::prep)
          .optional("driverModel", &S::driver_model)
          .optional("pendingFlight", &S::pending_flight);
  return reader;
}

namespace {

// Not empty, not "." or "..", and without "/" or NUL: one file name.
bool is_plain_job_id(std::string_view job_id) {
  if (job_id.empty() || job_id == "." || job_id == "..") return false;
  // With a "/" the file would land in another folder, and a NUL would cut the name short once the
  // path goes to the system as a C string.
  return job_id.find('/') == std::string_view::npos && job_id.find('\0') == std::string_view::npos;
}

}  // namespace

// Does not check the id; the functions below do that with is_plain_job_id() before they build a
// path.
stdfs::path seal_path(const stdfs::path& root, std::string_view job_id) {
  return root / SEALS_FOLDER / (std::string(job_id) + std::string(SEAL_EXTENSION));
}

std::string seal_text(const TavrinSeal& seal) { return platform::dump_pretty(seal.to_json()); }

platform::Result<void> write_seal(const TavrinSeal& seal, const stdfs::path& root) {
  if (!is_plain_job_id(seal.job_id)) return fail_with(WRITE_PREFIX, NOT_A_PLAIN_JOB_ID_TEXT);
  const stdfs::path folder = root / SEALS_FOLDER;
  std::error_code error;
  // Asked before the folder is created, since afterwards it is there either way. An error from
  // this look counts as no folder and is replaced by the outcome of the next call.
  const bool had_folder = stdfs::is_directory(folder, error);
  stdfs::create_directories(folder, error);
  if (error) return fail_with(CREATE_DIRECTORY_PREFIX, error.message());
  if (!had_folder) {
    // The new folder's own entry must survive a crash as well as the seal.
    if (auto flushed = flush_folder(folder.parent_path()); !flushed) {
      return fail_with(CREATE_DIRECTORY_PREFIX, flushed.error());
    }
  }
  const stdfs::path temp = seal_temp_path(root, seal.job_id);
  if (auto written = write_temp_file(temp, seal_text(seal)); !written) return fail_with(WRITE_PREFIX, written.error());
  // Replaces an earlier seal of the job in one step, so a reader finds the old text or the new
  // one, whole.
  if (::rename(temp.c_str(), seal_path(root, seal.job_id).c_str()) != 0) {
    return fail_with(FINALIZE_PREFIX, platform::fs::os_text(errno));
  }
  // Makes the rename itself last through a crash. When this fails the caller gets an error
  // although the new seal already stands under its final name.
  if (auto flushed = flush_folder(folder); !flushed) return fail_with(FINALIZE_PREFIX, flushed.error());
  return {};
}

platform::Result<TavrinSeal> read_seal(const stdfs::path& root, std::string_view job_id) {
  if (!is_plain_job_id(job_id)) return platform::fail(std::string(READ_PREFIX) + std::string(NOT_A_PLAIN_JOB_ID_TEXT));
  auto text = platform::fs::read_file(seal_path(root, job_id));
  if (!text) return platform::fail(std::string(READ_PREFIX) + text.error());
  // Checked ahead of the parser, so broken bytes are reported as a read error and not as a parse
  // error.
  if (!platform::text::is_valid_utf8(*text)) {
    return platform::fail(std::string(READ_PREFIX) + "stream did not contain valid UTF-8");
  }
  auto seal = TavrinSeal::json_reader().read_text(*text);
  if (!seal) return platform::fail(std::string(PARSE_PREFIX) + seal.error());
  // Comes after the whole record was read, so a file of another schema that also lacks a required
  // key is reported as a parse error instead.
  if (seal->schema_version != SEAL_SCHEMA_VERSION) return platform::fail(unsupported_schema_text(seal->schema_version));
  return seal;
}

// An unusable id and a file system error both count as no seal.
bool seal_exists(const stdfs::path& root, std::string_view job_id) {
  if (!is_plain_job_id(job_id)) return false;
  std::error_code error;
  return stdfs::is_regular_file(seal_path(root, job_id), error);
}

// Succeeds when the id is not a plain name or stat does not find the file, so a caller can delete
// without knowing whether a seal was written.
platform::Result<void> delete_seal(const stdfs::path& root, std::string_view job_id) {
  if (!is_plain_job_id(job_id)) return {};
  const stdfs::path path = seal_path(root, job_id);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  if (::unlink(path.c_str()) != 0) return fail_with(DELETE_PREFIX, platform::fs::os_text(errno));
  return {};
}

std::vector<std::string> sealed_job_ids(const stdfs::path& root) {
  std::vector<std::string> out;
  std::error_code error;
  // A missing folder sets the error at once and gives an empty list; an error on the way ends the
  // loop and keeps the ids found so far.
  for (stdfs::directory_iterator it(root / SEALS_FOLDER, error), end; !error && it != end; it.increment(error)) {
    const stdfs::path& path = it->path();
    // Compares only the last extension: "job1.json" passes, "job1.json.tmp" does not.
    if (path.extension() != ".json") continue;
    std::string id = path.stem().string();
    // Building the path again from the id proves that the other functions would reach this very
    // file by it.
    if (is_plain_job_id(id) && seal_path(root, id) == path) out.push_back(std::move(id));
  }
  // A directory is listed in no set order, so sorting gives callers a steady one.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tavrin::seals

namespace platform::json_record {

using tavrin::seals::PauseReason;
using tavrin::seals::PendingFlight;
using tavrin::seals::PendingHandoff;

namespace {

Result<PauseReason> pause_reason_named(std::string_view name, const Node& at, const Context& context) {
  if (auto reason = tavrin::seals::pause_reason_from_name(name)) return *reason;
  // Used only for the error text, but has to name the same reasons as PAUSE_REASON_NAMES.
  static const std::vector<std::string> names = {"user", "tokens", "provider", "disconnect", "error"};
  return fail(context.at(texts::unknown_variant(name, names), at.end));
}

// One form for each kind lets each have its own required keys: a message without a slot is
// refused, while a parallel flight needs only its handoffs.
struct PendingMessageForm {
  std::string text;
  std::string slot;
};

struct PendingParallelForm {
  std::vector<PendingHandoff> handoffs;
};

const RecordReader<PendingMessageForm>& pending_message_reader() {
  static const auto reader = RecordReader<PendingMessageForm>("PendingFlight")
                                 .required("text", &PendingMessageForm::text)
                                 .required("slot", &PendingMessageForm::slot);
  return reader;
}

const RecordReader<PendingParallelForm>& pending_parallel_reader() {
  static const auto reader =
      RecordReader<PendingParallelForm>("PendingFlight").required("handoffs", &PendingParallelForm::handoffs);
  return reader;
}

}  // namespace

Result<PauseReason> ValueReader<PauseReason>::read(const Node& node, const Context& context) {
  if (node.kind == Node::Kind::string) return pause_reason_named(node.string, node, context);
  // A reason may also come as an object with one null member: {"user": null} reads like "user",
  // while {"user": 1} or an object with two members is a type error.
  if (node.kind == Node::Kind::object && node.members.size() == 1 &&
      node.members.front().value.kind == Node::Kind::null) {
    return pause_reason_named(node.members.front().key, node, context);
  }
  return fail(context.invalid_type(node, "enum PauseReason"));
}

Result<PendingHandoff> ValueReader<PendingHandoff>::read(const Node& node, const Context& context) {
  static const auto reader = RecordReader<PendingHandoff>("PendingHandoff")
                                 .required("slot", &PendingHandoff::slot)
                                 .required("text", &PendingHandoff::text);
  return reader.read_node(node, context);
}

Result<PendingFlight> ValueReader<PendingFlight>::read(const Node& node, const Context& context) {
  if (node.kind != Node::Kind::object) return fail(context.invalid_type(node, "internally tagged enum PendingFlight"));
  const Member* kind = nullptr;
  // The search does not stop at the first match, so that a second "kind" is refused instead of
  // being silently ignored. The key may stand anywhere in the object.
  for (const Member& member : node.members) {
    if (member.key != "kind") continue;
    if (kind != nullptr) return fail(context.at(texts::duplicate_field("kind"), member.key_end));
    kind = &member;
  }
  if (kind == nullptr) return fail(context.at(texts::missing_field("kind"), node.end));
  if (kind->value.kind != Node::Kind::string) return fail(context.invalid_type(kind->value, "variant identifier"));
  // The other keys are read as the named form's record; "kind" is then just
  // a key that form does not know.
  if (kind->value.string == tavrin::seals::KIND_MESSAGE) {
    // Reads the same node a second time, now for the fields of this kind; a missing or wrong one
    // fails the whole flight, and through it the seal.
    auto form = pending_message_reader().read_node(node, context);
    if (!form) return std::unexpected(std::move(form.error()));
    return PendingFlight::message(std::move(form->text), std::move(form->slot));
  }
  if (kind->value.string == tavrin::seals::KIND_PARALLEL) {
    auto form = pending_parallel_reader().read_node(node, context);
    if (!form) return std::unexpected(std::move(form.error()));
    return PendingFlight::parallel(std::move(form->handoffs));
  }
  static const std::vector<std::string> kinds = {"message", "parallel"};
  // An unknown kind such as "batch" is an error that lists the two known ones, so a flight that
  // cannot be understood is not dropped unnoticed.
  return fail(context.at(texts::unknown_variant(kind->value.string, kinds), kind->value.end));
}

}  // namespace platform::json_record
