/*
 * Prepares and spawns shell commands, keeps their sessions in a map by id, and answers reads,
 * input, stops and listings on them. Copies of a session share the same cells, which hold status,
 * output, writer and completion signal, each behind its own lock, so a watcher or waiter with a
 * copy sees what the core changes. A watched command goes through cd peeling, URL rewriting and
 * cap stripping before it is spawned, stored and handed to a watcher. Finished sessions leave the
 * map when they are read or when the board lists them; a stop takes its session out at once.
 */
#include "terminal/core/core.hpp"

#include <algorithm>

#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "terminal/boundary/boundary.hpp"
#include "terminal/core/packet.hpp"
#include "terminal/intent/intent.hpp"
#include "terminal/shaping/shaping.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_files/leading_cd/leading_cd.hpp"

namespace terminal::core {
namespace {

namespace st = boundary::status;
using session::Clock;
using session::NativeTerminalSession;

// Where "/.WorkspaceBrain" leads when no other folders were configured.
class BrainStoreFolders final : public workspace_files::paths::BrainDataFolders {
 public:
  platform::Result<std::filesystem::path> data_dir_for_root(const std::filesystem::path& root) const override {
    return workspace_brain::workspace_brain_data_dir_for_root(root);
  }
};

// Lets the leading_cd code ask for a command's intent through its own interface, without calling
// the intent code directly.
class IntentSource final : public workspace_files::leading_cd::TerminalIntentSource {
 public:
  std::string terminal_intent(std::string_view command) const override { return intent::terminal_intent(command); }
};

// A blank thread id matches every session, also one without a lane. Otherwise both sides are
// trimmed, so " a " finds lane "a", and a session without a lane never matches.
bool matches_thread(const NativeTerminalSession& session, std::string_view thread_id) {
  const std::string_view wanted = platform::text::trim(thread_id);
  if (wanted.empty()) return true;
  return session.lane && platform::text::trim(*session.lane) == wanted;
}

// Returns a copy of the status, so the lock is released on return and the value may be out of date
// by the time the caller acts on it. A lock that cannot be taken comes back as the failure.
platform::Result<std::string> status_of(const NativeTerminalSession& session) {
  return *VV_TRY(session.cells->status.lock());
}

// The status flips as soon as the process is reaped, while its readers may
// still be taking the last of its output from the terminal: a packet of a
// finished process waits for them (as the watcher's own report does), so it
// carries all of the output.
platform::Result<std::string> settled_status_of(const NativeTerminalSession& session, config::Millis drain_limit) {
  // The status is copied and its lock let go before the wait, so nobody who needs the status is
  // held up by slow readers.
  std::string status = VV_TRY(status_of(session));
  if (!boundary::is_live_status(status)) session::wait_for_readers(*session.cells, drain_limit);
  return status;
}

// Escape sequences are stripped before the search, so that colour codes around an address do not
// end up in it. Gives "" when there is no URL and also when the output lock fails.
std::string first_url(const NativeTerminalSession& session) {
  auto output = session.cells->output.lock();
  if (!output) return {};
  const auto urls = shaping::extract_urls(shaping::strip_ansi((*output)->text));
  return urls.empty() ? std::string() : urls.front();
}

}  // namespace

platform::OrderedJson to_json(const ExecuteAck& ack) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["sessionId"] = ack.session_id;
  out["initialStatus"] = ack.initial_status;
  return out;
}

platform::OrderedJson to_json(const NativeLiveSessionFace& face) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["sessionId"] = face.session_id;
  out["status"] = face.status;
  out["command"] = face.command;
  return out;
}

namespace {

// Succeeds for an absent or blank lane, or the session's own lane.
platform::Result<void> assert_session_lane(const NativeTerminalSession& session,
                                           const std::optional<std::string>& lane) {
  // Unlike matches_thread this guards a change to the session: a caller that names a lane is
  // refused by a session that has none, while a caller that names no lane passes.
  if (!lane) return {};
  const std::string_view wanted = platform::text::trim(*lane);
  if (wanted.empty()) return {};
  if (session.lane && platform::text::trim(*session.lane) == wanted) return {};
  return platform::fail(std::string(SESSION_OTHER_CHAT_TEXT));
}

}  // namespace

