#pragma once

// Keeps the wire of a wake under the context's token cap by shrinking one
// message: in an orchestrated turn the CURRENT VERSIONS message (files
// nearest to expiry shed first), in any other turn the previous-turns seat
// (rendered again with more of the oldest turns left out). Nothing else is
// ever cut; when that one step cannot fit the wire, it goes out over the cap.
// Never fails: a missing piece leaves the wire as it was.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_chat_turn/current_versions/deposit_ops.hpp"
#include "host_chat_turn/turn_context/coding_turn_context.hpp"
#include "llm/chat_wire.hpp"
#include "platform/json.hpp"

namespace host_chat_turn::wire_cap {

std::uint64_t wire_tokens(const std::vector<llm::ChatMessage>& messages, const std::vector<platform::Json>& tools);

// The stored thread of a chat; none when it cannot be read.
using ThreadReader =
    std::function<std::optional<platform::Json>(const std::optional<std::string>& workspace_root, std::string_view thread_id)>;

// The thread as the workspace brain of that root holds it.
std::optional<platform::Json> read_brain_thread(const std::optional<std::string>& workspace_root,
                                                std::string_view thread_id);

struct WireCapServices {
  // Null: an orchestrated turn sheds nothing.
  const current_versions::CurrentVersionsDeposits* deposits = nullptr;
  ThreadReader read_thread = read_brain_thread;
};

struct WireCapTurn {
  std::optional<platform::Json>& deposit;
  bool orchestrated = false;
  std::optional<std::string> workspace_root;
  std::string thread_id;
};

void enforce_wire_cap(const WireCapServices& services, turn_context::CodingTurnContext& context,
                      const WireCapTurn& turn);

}  // namespace host_chat_turn::wire_cap
