/*
 * Keeps the messages last sent for each chat for a limited time, so that the next turn can carry
 * on from the same wire instead of building a new one. A capture is stored under the trimmed
 * thread id; continuing looks it up, checks that it belongs to the prior turn and that its files
 * still match the index, then copies it and appends the prior reply and the new user message. That
 * copy can be started early on the blocking pool and collected later. The stored lists are shared
 * and constant, so a reader can go on using one after the store has dropped it. The free functions
 * at the end work on a turn's own messages: they pick out tool rounds that carry files, move them
 * and stub outdated file sections.
 */
#include "host_chat_turn/wake_hangs/last_wake_hangs.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <utility>

#include "code_index/store/records.hpp"
#include "house_tools/inspect/file_hang.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::wake_hangs {

using llm::ChatMessage;

namespace {

// Null, a value that is not an object and an empty object all count as having no fingerprints.
bool has_seated_prints(const ChatMessage& message) {
  return message.seated_fingerprints && message.seated_fingerprints->is_object() &&
         !message.seated_fingerprints->empty();
}

// Messages without a seat and those on the PreviousTurns seat are carried into the next turn;
// those on another seat are left out of the copy.
bool on_uncaptured_seat(const ChatMessage& message) {
  return message.seat.has_value() && *message.seat != llm::WorldSeat::PreviousTurns;
}

// Returns size() when there is no user message, which callers can use as an end position: for
// roles user, assistant, user, tool it gives 2, and for a lone assistant it gives 1.
std::size_t last_user_message_index(const std::vector<ChatMessage>& messages) {
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (messages[i].role == "user") return i;
  }
  return messages.size();
}

// The files the wire's tool results hang, with the fingerprints they were
// seated with.
std::vector<HangPart> hanging_parts(const std::vector<ChatMessage>& messages) {
  std::vector<HangPart> parts;
  for (const ChatMessage& message : messages) {
    if (message.role != "tool") continue;
    // A tool result with neither fingerprints nor file sections is passed over before the costlier
    // lookups.
    if (!has_seated_prints(message) && house_tools::inspect::file_section_spans(message.content).empty()) continue;
    const std::map<std::string, std::string> prints = house_tools::inspect::seated_fingerprints_in_messages({message});
    HangPart part;
    for (const auto& [path, chars] : house_tools::inspect::ordered_file_hang_sections(message.content)) {
      // A section without a fingerprint is still listed, with an empty one. Leaving it out would
      // hide a file that cannot be verified; continue_last_world refuses on the empty value.
      const auto found = prints.find(path);
      part.files.push_back(HangFile{path, found == prints.end() ? std::string() : found->second});
    }
    if (!part.files.empty()) parts.push_back(std::move(part));
  }
  return parts;
}

// The messages a continued turn starts from; room is left for the two it
// appends, so they do not move every message again.
std::vector<ChatMessage> captured_messages(const std::vector<ChatMessage>& messages) {
  std::vector<ChatMessage> kept;
  kept.reserve(messages.size() + 2);
  for (const ChatMessage& message : messages) {
    if (!on_uncaptured_seat(message)) kept.push_back(message);
  }
  return kept;
}

}  // namespace

std::optional<std::string> code_index_fingerprint(const std::filesystem::path& root, std::string_view path) {
  return code_index::store::index_content_fingerprint(root, path);
}

bool LastWakeStore::is_fresh(std::chrono::steady_clock::time_point captured_at,
                             std::chrono::steady_clock::time_point now) const {
  // Exactly at the window's end still counts.
  return now - captured_at <= CONTINUATION_WINDOW;
}