NativeTerminalCore::NativeTerminalCore(config::TerminalConfig config) : config_(std::move(config)) {
  // start_and_watch dereferences config_.brain without a check, so it must be set from here on.
  if (!config_.brain) config_.brain = std::make_shared<BrainStoreFolders>();
}

NativeTerminalCore::~NativeTerminalCore() {
  // The status is set before the group is signalled, so a watcher that sees the process end finds
  // "stopped" and not a failure. A status that is no longer live is kept, but its group is still
  // terminated, as children may have outlived the main process.
  for (auto& [id, session] : sessions_) {
    if (auto status = session.cells->status.lock(); status && boundary::is_live_status(**status)) {
      **status = std::string(st::STOPPED);
    }
    session::terminate_group(session.cells, config_.timings.stop_grace);
  }
}

// The pointer leads into the map: it holds until that session is erased or replaced, while adding
// or erasing others leaves it valid. Callers that erase must be done with it first, or work on a
// copy.
const NativeTerminalSession* NativeTerminalCore::find(std::string_view id) const {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : &it->second;
}

// The copy shares its cells with the stored session, so a waiter can go on using it after the core
// has erased its own.
std::optional<NativeTerminalSession> NativeTerminalCore::session(std::string_view id) const {
  if (const auto* found = find(id)) return *found;
  return std::nullopt;
}

platform::Result<ExecuteAck> NativeTerminalCore::start_and_watch(std::string_view command, std::string_view cwd,
                                                                 const session::StartOptions& options,
                                                                 watcher::WatchCallbacks callbacks) {
  const std::string id = session::new_session_id(session::WATCHED_ID_PREFIX);
  const std::string root(cwd);
  // These two stand as they are when the command has no leading cd to act on; only a Peeled result
  // replaces them.
  std::string prepared(command);
  std::string working_dir = root;
  auto peeled = workspace_files::leading_cd::peel_existing_workspace_cd(*config_.brain, command, cwd, root);
  // Nothing has been spawned yet, so a refusal needs no clean-up. The folder listed for the advice
  // is the one reached before the refusal, or the root when none is given.
  if (auto* refused = std::get_if<workspace_files::leading_cd::Refused>(&peeled)) {
    const std::filesystem::path listing =
        refused->working_directory.empty() ? std::filesystem::path(root) : std::filesystem::path(refused->working_directory);
    auto settlement = workspace_files::leading_cd::unresolved_cd_settlement(refused->code, refused->target,
                                                                            refused->resolved, listing);
    std::string text = settlement.message;
    if (!settlement.advice.empty()) text += "\n" + settlement.advice;
    return platform::fail(std::move(text));
  }
  if (auto* done = std::get_if<workspace_files::leading_cd::Peeled>(&peeled)) {
    prepared = done->command;
    working_dir = done->working_directory;
  }
  // URLs are rewritten against the root and not against working_dir, which a peeled cd may have
  // moved to a subfolder.
  prepared = watcher::rewrite_workspace_root_urls(*config_.brain, prepared, root);
  prepared = workspace_files::leading_cd::strip_redundant_output_cap(IntentSource{}, prepared);

  auto spawned = session::spawn_session(prepared, working_dir, options, config_);
  if (!spawned) return platform::fail(spawned.error());
  NativeTerminalSession session = std::move(*spawned);
  const auto deadline = watcher::session_deadline(session, options, config_.timings);
  // Read before the watcher starts, so the acknowledgement gives the status at the spawn even if
  // the watcher moves it a moment later.
  auto initial = status_of(session);
  // The process is already running but not yet in the map, so the destructor would not reach it;
  // it has to be terminated here.
  if (!initial) {
    session::terminate_group(session.cells, config_.timings.stop_grace);
    return platform::fail(initial.error());
  }
  // The map gets a copy. The local session stays usable for the watcher and for the clean-up
  // below, where the stored one is erased first.
  sessions_.insert_or_assign(id, session);
  if (auto started = watcher::start_watcher(id, session, deadline, std::move(callbacks), config_.timings);
      !started) {
    // Without a watcher nobody would ever report this session.
    sessions_.erase(id);
    session::terminate_group(session.cells, config_.timings.stop_grace);
    return platform::fail(started.error());
  }
  return ExecuteAck{id, *initial};
}

