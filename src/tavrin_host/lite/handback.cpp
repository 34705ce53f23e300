/*
 * Checks a finished takeover before the chat goes back: the receipt is read, a model judges it
 * beside the run's disk changes, and the verdict is turned into the loop's next step. Both receipt
 * functions go through open_receipt, so one place decides what counts as present.
 * wake_handback_audit builds the prompt, makes the call and returns a trimmed HandbackAudit, which
 * after_handback_audit relies on because it picks fallbacks by testing for empty strings. The
 * receipt is never written here; creating and stamping it are phrased as instructions for the
 * coding agent.
 */
#include "tavrin_host/lite/handback.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include "llm/service_endpoints.hpp"
#include "llm/structured_completion.hpp"
#include "platform/fs/beneath.hpp"
#include "platform/fs/fs.hpp"
#include "platform/process/fd.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "tavrin_host/lite/wake_events.hpp"

namespace tavrin_host::lite {

namespace fs = std::filesystem;
using platform::Json;
using platform::text::trim;

namespace {

constexpr double HANDBACK_TEMPERATURE = 0.2;
// The most of a receipt file that is read at all. Far above what the cold
// check is shown, so that leading white space cannot hide the text; a file
// larger than this is read this far and counted as cut.
constexpr std::size_t RECEIPT_READ_LIMIT = 1 << 20;

// These go into the prompt in place of, or after, the receipt text, so an unreadable receipt is
// shown to the model instead of stopping the check.
constexpr std::string_view RECEIPT_UNREADABLE = "(receipt unreadable)";
constexpr std::string_view RECEIPT_EMPTY = "(receipt is empty)";
constexpr std::string_view RECEIPT_TRUNCATED = "\n\n(receipt truncated)";

// Indexed by HandbackVerdict, so the order has to match the enumerators: index 2, "keep_working",
// is KeepWorking. Reordering one side alone would silently turn one verdict into another. The
// prompt and handback_schema spell the same names out by hand.
constexpr std::array<std::string_view, 4> VERDICT_NAMES{"hand_back", "hand_back_with_gaps", "keep_working",
                                                         "hand_back_blocked"};

constexpr std::string_view HANDBACK_SYSTEM_PROMPT =
    "You are a cold check before we give the human their chat back. You are not the Tavrin who drove this. You did "
    "not call done. You are looking at what they are about to be handed.\n\n"
    "WHAT THEY WILL SEE\n"
    "- The receipt at the architecture path. That is the object they can open.\n"
    "- Whatever the run made on disk. If nothing changed on disk, the receipt is the work.\n"
    "Both are seated below.\n\n"
    "STANDING (claimed stop)\n"
    "outcome_intent: why this chat exists, as minted.\n"
    "handback_trigger: when we said we would hand back.\n"
    "receipt_must_contain: what that file was required to cover.\n\n"
    "Shake this. Be practical.\n"
    "- Did we deliver something useful against why they started? A process completion is not that, and neither is "
    "a thorough-looking walkthrough that does not change what they can do next.\n"
    "- Would a sharp human be annoyed that we called this done?\n"
    "- Is the receipt complete enough to stand alone, or is it a diary, a plan or a shrug?\n"
    "- Can the trigger be true on paper while the work is still a miss? If so, it is not true.\n\n"
    "Do not nitpick. Do not invent a bigger product. Do not ask for another research tour as a way to keep the "
    "seat. Do not rewrite outcome_intent. You do not write code and you do not instruct the coding agent.\n\n"
    "verdict:\n"
    "hand_back — useful, trigger true, receipt complete. We return the thread.\n"
    "hand_back_with_gaps — useful enough to return, but the human must see the catch. Name the gaps. We will stamp "
    "them on the receipt, then return.\n"
    "keep_working — not useful yet, or the receipt is hiding a miss. One more move. Put that move in focus. After "
    "that move, they may hand back.\n"
    "hand_back_blocked — we hit a wall. More work will not fix it from here. Name the wall. We return the thread as "
    "blocked, not as done.";

// The receipt opened for reading, or an error when it is absent, not a
// regular file, or resolves (through any link) outside the root. The path
// is resolved once, then every folder on the way and the file itself are
// opened without following links, so a link swapped in after the check
// cannot lead the read elsewhere.
platform::Result<std::pair<platform::process::UniqueFd, struct stat>> open_receipt(std::string_view root,
                                                                                 std::string_view receipt_path) {
  const std::string_view trimmed_root = trim(root);
  const std::string_view trimmed_path = trim(receipt_path);
  if (trimmed_root.empty() || trimmed_path.empty()) return platform::fail(std::string("no receipt path"));
  auto canonical_root = platform::fs::canonicalize_existing_prefix(fs::path(std::string(trimmed_root)));
  if (!canonical_root) return platform::fail(std::move(canonical_root.error()));
  auto resolved = platform::fs::resolve_inside(*canonical_root, fs::path(std::string(trimmed_path)));
  if (!resolved) return platform::fail(std::move(resolved.error()));
  const fs::path relative = resolved->lexically_relative(*canonical_root);
  if (relative.empty() || *relative.begin() == "..") return platform::fail(std::string(platform::fs::OUTSIDE_ROOT_TEXT));
  const fs::path name = relative.filename();
  if (name.empty() || name == "." || name == "..") return platform::fail(std::string("not a file"));
  auto folder = platform::fs::open_folder_without_links(*canonical_root, relative.parent_path(), false);
  if (!folder) return platform::fail(std::move(folder.error()));
  // The name is opened relative to the folder descriptor, so swapping a parent folder meanwhile
  // can't redirect it. O_NONBLOCK keeps the open from hanging on a FIFO with no writer, which the
  // regular-file test below then turns away, and O_NOCTTY keeps a terminal device from becoming
  // the controlling terminal.
  platform::process::UniqueFd file(
      ::openat(folder->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return platform::fail(platform::fs::os_text(errno));
  struct stat info {};
  // The descriptor is examined rather than the path, so the type and size belong to the very file
  // that will be read.
  if (::fstat(file.get(), &info) != 0) return platform::fail(platform::fs::os_text(errno));
  if (!S_ISREG(info.st_mode)) return platform::fail(std::string("not a file"));
  return std::pair<platform::process::UniqueFd, struct stat>(std::move(file), info);
}

// Up to `limit` bytes of the open file; the flag says more was left.
platform::Result<std::pair<std::string, bool>> read_prefix(int fd, std::size_t limit) {
  std::string out;
  std::array<char, 65536> buffer{};
  for (;;) {
    // One byte beyond the limit is asked for, to tell a file of exactly `limit` bytes from a
    // longer one. With a limit of 10, a 10-byte file gives 10 bytes and then end of file, so the
    // flag is false; a 12-byte file gives 11, is cut back to 10 and flagged. At this point out
    // holds at most `limit` bytes, so the subtraction can't wrap and the request is at least 1.
    const std::size_t want = std::min(buffer.size(), limit + 1 - out.size());
    const ssize_t got = ::read(fd, buffer.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return platform::fail(platform::fs::os_text(errno));
    }
    if (got == 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(got));
    if (out.size() > limit) {
      out.resize(limit);
      return std::pair<std::string, bool>(std::move(out), true);
    }
  }
  return std::pair<std::string, bool>(std::move(out), false);
}

// The result is a view into one of the arguments, so the strings behind them have to outlive it.
// Text made of blanks counts as a hit, hence the need for trimmed input.
std::string_view first_non_empty(std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) {
    if (!text.empty()) return text;
  }
  return {};
}

// Asks for an added section rather than a rewrite, so that the receipt the model judged stays in
// place beside the finding.
std::string stamp_instruction(const LiteSession& session, std::string_view heading, std::string_view text) {
  std::string out = "Open `";
  out += trim(session.receipt_path);
  out += "` and add a section headed `";
  out += heading;
  out += "` with this substance. Keep the rest of the receipt. Do not rewrite the whole file.\n\n";
  out += trim(text);
  return out;
}

std::optional<HandbackVerdict> verdict_from_name(std::string_view name) {
  for (std::size_t i = 0; i < VERDICT_NAMES.size(); ++i) {
    if (VERDICT_NAMES[i] == name) return static_cast<HandbackVerdict>(i);
  }
  return std::nullopt;
}

}  // namespace

}  // namespace tavrin_host::lite

namespace platform::json_record {

// An explicit specialization belongs to its template's namespace and has to be declared before the
// first use that would instantiate it, so this block comes ahead of json_reader below.
template <>
struct ValueReader<tavrin_host::lite::HandbackVerdict> {
  static Result<tavrin_host::lite::HandbackVerdict> from_name(std::string_view name, const Node& at,
                                                             const Context& context) {
    if (auto verdict = tavrin_host::lite::verdict_from_name(name)) return *verdict;
    static const std::vector<std::string> names(tavrin_host::lite::VERDICT_NAMES.begin(),
                                                tavrin_host::lite::VERDICT_NAMES.end());
    return fail(context.at(texts::unknown_variant(name, names), at.end));
  }