// Returns the wire this chat had stored before, or null, which also hands the caller the work of
// freeing it. A null list is stored as an empty one, so a stored wake can be dereferenced without
// a check.
SentMessages LastWakeStore::capture(std::string_view thread_id, SentMessages messages, std::string_view turn_id) {
  const std::string id(platform::text::trim(thread_id));
  if (id.empty()) return nullptr;
  if (!messages) messages = std::make_shared<const std::vector<ChatMessage>>();
  const auto now = clock_.steady_now();
  const std::size_t bytes = llm::messages_text_bytes(*messages);
  CapturedWake captured{std::move(messages), now, std::string(platform::text::trim(turn_id)), bytes};
  // What the store lets go is freed once its lock is released: freeing a
  // long wire takes a while.
  std::vector<CapturedWake> forgotten;
  // The lock is taken after the containers above are declared. Locals are destroyed in reverse
  // order, so the lock goes first and the old wires after it.
  auto store = store_.lock();
  if (!store) return nullptr;
  Snapshots& kept = **store;
  for (auto entry = kept.begin(); entry != kept.end();) {
    if (is_fresh(entry->second.captured_at, now)) {
      ++entry;
    } else {
      forgotten.push_back(std::move(entry->second));
      entry = kept.erase(entry);
    }
  }
  SentMessages replaced;
  // The chat's earlier wake goes before any size check. It is then not counted against the limit,
  // and it cannot be continued in place of a newer wire that turns out too large to keep.
  if (auto found = kept.find(id); found != kept.end()) {
    replaced = std::move(found->second.sent);
    kept.erase(found);
  }
  if (bytes > kept_bytes_) {
    forgotten.push_back(std::move(captured));
    return replaced;
  }
  // Oldest wakes go until the new one fits; a total equal to the limit is allowed. With a limit of
  // 100, kept wakes of 60 (oldest) and 30 and a new one of 40, the total is 130; dropping the 60
  // brings it to 70 and the loop ends.
  std::size_t total = bytes;
  for (const auto& [_, wake] : kept) total += wake.bytes;
  while (total > kept_bytes_ && !kept.empty()) {
    auto oldest = std::min_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
      return a.second.captured_at < b.second.captured_at;
    });
    total -= oldest->second.bytes;
    forgotten.push_back(std::move(oldest->second));
    kept.erase(oldest);
  }
  kept.emplace(id, std::move(captured));
  return replaced;
}

// Callable only on an rvalue, because the messages are moved out and the wire is spent afterwards.
void ContinuedWire::adopt_into(turn_context::CodingTurnContext& context) && {
  context.sealed_len = sealed_len;
  context.messages = std::move(messages);
}

// Drops the expired wakes of all chats, not just this one. The result shares the message list
// instead of copying it, so little is done under the lock and a later capture cannot change what
// the caller holds.
std::optional<LastWakeStore::CapturedWake> LastWakeStore::fresh_capture(std::string_view thread_id) const {
  const auto now = clock_.steady_now();
  auto store = store_.lock();
  if (!store) return std::nullopt;
  std::erase_if(**store, [&](const auto& entry) { return !is_fresh(entry.second.captured_at, now); });
  const auto found = (*store)->find(platform::text::trim(thread_id));
  if (found == (*store)->end()) return std::nullopt;
  return found->second;
}

struct WireCopyAhead::State {
  SentMessages source;
  // Set by the owner once it no longer wants the copy: a job that starts
  // late does nothing.
  std::atomic<bool> abandoned{false};
  // Guards the copy, and is held by the job for as long as it copies, so the taker can wait for a
  // copy in progress.
  std::mutex mutex;
  std::optional<std::vector<ChatMessage>> copy;
};

WireCopyAhead::~WireCopyAhead() {
  // The flag is set without waiting for the job. The state is null here after take_for has moved
  // it out.
  if (state_) state_->abandoned = true;
}

std::optional<std::vector<ChatMessage>> WireCopyAhead::take_for(const SentMessages& sent) {
  if (!state_) return std::nullopt;
  const std::shared_ptr<State> state = std::move(state_);
  // Set before locking: a job that has not begun copying gives up and the caller gets nothing,
  // while one already copying holds the mutex and is waited for.
  state->abandoned = true;
  std::lock_guard lock(state->mutex);
  // Compares the shared list itself, not its contents. If the chat was captured again after the
  // copy began, the copy belongs to the older wire and is discarded.
  if (state->source != sent) return std::nullopt;
  return std::exchange(state->copy, std::nullopt);
}