// The command runs as given: no cd is peeled, no URL rewritten and no output cap stripped. With no
// watcher, its status is brought up to date by the calls that run update_status, such as read,
// poll_run_app_ready and the board listing.
platform::Result<std::string> NativeTerminalCore::start_wrapper(std::string_view command, std::string_view cwd) {
  std::string id = session::new_session_id(session::WRAPPER_ID_PREFIX);
  // On a pseudo-terminal with the default (open) input: the wrapper's input
  // command writes to it, and a wrapped command-line program expects a
  // terminal. No time-out, no watcher.
  session::StartOptions options;
  options.spawn_modality = true;
  auto spawned = session::spawn_session(command, cwd, options, config_);
  if (!spawned) return platform::fail(spawned.error());
  sessions_.insert_or_assign(id, std::move(*spawned));
  return id;
}

platform::Result<std::string> NativeTerminalCore::read(std::string_view id) {
  const auto* session = find(id);
  if (!session) return platform::fail(std::string(SESSION_NOT_FOUND_TEXT));
  // The order matters: first the process end is noticed, then a run-app session may be promoted,
  // and only then is the status taken that decides whether to wait for readers and whether to drop
  // the session.
  VV_TRY(watcher::update_status(*session));
  VV_TRY(watcher::maybe_promote_run_app_readiness(*session, config_.timings));
  const std::string status = VV_TRY(settled_status_of(*session, config_.timings.reader_drain_limit));
  auto packet = VV_TRY(terminal_packet_json(id, *session));
  // Must come after the packet is built, because session points into the map. A finished session
  // can thus be read once; a second read fails with SESSION_NOT_FOUND_TEXT.
  if (!boundary::is_live_status(status)) sessions_.erase(std::string(id));
  return packet;
}

// Three outcomes: a failure, a success holding nothing while the status is "running", and a
// success holding the packet for any other status. Unlike read it leaves a finished session in the
// map, so a later read still finds it.
platform::Result<std::optional<std::string>> NativeTerminalCore::poll_run_app_ready(std::string_view id) {
  const auto* session = find(id);
  if (!session) return platform::fail(std::string(SESSION_NOT_FOUND_TEXT));
  VV_TRY(watcher::update_status(*session));
  VV_TRY(watcher::maybe_promote_run_app_readiness(*session, config_.timings));
  const std::string status = VV_TRY(settled_status_of(*session, config_.timings.reader_drain_limit));
  if (status == st::RUNNING) return std::optional<std::string>();
  return std::optional<std::string>(VV_TRY(terminal_packet_json(id, *session)));
}

std::optional<std::string> settled_packet_json(std::string_view id, const NativeTerminalSession& session,
                                               config::Millis drain_limit) {
  // Called for its wait; the status itself is not needed, only that it could be read. Failures
  // become nullopt, so a caller cannot tell a lock error from a missing packet.
  if (!settled_status_of(session, drain_limit)) return std::nullopt;
  auto packet = terminal_packet_json(id, session);
  if (!packet) return std::nullopt;
  return *packet;
}

std::optional<SessionWatchFace> watch_face_of(const NativeTerminalSession& session) {
  auto status = status_of(session);
  if (!status) return std::nullopt;
  auto last = session.cells->last_output_at.lock();
  if (!last) return std::nullopt;
  // Stays 0 for a session that has printed nothing yet, so 0 can mean "no output so far" as well
  // as "output just now".
  std::uint64_t quiet = 0;
  if (**last) {
    // Held at zero before the cast, since a negative count would turn into a huge unsigned number:
    // -3 would read as almost 2^64 milliseconds of quiet.
    quiet = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<config::Millis>(Clock::now() - ***last).count()));
  }
  return SessionWatchFace{*status, quiet};
}

