/*
 * Gathers what a chat turn knows about its folder and user, and lays out the opening messages for
 * the model. mint_one_shot_world reads the root's instruction files and two brain files into a
 * packet, while build_one_shot_world takes texts already rendered and puts them in wire order. The
 * two do not call each other. Reading is best effort: a file that is absent, too large or not
 * UTF-8 becomes an empty string, so the caller cannot tell these cases apart.
 */
#include "host_chat_turn/world/one_shot_world.hpp"

#include <array>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "chat_lanes/chat_lane_host.hpp"
#include "host_chat_turn/render/conversation_render.hpp"
#include "platform/fs/fs.hpp"
#include "platform/ids/ids.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_files/paths/resolution.hpp"
#include "workspace_files/policy/ai_file_policy.hpp"

namespace host_chat_turn::world {

namespace fs = std::filesystem;
using platform::text::trim;

namespace {

// `lower` is compared with the lower-cased name on disk and must itself be lower case; `heading`
// is what the agent sees, so a file named Agents.MD still appears under AGENTS.md. The order of
// the array is the order of the sections.
struct InstructionFile {
  std::string_view lower;
  std::string_view heading;
};
constexpr std::array<InstructionFile, 2> INSTRUCTION_FILES = {{{"agents.md", "AGENTS.md"}, {"claude.md", "CLAUDE.md"}}};

// The brain's data folders as the workspace brain lays them out.
class StoreBrainFolders final : public workspace_files::paths::BrainDataFolders {
 public:
  // Creates the folder as well as naming it, so a successful result is a directory that exists.
  // One already there is no error.
  platform::Result<fs::path> data_dir_for_root(const fs::path& root) const override {
    auto dir = workspace_brain::workspace_brain_data_dir_for_root(root);
    if (!dir) return dir;
    std::error_code error;
    fs::create_directories(*dir, error);
    if (error) return platform::fail(error.message());
    return dir;
  }
};

// Whole UTF-8 text of a file already known to be where it may be read;
// "" for anything too large, unreadable or not UTF-8.
std::string read_capped_text(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return {};
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return {};
  // Checked before reading, so an oversized file is never loaded into memory. A file of exactly
  // the cap is still accepted.
  if (size > CONTEXT_FILE_CAP_BYTES) {
    std::cerr << "[desktop] " << path.string() << " is larger than " << CONTEXT_FILE_CAP_BYTES
              << " bytes and is left out of the agent's context\n";
    return {};
  }
  auto text = platform::fs::read_file(path);
  if (!text || !platform::text::is_valid_utf8(*text)) return {};
  return std::move(*text);
}

// Scans the top level of the root instead of opening a fixed name, because the spelling may differ
// in case. When two spellings exist side by side, the first regular file the directory yields is
// taken, and that order is not specified.
std::optional<fs::path> find_root_file(const fs::path& root, std::string_view lower_name) {
  std::error_code error;
  // The containment check below compares resolved paths, so the root is resolved too; a root
  // reached through a link would otherwise not look like the parent of its own files.
  auto canonical_root = fs::canonical(root, error);
  if (error) return std::nullopt;
  fs::directory_iterator entries(root, error);
  if (error) return std::nullopt;
  for (const fs::directory_entry& entry : entries) {
    if (platform::text::ascii_lower(entry.path().filename().string()) != lower_name) continue;
    std::error_code entry_error;
    if (!entry.is_regular_file(entry_error)) continue;
    // Links are followed, but only to a file that stays inside the root.
    auto target = fs::canonical(entry.path(), entry_error);
    // A match that cannot be resolved or leads outside the root ends the search; another spelling
    // of the name is not tried. A containment check that fails counts as outside.
    if (entry_error) return std::nullopt;
    auto inside = platform::fs::is_contained(canonical_root, target);
    if (!inside || !*inside) return std::nullopt;
    return target;
  }
  return std::nullopt;
}

}  // namespace

std::string mint_turn_id() { return "turn_" + platform::ids::new_uuid_v4(); }

// Wakes 0 and 1 share one id: the live id when it is not blank, else one made from the turn. Later
// wakes get their own, so their replies do not land on the first one's entry. For turn_ab, wake 1
// without a live id gives assistant_turn_ab and wake 3 gives turn_ab:wake:3:assistant.
std::string wake_assistant_feed_id(std::string_view live_id, std::string_view turn_id, std::uint32_t wake_index) {
  if (wake_index >= 2) return std::string(turn_id) + ":wake:" + std::to_string(wake_index) + ":assistant";
  const std::string_view live = trim(live_id);
  if (!live.empty()) return std::string(live);
  return "assistant_" + std::string(turn_id);
}

std::string project_instructions(const fs::path& root) {
  const StoreBrainFolders brain;
  const auto policy = workspace_files::policy::load_for_root(brain, root);
  std::string out;
  for (const InstructionFile& file : INSTRUCTION_FILES) {
    // Asked before the disk is searched, so a file the policy hides is never opened.
    if (workspace_files::policy::is_hidden_root_file(file.lower, policy)) continue;
    auto path = find_root_file(root, file.lower);
    if (!path) continue;
    const std::string text = read_capped_text(*path);
    // A view into `text`, which therefore has to outlive it; a file of nothing but whitespace gets
    // no heading either.
    const std::string_view body = trim(text);
    if (body.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += "\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81 " + std::string(file.heading) + " \xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\n\n";
    out += body;
  }
  return out;
}

namespace {

// A file resolved for the chat (a bound folder or the brain's portals), or "".
std::string read_brain_portal(const app_shell::AppHandle& app, std::string_view thread_id, std::string_view path) {
  // Without a lane host there is no supervisor to resolve the path with, so the text is left empty
  // and the turn goes on.
  auto lanes = app.get<chat_lanes::ChatLaneHost>();
  if (!lanes) return {};
  const StoreBrainFolders brain;
  auto resolved = workspace_files::paths::resolve_tool_path(*lanes->supervisor(), brain, thread_id, std::nullopt, path,
                                                            false);
  if (!resolved) return {};
  return read_capped_text(resolved->resolved);
}

}  // namespace

OneShotWorldPacket mint_one_shot_world(const app_shell::AppHandle& app, std::string_view thread_id,
                                       const std::optional<std::string>& workspace_root, bool orchestrated,
                                       std::string_view coding_slot, const std::optional<platform::Json>& images) {
  OneShotWorldPacket packet;
  // A root of only whitespace counts as no folder: the folder fields stay unset and folder_bound
  // is false.
  const std::string root = workspace_root ? std::string(trim(*workspace_root)) : std::string();
  packet.base.coding_slot = std::string(coding_slot);
  if (!root.empty()) {
    // A path ending in a slash has an empty filename(), so the slashes are dropped for the name:
    // /work/app/ gives app, while folder_path keeps its slash. The size check leaves a lone / as
    // it is.
    std::string_view last = root;
    while (last.size() > 1 && last.back() == '/') last.remove_suffix(1);
    packet.base.folder_name = platform::fs::path_to_text_lossy(fs::path(last).filename());
    packet.base.folder_path = root;
    packet.base.project_instructions = project_instructions(root);
  }
  // Read for a chat without a folder too, since these paths are resolved through the thread and
  // not the root.
  packet.base.user_memories = read_brain_portal(app, thread_id, USER_MEMORIES_PATH);
  packet.base.user_patterns = read_brain_portal(app, thread_id, USER_PATTERNS_PATH);
  packet.base.folder_bound = !root.empty();
  packet.base.orchestrated = orchestrated;
  if (images && images->is_array()) packet.image_parts = render::user_image_parts_from_value(images);
  return packet;
}

// The order is system text, previous turns, user message, extras. A blank text adds no message, so
// positions are not fixed and later code should find the previous turns by seat, not by index.
std::vector<llm::ChatMessage> build_one_shot_world(const OneShotWorldInput& input) {
  std::vector<llm::ChatMessage> messages;
  if (const std::string_view text = trim(input.system_text); !text.empty()) {
    auto message = llm::ChatMessage::bare("system", std::string(text));
    message.cache_ephemeral = true;
    messages.push_back(std::move(message));
  }
  if (const std::string_view text = trim(input.previous_turns_text); !text.empty()) {
    auto message = llm::ChatMessage::bare("system", std::string(text));
    message.cache_ephemeral = true;
    // The wire cap looks for this seat when it has to shrink the wire; without the mark it would
    // find nothing to shorten and the wire would go out over the cap.
    message.seat = llm::WorldSeat::PreviousTurns;
    messages.push_back(std::move(message));
  }
  if (const std::string_view text = trim(input.user_content); !text.empty()) {
    auto message = llm::ChatMessage::user(std::string(text));
    message.cache_ephemeral = true;
    if (!input.image_parts.empty()) message = std::move(message).with_image_parts(input.image_parts);
    messages.push_back(std::move(message));
  }
  // Extras are copied unchanged and follow the user message; no cache mark is added to them here.
  messages.insert(messages.end(), input.extra_messages.begin(), input.extra_messages.end());
  return messages;
}

}  // namespace host_chat_turn::world