WireCopyAhead LastWakeStore::copy_ahead(std::string_view thread_id) const {
  WireCopyAhead ahead;
  std::optional<CapturedWake> captured = fresh_capture(thread_id);
  if (!captured || !captured->sent) return ahead;
  auto state = std::make_shared<WireCopyAhead::State>();
  state->source = std::move(captured->sent);
  try {
    platform::runtime::ThreadPool& pool = platform::runtime::blocking_pool();
    // On a pool worker no job is queued; the empty result makes continue_last_world copy the wire
    // itself. The same holds when submitting throws.
    if (pool.on_worker_thread()) return ahead;
    // The job holds the state, so the list it copies outlives its owner.
    (void)pool.submit([state] {
      if (state->abandoned) return;
      std::lock_guard lock(state->mutex);
      // The flag is read again because the owner may have given up while this job waited for the
      // mutex.
      if (state->abandoned) return;
      try {
        state->copy = captured_messages(*state->source);
      } catch (const std::exception&) {
        // Out of memory: the turn copies the wire itself, or starts fresh.
      }
    });
  } catch (const std::exception&) {
    return ahead;
  }
  ahead.state_ = std::move(state);
  return ahead;
}

// Returns nullopt whenever the old wire cannot be proved current. The capture stays in the store,
// so the same wake can be continued again until it expires or is replaced.
std::optional<ContinuedWire> LastWakeStore::continue_last_world(const ContinueInput& input,
                                                                WireCopyAhead* ahead) const {
  const std::optional<CapturedWake> captured = fresh_capture(input.thread_id);
  if (!captured) return std::nullopt;
  const std::vector<ChatMessage>& sent = *captured->sent;
  // Nothing would be left to continue from. An empty list is refused here too, since all_of is
  // true for it.
  if (std::all_of(sent.begin(), sent.end(), on_uncaptured_seat)) return std::nullopt;
  // A capture stored without a turn id skips this check; otherwise the prior turn must be the one
  // that sent the wire.
  if (!captured->turn_id.empty() && captured->turn_id != platform::text::trim(input.prior_turn_id)) return std::nullopt;

  const std::vector<HangPart> parts = hanging_parts(sent);
  if (!parts.empty()) {
    // Files can be verified only against a workspace. One file that is unindexed, changed or
    // without a fingerprint rejects the whole wire, as the model would otherwise go on reading
    // outdated text. A wire without files needs no root.
    const std::string root = input.workspace_root ? std::string(platform::text::trim(*input.workspace_root)) : "";
    if (root.empty()) return std::nullopt;
    for (const HangPart& part : parts) {
      for (const HangFile& file : part.files) {
        if (file.fingerprint.empty()) return std::nullopt;
        const std::optional<std::string> indexed =
            index_fingerprint_ ? index_fingerprint_(std::filesystem::path(root), file.path) : std::nullopt;
        if (indexed.value_or(std::string()) != file.fingerprint) return std::nullopt;
      }
    }
  }

  // The early copy is used only if it was made from this very capture; otherwise the copying
  // happens here.
  std::optional<std::vector<ChatMessage>> copied = ahead ? ahead->take_for(captured->sent) : std::nullopt;
  std::vector<ChatMessage> wire = copied ? std::move(*copied) : captured_messages(sent);
  std::uint64_t appended = 0;
  const std::string_view reply = platform::text::trim(input.prior_reply);
  if (!reply.empty()) {
    wire.push_back(ChatMessage::bare("assistant", std::string(reply)));
    ++appended;
  }
  ChatMessage user = ChatMessage::bare("user", input.user_content);
  if (!input.image_parts.empty()) user = std::move(user).with_image_parts(input.image_parts);
  wire.push_back(std::move(user));
  ++appended;
  // Counts the messages taken over unchanged, without those just appended. Five carried over plus
  // a reply and a user message make 7 - 2 = 5; with a blank reply it is 6 - 1 = 5.
  const std::size_t sealed = wire.size() > appended ? wire.size() - appended : 0;
  return ContinuedWire{std::move(wire), sealed};
}