// Does not refresh the status or take the session out, so it reports what was last recorded and
// can be called again.
std::optional<std::string> NativeTerminalCore::session_packet_json(std::string_view id) const {
  const auto* session = find(id);
  if (!session) return std::nullopt;
  return settled_packet_json(id, *session, config_.timings.reader_drain_limit);
}

std::optional<SessionWatchFace> NativeTerminalCore::session_watch_face(std::string_view id) const {
  const auto* session = find(id);
  if (!session) return std::nullopt;
  return watch_face_of(*session);
}

std::optional<std::string> NativeTerminalCore::drain_new_output(std::string_view id) {
  const auto* session = find(id);
  if (!session) return std::nullopt;
  // Both locks are held until the text is copied and the cursor moved, so that no reader can
  // append in between and have its bytes skipped. Output is locked before the cursor; other code
  // that needs both must keep that order.
  auto output = session->cells->output.lock();
  if (!output) return std::nullopt;
  auto cursor = session->cells->drain_cursor.lock();
  if (!cursor) return std::nullopt;
  const session::OutputBuffer& buffer = **output;
  // Output dropped from the front before it was drained is gone; the drain
  // goes on from the oldest byte still kept.
  const std::uint64_t from = std::max(**cursor, buffer.base);
  // With base 100, 50 bytes kept and a cursor at 80, from is 100: all 50 bytes are returned and
  // the cursor goes to 150. The next call finds 150 >= 150 and returns nothing.
  if (from >= buffer.end()) return std::nullopt;
  std::string text = buffer.text.substr(static_cast<std::size_t>(from - buffer.base));
  **cursor = buffer.end();
  return text;
}

platform::Result<void> NativeTerminalCore::set_screen_size(std::string_view id, int rows, int columns) {
  const auto* session = find(id);
  if (!session) return platform::fail(std::string(SESSION_NOT_FOUND_TEXT));
  if (!session->is_pty) return platform::fail("Terminal session has no screen size: it runs on pipes.");
  // Clamped as an int before narrowing: -5 becomes 2 and 70000 becomes 1000, where a bare cast
  // would wrap both to other sizes.
  const auto held = [](int value) { return static_cast<unsigned short>(std::clamp(value, 2, 1000)); };
  // The size is set through the writer, so a session whose input has been closed can no longer be
  // resized. The lock is held over the call so that the writer cannot be closed under it.
  auto writer = VV_TRY(session->cells->writer.lock());
  if (!*writer) return platform::fail(std::string(STDIN_CLOSED_TEXT));
  return (*writer)->set_screen_size(held(rows), held(columns));
}

std::optional<ScreenSlice> NativeTerminalCore::screen_since(std::string_view id, std::uint64_t offset,
                                                           std::size_t limit) const {
  const auto* session = find(id);
  if (!session) return std::nullopt;
  auto status = status_of(*session);
  if (!status) return std::nullopt;
  ScreenSlice slice;
  // The status flips when the process is reaped, before its readers have
  // taken the last of its output (a character cut off at the very end among
  // it, held until the stream ends): until they are done more bytes may
  // come, so the screen is told to keep asking.
  const bool readers_done = session->cells->open_readers.load() == 0;
  slice.live = boundary::is_live_status(*status) || !readers_done;
  auto output = session->cells->output.lock();
  if (!output) return std::nullopt;
  const session::OutputBuffer& buffer = **output;
  // An offset older than the buffer moves up to the oldest byte kept, and one past the end moves
  // back to the end and gives empty text. With base 100 and end 150, offset 40 starts at 100 and
  // offset 900 at 150.
  slice.from = std::clamp(offset, buffer.base, buffer.end());
  const std::string_view rest = std::string_view(buffer.text).substr(static_cast<std::size_t>(slice.from - buffer.base));
  const std::string_view taken = rest.substr(0, std::min(limit, rest.size()));
  // Whole characters only: one cut off by the limit or still being written
  // comes with the next read (a reader hands over a character left cut off
  // at the end of its stream as U+FFFD when the stream ends).
  std::size_t whole = 0;
  // For "aé" with a limit of 2, taken holds "a" and the first of the two bytes of "é": the loop
  // stops with whole at 1, and the next read starts at "é". A limit below four bytes can leave
  // whole at 0 before a long character, so the reader would not move on.
  while (whole < taken.size()) {
    const auto step = platform::text::utf8_step(taken, whole);
    if (step.kind == platform::text::Utf8Step::Kind::incomplete) break;
    whole += step.length;
  }
  // Counts the program's bytes, not the decoded text: one invalid byte becomes a three-byte
  // U+FFFD. The next read must therefore start from end, not from from plus the text's length.
  slice.end = slice.from + whole;
  slice.text = platform::text::decode_utf8_lossy(taken.substr(0, whole));
  return slice;
}