  static Result<tavrin_host::lite::HandbackVerdict> read(const Node& node, const Context& context) {
    if (node.kind == Node::Kind::string) return from_name(node.string, node, context);
    // A verdict may also come as an object with one key and a null value: {"keep_working": null}
    // reads the same as "keep_working". Two keys, or a value other than null, are a type error.
    if (node.kind == Node::Kind::object && node.members.size() == 1 &&
        node.members.front().value.kind == Node::Kind::null) {
      return from_name(node.members.front().key, node, context);
    }
    return fail(context.invalid_type(node, "enum HandbackVerdict"));
  }
};

}  // namespace platform::json_record

namespace tavrin_host::lite {

namespace {

std::string_view handback_verdict_name(HandbackVerdict verdict) {
  return VERDICT_NAMES[static_cast<std::size_t>(verdict)];
}

}  // namespace

// Works on a copy. An answer such as "  " for gaps has to become empty here before
// after_handback_audit looks for a fallback.
HandbackAudit HandbackAudit::trimmed() const {
  return HandbackAudit{verdict, std::string(trim(why)), std::string(trim(focus)), std::string(trim(gaps)),
                       std::string(trim(wall))};
}

// Only verdict is demanded, although handback_schema lists all five keys as required:
// after_handback_audit has a fallback for each text, so an answer without one is still usable. The
// reader is built on the first call and shared after that.
const platform::json_record::RecordReader<HandbackAudit>& HandbackAudit::json_reader() {
  static const auto reader = platform::json_record::RecordReader<HandbackAudit>("HandbackAudit")
                                 .required("verdict", &HandbackAudit::verdict)
                                 .optional("why", &HandbackAudit::why)
                                 .optional("focus", &HandbackAudit::focus)
                                 .optional("gaps", &HandbackAudit::gaps)
                                 .optional("wall", &HandbackAudit::wall);
  return reader;
}

Json HandbackAudit::to_json() const {
  return Json{{"verdict", std::string(handback_verdict_name(verdict))},
              {"why", why},
              {"focus", focus},
              {"gaps", gaps},
              {"wall", wall}};
}

// Judges by size, not content: a file holding a single newline is ready here, and
// read_receipt_body then reports it as empty. Any failure to open counts as not ready.
bool handback_receipt_ready(std::string_view root, std::string_view receipt_path) {
  auto opened = open_receipt(root, receipt_path);
  return opened && opened->second.st_size > 0;
}

std::string write_receipt_instruction(const LiteSession& session) {
  std::string out = "Write the Tavrin handback receipt to `";
  out += trim(session.receipt_path);
  out += "`. Create `";
  out += HANDBACK_FOLDER;
  out += "` if it does not exist. The file must contain:\n\n";
  out += trim(session.receipt_must_contain);
  out += "\n\nThat path is the handback. Do not put the receipt anywhere else.";
  return out;
}

std::string read_receipt_body(std::string_view root, std::string_view receipt_path) {
  auto opened = open_receipt(root, receipt_path);
  if (!opened) return std::string(RECEIPT_UNREADABLE);
  auto read = read_prefix(opened->first.get(), RECEIPT_READ_LIMIT);
  if (!read) return std::string(RECEIPT_UNREADABLE);
  auto& [bytes, cut] = *read;
  // A file cut at the read limit may end inside a character; only whole
  // characters are judged.
  if (cut) bytes.resize(platform::text::char_boundary_at_or_before(bytes, bytes.size()));
  if (!platform::text::is_valid_utf8(bytes)) return std::string(RECEIPT_UNREADABLE);
  const std::string_view text = trim(bytes);
  // If the file was cut and the part read is all white space, text may still follow further on, so
  // it can't be called empty.
  if (text.empty()) return std::string(cut ? RECEIPT_UNREADABLE : RECEIPT_EMPTY);
  // Either cut earns the mark. A file over the read limit with just 200 bytes of text after its
  // leading blanks is under the cap, yet is marked because its end wasn't seen. Of 50000 bytes of
  // plain ASCII the first 48000 are kept. The mark is added after the cap, so the result can be
  // slightly longer than RECEIPT_BODY_CAP.
  if (text.size() <= RECEIPT_BODY_CAP && !cut) return std::string(text);
  std::string out(text.substr(0, platform::text::char_boundary_at_or_before(text, RECEIPT_BODY_CAP)));
  out += RECEIPT_TRUNCATED;
  return out;
}

std::string handback_user_payload(const LiteSession& session, std::string_view receipt_body,
                                  std::string_view disk_changes) {
  std::string out = "━━━ CLAIMED STOP ━━━\n\noutcome_intent:\n";
  out += trim(session.outcome_intent);
  out += "\n\nhandback_trigger:\n";
  out += trim(session.handback_trigger);
  out += "\n\nreceipt_must_contain:\n";
  out += trim(session.receipt_must_contain);
  out += "\n\nreceipt path: ";
  out += trim(session.receipt_path);
  out += "\n\n━━━ RECEIPT ━━━\n\n";
  out += trim(receipt_body);
  out += "\n\n━━━ MADE ON DISK ━━━\n\n";
  out += trim(disk_changes);
  return out;
}

std::string_view handback_system_prompt() { return HANDBACK_SYSTEM_PROMPT; }

// Each key is required and no others are allowed, so a text that doesn't apply comes back as an
// empty string. Which text goes with which verdict is said in the descriptions alone; the schema
// doesn't enforce it.
Json handback_schema() {
  const auto text = [](std::string_view description) {
    return Json{{"type", "string"}, {"description", std::string(description)}};
  };
  return Json{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", Json::array({"verdict", "why", "focus", "gaps", "wall"})},
      {"properties",
       {{"verdict", {{"type", "string"}, {"enum", Json::array({"hand_back", "hand_back_with_gaps", "keep_working",
                                                                "hand_back_blocked"})}}},
        {"why", text("One breath. What you would tell the human.")},
        {"focus", text("Required for keep_working. The one next move. Empty otherwise.")},
        {"gaps", text("Required for hand_back_with_gaps. Goes on the receipt. Empty otherwise.")},
        {"wall", text("Required for hand_back_blocked. Goes on the receipt. Empty otherwise.")}}}};
}

platform::Result<AuditedHandback> wake_handback_audit(TavrinHostController& controller,
                                                      const app_shell::AppHandle& app, const std::string& job_id,
                                                      const LiteSession& session, std::string_view root,
                                                      std::string_view thread_id,
                                                      const tavrin::brief::DriverLlm& driver,
                                                      const platform::runtime::CancellationToken& work,
                                                      std::chrono::milliseconds retry_pause) {
  controller.refresh_disk_pulse(app, job_id);
  const std::string receipt = read_receipt_body(root, session.receipt_path);
  const disk_pulse::DiskBaseline baseline = controller.get_or_capture_baseline(job_id, root);
  const std::string changes =
      disk_pulse::format_changes_against_baseline(root, baseline, HANDBACK_FOLDER, HANDBACK_DISK_PATH_LIMIT);

  const std::vector<llm::ChatMessage> messages{
      llm::ChatMessage::bare("system", std::string(handback_system_prompt())),
      llm::ChatMessage::bare("user", handback_user_payload(session, receipt, changes)),
  };
  // The wake is moved into one emit_lite_wake, on either the failure or the success path. A new
  // early return in between would leave it without a recorded result.
  OpenLiteWake open =
      open_lite_wake(controller, app, job_id, thread_id, WakeActor::LiteHandback, driver.model, messages);

  const Json schema = handback_schema();
  std::optional<std::string> endpoint;
  // An endpoint of blanks counts as not set. call_endpoint is made from a view of this string, so
  // the string has to stay alive until the call has returned.
  if (driver.endpoint && !trim(*driver.endpoint).empty()) endpoint = std::string(trim(*driver.endpoint));
  const llm::OptionalEndpoint call_endpoint =
      endpoint ? llm::OptionalEndpoint(std::string_view(*endpoint)) : std::nullopt;
  llm::CompletionTuning tuning;
  tuning.retry_pause = retry_pause;
  auto answer = llm::structured_completion_at<HandbackAudit>(
      driver.api_key, driver.model, messages, HANDBACK_SCHEMA_NAME, schema, HANDBACK_TEMPERATURE, thread_id,
      llm::current_endpoints().site_address, call_endpoint, work, tuning);
  if (!answer) {
    // The wake is given the error before the return moves it out; swapping the two would record a
    // moved-from message.
    emit_lite_wake(controller, app, std::move(open), job_id, thread_id, messages, {}, std::string(),
                   WakeResult::Failed, answer.error(), std::string(), {}, std::nullopt, std::string());
    return platform::fail(std::move(answer.error()));
  }
  const HandbackAudit audit = answer->value.trimmed();
  const Json written = audit.to_json();
  emit_lite_wake(controller, app, std::move(open), job_id, thread_id, messages, answer->usage,
                 std::move(answer->reasoning), WakeResult::Ok, std::nullopt, written.dump(), {}, written,
                 std::move(answer->raw_text));
  return AuditedHandback{audit, answer->usage};
}

// Blank fields are filled from the next best text so that a step doesn't go out without words. For
// hand_back_blocked with an empty wall and why "no access", the stamped section, the summary and
// the blocker all read "no access". With why empty as well, the trimmed done_summary takes its
// place.
HandbackStep after_handback_audit(const HandbackAudit& audit, const LiteSession& session,
                                  std::string_view done_summary) {
  const std::string why_or_summary(audit.why.empty() ? trim(done_summary) : std::string_view(audit.why));
  switch (audit.verdict) {
    case HandbackVerdict::HandBack:
      return handback_step::Settle{"done", why_or_summary, std::nullopt};
    case HandbackVerdict::HandBackWithGaps: {
      const std::string_view gaps = first_non_empty({audit.gaps, audit.why, why_or_summary});
      return handback_step::StampThenSettle{stamp_instruction(session, "Gaps", gaps), "done", why_or_summary,
                                            std::nullopt};
    }
    case HandbackVerdict::KeepWorking:
      return handback_step::KeepWorking{std::string(first_non_empty({audit.focus, audit.why, why_or_summary}))};
    case HandbackVerdict::HandBackBlocked: {
      const std::string wall(first_non_empty({audit.wall, audit.why, why_or_summary}));
      return handback_step::StampThenSettle{stamp_instruction(session, "Wall", wall), "blocked", why_or_summary,
                                            wall};
    }
  }
  // Reached only when verdict holds none of the four values. The switch has no default, so a
  // compiler can warn when a new enumerator is left out.
  return handback_step::Settle{"done", why_or_summary, std::nullopt};
}

}  // namespace tavrin_host::lite