// Does not look at age, so an expired wake that has not yet been dropped is still returned. Only
// the shared pointer and small fields are copied under the lock; the messages are scanned and
// copied after its release.
std::optional<LastWakeSnapshot> LastWakeStore::snapshot(std::string_view thread_id) const {
  CapturedWake captured;
  {
    auto store = store_.lock();
    if (!store) return std::nullopt;
    const auto found = (*store)->find(platform::text::trim(thread_id));
    if (found == (*store)->end()) return std::nullopt;
    captured = found->second;
  }
  return LastWakeSnapshot{hanging_parts(*captured.sent), captured_messages(*captured.sent), captured.captured_at,
                          captured.turn_id};
}

// Expired wakes still in the store are counted; a failed lock reads as 0.
std::size_t LastWakeStore::size() const {
  auto store = store_.lock();
  return store ? (*store)->size() : 0;
}

LastWakeStore& last_wake_store() {
  static LastWakeStore store;
  return store;
}

SentMessages capture_last_wake(std::string_view thread_id, SentMessages messages, std::string_view turn_id) {
  return last_wake_store().capture(thread_id, std::move(messages), turn_id);
}

// A round is an assistant message with tool calls plus the tool results directly after it that
// answer those calls. It is kept whole if at least one result has fingerprints, so calls and
// answers are not separated: for calls a and b where only b's result is seated, all three messages
// are returned.
std::vector<ChatMessage> live_file_rounds(const std::vector<ChatMessage>& messages) {
  std::vector<ChatMessage> rounds;
  std::size_t i = 0;
  while (i < messages.size()) {
    const ChatMessage& head = messages[i];
    if (head.role != "assistant" || !head.tool_calls || head.tool_calls->empty()) {
      ++i;
      continue;
    }
    std::set<std::string> ids;
    for (const llm::ToolCall& call : *head.tool_calls) ids.insert(call.id);
    std::size_t end = i + 1;
    bool live = false;
    while (end < messages.size() && messages[end].role == "tool" && messages[end].tool_call_id &&
           ids.contains(*messages[end].tool_call_id)) {
      live = live || has_seated_prints(messages[end]);
      ++end;
    }
    if (live) rounds.insert(rounds.end(), messages.begin() + static_cast<std::ptrdiff_t>(i),
                            messages.begin() + static_cast<std::ptrdiff_t>(end));
    // The end is at least one past the head, so the scan always advances, even for calls without
    // results.
    i = end;
  }
  return rounds;
}

// Rounds found above the last user message replace the given hangs; only when there are none are
// the given ones kept, filtered down to their live rounds. The context's messages are not changed
// here, only its sealed length, which starts again from 0.
void fold_dead_above_live_user(turn_context::CodingTurnContext& context, std::vector<ChatMessage>& hangs) {
  const std::size_t k = last_user_message_index(context.messages);
  const std::vector<ChatMessage> head(context.messages.begin(),
                                      context.messages.begin() + static_cast<std::ptrdiff_t>(k));
  std::vector<ChatMessage> above = live_file_rounds(head);
  hangs = above.empty() ? live_file_rounds(hangs) : std::move(above);
  context.sealed_len = 0;
}

void splice_hangs_before_last_user(turn_context::CodingTurnContext& context, const std::vector<ChatMessage>& hangs) {
  if (hangs.empty()) return;
  // Without a user message the rounds go at the end of the list.
  const std::size_t at = last_user_message_index(context.messages);
  context.messages.insert(context.messages.begin() + static_cast<std::ptrdiff_t>(at), hangs.begin(), hangs.end());
}

bool path_touch_messages(std::vector<ChatMessage>& messages, const std::vector<std::string>& paths) {
  if (messages.empty() || paths.empty()) return false;
  bool changed = false;
  for (ChatMessage& message : messages) {
    if (message.role != "tool") continue;
    std::string stubbed = house_tools::inspect::stub_file_hang_superseded_paths(message.content, paths);
    // Unchanged text keeps its fingerprints. Once sections are stubbed, the prints for those paths
    // are dropped along with the old text they were seated with.
    if (stubbed == message.content) continue;
    message.content = std::move(stubbed);
    house_tools::inspect::drop_seated_fingerprints_for_paths(message, paths);
    changed = true;
  }
  return changed;
}

}  // namespace host_chat_turn::wake_hangs