platform::OrderedJson to_json(const ScreenSlice& slice) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["from"] = slice.from;
  out["end"] = slice.end;
  out["text"] = slice.text;
  out["live"] = slice.live;
  return out;
}

platform::Result<InputMark> mark_running_for_input(session::SessionCells& cells) {
  InputMark mark;
  {
    // Held in its own scope, so this lock is released before the status lock is taken and the two
    // are never held together here.
    auto last = VV_TRY(cells.last_input_at.lock());
    mark.last_input_at = *last;
    *last = Clock::now();
  }
  // Cleared under the status lock, which the watcher also holds while it
  // hands over a completion.
  auto status = VV_TRY(cells.status.lock());
  mark.status = *status;
  // A session that has already ended keeps its status and its completion; only its input time has
  // changed by now.
  if (boundary::is_live_status(*status)) {
    *status = std::string(st::RUNNING);
    // Saved before it is cleared, so that a failed write can put it back. Without the clearing, a
    // waiter for the answer to this input would wake at once to the packet from before it.
    mark.completion_packet = cells.completion_signal.peek();
    cells.completion_signal.clear();
  }
  return mark;
}

void restore_after_failed_input(session::SessionCells& cells, const InputMark& mark) {
  // The input time is given back whatever has become of the status since.
  if (auto last = cells.last_input_at.lock()) **last = mark.last_input_at;
  auto status = cells.status.lock();
  // Only the running this input set is undone: an end or a stop that came
  // meanwhile stands.
  if (!status || **status != st::RUNNING || mark.status == st::RUNNING) return;
  **status = mark.status;
  // The peek keeps a newer completion, set since the mark, from being overwritten by the older
  // packet.
  if (mark.completion_packet && !cells.completion_signal.peek()) cells.completion_signal.set(*mark.completion_packet);
}

platform::Result<std::string> NativeTerminalCore::send_input_maybe_lane(std::string_view id, std::string_view input,
                                                                        const std::optional<std::string>& lane) {
  const auto* session = find(id);
  if (!session) return platform::fail(std::string(SESSION_NOT_FOUND_TEXT));
  VV_TRY(assert_session_lane(*session, lane));
  // Checked before anything is marked, so input to a closed stdin leaves the status, input time
  // and completion untouched.
  if (!*VV_TRY(session->cells->writer.lock())) return platform::fail(std::string(STDIN_CLOSED_TEXT));
  const InputMark mark = VV_TRY(mark_running_for_input(*session->cells));
  platform::Result<void> written;
  {
    // The lock was released after the first check, so the writer may have been closed meanwhile
    // and is tested again under the lock that also covers the write. The scope ends before
    // restore_after_failed_input takes other locks.
    auto writer = session->cells->writer.lock();
    if (!writer) {
      written = platform::fail(writer.error());
    } else if (!**writer) {
      written = platform::fail(std::string(STDIN_CLOSED_TEXT));
    } else {
      written = (**writer)->write_all(input);
    }
  }
  if (!written) {
    restore_after_failed_input(*session->cells, mark);
    return platform::fail(written.error());
  }
  return terminal_packet_json(id, *session);
}

