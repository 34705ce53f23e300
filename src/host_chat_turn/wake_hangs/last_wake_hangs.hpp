#pragma once

// File bodies the agent read hang in the wire as FILE sections of tool
// results. This keeps them useful across wakes and turns: each wake of a turn
// the orchestrator does not drive is captured per thread, and a new message
// in the same chat within 300 s continues that wire when none of its hanging
// files changed in the code index. Within a turn, the loop's list of hanging
// file rounds is selected, put back before the live user message, and
// superseded bodies are stubbed. Nothing here reports an error: a failed
// condition means a fresh world instead.
//
// The store keeps one snapshot per thread and forgets any snapshot older
// than its 300 s of use, so it never holds a full wire per thread for the
// life of the process. All its snapshots together hold at most
// LAST_WAKE_KEPT_BYTES: past it the oldest are forgotten, and a wire larger
// than that on its own is not kept (a tool's screenshots make a wire of tens
// of MB, and a chat of them, or many such chats, would otherwise keep one
// each). A forgotten snapshot only means the chat's next turn starts from
// a fresh world, as after the window's end.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_chat_turn/turn_context/coding_turn_context.hpp"
#include "llm/chat_wire.hpp"
#include "platform/runtime/guarded.hpp"
#include "platform/time/clock.hpp"

namespace host_chat_turn::wake_hangs {

inline constexpr std::chrono::seconds CONTINUATION_WINDOW{300};
inline constexpr std::size_t LAST_WAKE_KEPT_BYTES = 32 * 1024 * 1024;

struct HangFile {
  std::string path;
  std::string fingerprint;
};

struct HangPart {
  std::vector<HangFile> files;
};

// A wake's request messages as sent. The request and the store share one
// list: a long chat's wire is hundreds of messages, and copying it for the
// store on every wake made each request wait longer as the chat grew.
using SentMessages = std::shared_ptr<const std::vector<llm::ChatMessage>>;

struct LastWakeSnapshot {
  std::vector<HangPart> parts;
  std::vector<llm::ChatMessage> messages;
  std::chrono::steady_clock::time_point captured_at;
  // The turn whose wake this is; empty when not known.
  std::string turn_id;
};

// The fingerprint the code index holds for a file; none when it knows none.
using IndexFingerprint =
    std::function<std::optional<std::string>(const std::filesystem::path& root, std::string_view path)>;

std::optional<std::string> code_index_fingerprint(const std::filesystem::path& root, std::string_view path);

struct ContinueInput {
  std::string_view thread_id;
  std::optional<std::string> workspace_root;
  std::string user_content;
  std::string prior_reply;
  // Only when the model takes images; empty otherwise.
  std::vector<llm::ImagePart> image_parts;
  // The chat's last stored turn before this one. A snapshot taken in another
  // turn is history the chat no longer holds (it was rewound or cut), and
  // the wire starts fresh from what is stored.
  std::string prior_turn_id;
};

// The captured wire with the prior reply and the new user message after it.
struct ContinuedWire {
  std::vector<llm::ChatMessage> messages;
  // The messages sent before; the two appended stay open.
  std::size_t sealed_len = 0;

  // Puts the wire in place of the context's messages.
  void adopt_into(turn_context::CodingTurnContext& context) &&;
};

// A copy of a thread's last wire, made on the blocking pool while the turn
// reads its history file. A continued turn starts from a copy of the whole
// wire, on a long chat thousands of messages; made beside the reads that
// come first, it is ready when the turn needs it instead of holding up the
// first request. A copy not ready then is left to end on its own and the
// turn copies the wire itself, so the turn never waits on the pool.
class WireCopyAhead {
 public:
  WireCopyAhead() = default;
  WireCopyAhead(WireCopyAhead&&) noexcept = default;
  WireCopyAhead& operator=(WireCopyAhead&&) noexcept = default;
  ~WireCopyAhead();

  // The copy when it is made and was made of `sent`; none otherwise.
  std::optional<std::vector<llm::ChatMessage>> take_for(const SentMessages& sent);

 private:
  friend class LastWakeStore;
  struct State;
  std::shared_ptr<State> state_;
};

class LastWakeStore {
 public:
  explicit LastWakeStore(const platform::time::Clock& clock = platform::time::system_clock(),
                         IndexFingerprint index_fingerprint = code_index_fingerprint,
                         std::size_t kept_bytes = LAST_WAKE_KEPT_BYTES)
      : clock_(clock), index_fingerprint_(std::move(index_fingerprint)), kept_bytes_(kept_bytes) {}

  // Remembers the wire as sent on this wake of `turn_id` for the thread.
  // Gives back the wire it replaces: freeing a long chat's wire takes a
  // while, and the caller can let it go once its request is out.
  SentMessages capture(std::string_view thread_id, SentMessages messages, std::string_view turn_id = {});
  // Starts copying the thread's last wire; nothing to take when none is kept.
  WireCopyAhead copy_ahead(std::string_view thread_id) const;
  // The wire a turn continues; none when it starts from a fresh world. The
  // copy made ahead is used when it is of the wire continued.
  std::optional<ContinuedWire> continue_last_world(const ContinueInput& input,
                                                   WireCopyAhead* ahead = nullptr) const;

  std::optional<LastWakeSnapshot> snapshot(std::string_view thread_id) const;
  std::size_t size() const;

 private:
  // What a wake left: the hanging files and the kept messages are read
  // from the list when a turn asks to continue, once per turn rather than
  // on every wake.
  struct CapturedWake {
    SentMessages sent;
    std::chrono::steady_clock::time_point captured_at;
    std::string turn_id;
    std::size_t bytes = 0;  // llm::messages_text_bytes of `sent`
  };
  using Snapshots = std::map<std::string, CapturedWake, std::less<>>;
  bool is_fresh(std::chrono::steady_clock::time_point captured_at, std::chrono::steady_clock::time_point now) const;
  std::optional<CapturedWake> fresh_capture(std::string_view thread_id) const;

  const platform::time::Clock& clock_;
  IndexFingerprint index_fingerprint_;
  std::size_t kept_bytes_;
  mutable platform::runtime::Guarded<Snapshots> store_;
};

// The process-wide store, on the real clock and the code index.
LastWakeStore& last_wake_store();

// capture() into the process-wide store.
[[nodiscard]] SentMessages capture_last_wake(std::string_view thread_id, SentMessages messages,
                                            std::string_view turn_id);

// In this header for its test; fold_dead_above_live_user calls it from this file only.
std::vector<llm::ChatMessage> live_file_rounds(const std::vector<llm::ChatMessage>& messages);
void fold_dead_above_live_user(turn_context::CodingTurnContext& context, std::vector<llm::ChatMessage>& hangs);
void splice_hangs_before_last_user(turn_context::CodingTurnContext& context,
                                   const std::vector<llm::ChatMessage>& hangs);
// Stubs the older FILE sections of the paths in tool messages; true when a
// message changed.
bool path_touch_messages(std::vector<llm::ChatMessage>& messages, const std::vector<std::string>& paths);

}  // namespace host_chat_turn::wake_hangs
