#pragma once

// The raw material of a wake's opening messages: base facts about the chat
// and its folder, the project's instruction files, the user's memory files
// and the message's images; and how they become messages. Nothing here
// fails: a file that cannot be read is simply absent from the world.
//
// Files are read only through their canonical path and only when it stays
// inside the folder they belong to, and never past a size cap, since a
// workspace is outside input (a symlinked "agents.md" may point anywhere).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "host_chat_turn/prompt/base_system.hpp"
#include "llm/chat_wire.hpp"
#include "platform/json.hpp"

namespace host_chat_turn::world {

inline constexpr std::uint64_t PREVIOUS_TURNS_BUDGET = 96'000;
// Instruction and memory files larger than this are not read.
inline constexpr std::uintmax_t CONTEXT_FILE_CAP_BYTES = 256 * 1024;
inline constexpr std::string_view USER_MEMORIES_PATH = "/.WorkspaceBrain/memories/user_memories.md";
inline constexpr std::string_view USER_PATTERNS_PATH = "/.WorkspaceBrain/memories/user_patterns.md";

struct OneShotWorldPacket {
  prompt::BaseSystemInput base;
  std::vector<llm::ImagePart> image_parts;
  std::vector<llm::ChatMessage> extra_messages;
  std::uint64_t previous_turns_budget = PREVIOUS_TURNS_BUDGET;
};

struct OneShotWorldInput {
  std::string system_text;
  std::string previous_turns_text;
  std::string user_content;
  std::vector<llm::ImagePart> image_parts;
  std::vector<llm::ChatMessage> extra_messages;
};

std::string mint_turn_id();
std::string wake_assistant_feed_id(std::string_view live_id, std::string_view turn_id, std::uint32_t wake_index);

// The "AGENTS.md" and "CLAUDE.md" sections of a workspace root, or "".
std::string project_instructions(const std::filesystem::path& root);

OneShotWorldPacket mint_one_shot_world(const app_shell::AppHandle& app, std::string_view thread_id,
                                       const std::optional<std::string>& workspace_root, bool orchestrated,
                                       std::string_view coding_slot, const std::optional<platform::Json>& images);

std::vector<llm::ChatMessage> build_one_shot_world(const OneShotWorldInput& input);

}  // namespace host_chat_turn::world