platform::Result<std::string> NativeTerminalCore::stop_maybe_lane(std::string_view id,
                                                                  const std::optional<std::string>& lane) {
  const auto* found = find(id);
  if (!found) return platform::fail(std::string(SESSION_NOT_FOUND_TEXT));
  // Comes before the erase, so a caller from another lane is refused with the session left in
  // place and running.
  VV_TRY(assert_session_lane(*found, lane));
  // A copy, because the erase destroys the object found points to; the shared cells keep the
  // process reachable for the stop and the packet.
  const NativeTerminalSession session = *found;
  sessions_.erase(std::string(id));
  // Before the status, so that whoever sees "stopped" also sees who.
  if (!lane) session.cells->stopped_by_person = true;
  // "stopped" first, so the watcher that sees the process end reports a stop.
  {
    auto status = VV_TRY(session.cells->status.lock());
    // Remembered before the status is overwritten. A session that had already finished has no
    // further report coming, so its completion is left for whoever still waits on it.
    const bool watched_on = boundary::is_live_status(*status);
    *status = std::string(st::STOPPED);
    // A settling reported before the stop is stale now, and the watcher of a
    // live session reports the stop next: a waiter must not wake to the old
    // packet. Cleared under the status lock, which the watcher also holds
    // while it hands over a completion.
    if (watched_on) session.cells->completion_signal.clear();
  }
  session::terminate_group(session.cells, config_.timings.stop_grace);
  return terminal_packet_json(id, session);
}

// Compares whole commands apart from the blanks around them, so "npm test" does not find "npm test
// -- --watch". When several sessions match, the one with the lowest id wins, as the map is ordered
// by id.
std::optional<std::string> NativeTerminalCore::find_session_id_for_command_in_thread(std::string_view command,
                                                                                    std::string_view thread_id) const {
  const std::string_view wanted = platform::text::trim(command);
  if (wanted.empty()) return std::nullopt;
  for (const auto& [id, session] : sessions_) {
    if (matches_thread(session, thread_id) && platform::text::trim(session.command) == wanted) return id;
  }
  return std::nullopt;
}

std::vector<TerminalBoardLiveSession> NativeTerminalCore::list_live_board_sessions_for_thread(
    std::string_view thread_id) {
  std::vector<TerminalBoardLiveSession> rows;
  // Ids are collected and erased after the loop, since erasing the current entry would invalidate
  // the iterator the loop stands on.
  std::vector<std::string> finished;
  for (const auto& [id, session] : sessions_) {
    if (!matches_thread(session, thread_id)) continue;
    (void)watcher::update_status(session);
    auto status = status_of(session);
    // A session whose status cannot be read gets no row but stays in the map, so a later listing
    // can try again.
    if (!status) continue;
    if (boundary::is_finished_status(*status)) {
      finished.push_back(id);
    } else if (boundary::is_live_status(*status) || *status == st::DETACHED) {
      rows.push_back(TerminalBoardLiveSession{id, *status, session.command, first_url(session)});
    }
  }
  for (const auto& id : finished) sessions_.erase(id);
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.session_id < b.session_id; });
  return rows;
}

// Reports the status as last recorded, without asking the process, and removes nothing; a process
// that has just ended may still be listed.
std::vector<NativeLiveSessionFace> NativeTerminalCore::list_live_session_faces() const {
  std::vector<NativeLiveSessionFace> faces;
  for (const auto& [id, session] : sessions_) {
    auto status = status_of(session);
    if (!status || !boundary::is_live_status(*status)) continue;
    faces.push_back(NativeLiveSessionFace{id, *status, session.command});
  }
  return faces;
}

SharedTerminalCore make_shared_core(config::TerminalConfig config) {
  // The core is moved into its guard. The temporary left behind has an empty session map, so its
  // destructor stops nothing.
  return std::make_shared<platform::runtime::Guarded<NativeTerminalCore>>(NativeTerminalCore(std::move(config)),
                                                                          session::lock_error());
}

}  // namespace terminal::core
