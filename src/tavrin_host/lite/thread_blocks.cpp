/*
 * Reads a chat's stored thread and flattens it into labelled text for a model prompt.
 * load_thread_json supplies the JSON, lite_thread_blocks turns it into blocks in the order the
 * projection yields the turns, and join_blocks makes one string of them. The last two do no I/O,
 * so they also work on a thread obtained some other way.
 */
#include "tavrin_host/lite/thread_blocks.hpp"

#include <filesystem>
#include <utility>

#include "host_chat_turn/render/conversation_render.hpp"
#include "platform/sqlite/transaction.hpp"
#include "platform/text/trim.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/thread_reader.hpp"

namespace tavrin_host::lite {

namespace render = host_chat_turn::render;
using platform::Json;

platform::Result<Json> load_thread_json(std::string_view root, std::string_view thread_id) {
  auto database = workspace_brain::workspace_brain_sqlite_path_for_root(std::filesystem::path(std::string(root)));
  if (!database) return platform::fail(std::move(database.error()));
  auto connection = workspace_brain::open(*database);
  if (!connection) return platform::fail(std::move(connection.error()));
  // One read transaction, so that a turn stored meanwhile by the chat is
  // seen whole or not at all. Without one the read still goes ahead.
  auto snapshot = platform::sqlite::Transaction::begin(*connection, platform::sqlite::TransactionMode::Deferred);
  auto thread = workspace_brain::read_thread(*connection, thread_id);
  if (!thread) return platform::fail(std::move(thread.error()));
  // Two layers are checked: the outer result says whether the read worked, the inner one whether a
  // thread was there.
  if (!*thread) return platform::fail(std::string(NO_STORED_THREAD_TEXT));
  return std::move(**thread);
}

bool via_tavrin_user(const Json& user_message) {
  if (!user_message.is_object()) return false;
  const Json* metadata = platform::find_member(user_message, "metadata");
  if (metadata == nullptr || !metadata->is_object()) return false;
  // Only a JSON boolean counts; the string "true" or the number 1 reads as false, and so does a
  // missing key.
  const auto is_true = [&](const char* key) {
    const Json* value = platform::find_member(*metadata, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
  };
  if (is_true("viaTavrin") || is_true("humanProxy")) return true;
  const Json* actor = platform::find_member(*metadata, "actor");
  return actor != nullptr && actor->is_string() && actor->get_ref<const std::string&>() == "tavrin";
}

std::string LiteBlock::render() const {
  std::string out(label);
  out += '\n';
  out += text;
  return out;
}

// A turn adds up to two blocks, the user's before the agent's. Each side is dropped on its own
// when blank after trimming, so a turn with a question and no reply text still adds its user
// block.
std::vector<LiteBlock> lite_thread_blocks(const Json& thread) {
  std::vector<LiteBlock> blocks;
  for (const Json& turn : render::historical_turns_for_projection(thread, 0)) {
    // Interjections reach the proxy as pending packaged replies instead.
    if (render::is_lite_interject_turn(turn)) continue;
    if (auto user = render::user_message_for_turn(turn)) {
      std::string text(platform::text::trim(render::model_content_for_user_message(*user)));
      if (!text.empty()) blocks.push_back({std::move(text), via_tavrin_user(*user) ? LABEL_ASSISTANT : LABEL_USER});
    }
    std::string reply(platform::text::trim(render::final_assistant_user_facing_text_from_turn(turn)));
    if (!reply.empty()) blocks.push_back({std::move(reply), LABEL_CODING_AGENT});
  }
  return blocks;
}

// Testing the output for emptiness is enough to place separators, because a rendered block holds
// at least its line break.
std::string join_blocks(const std::vector<LiteBlock>& blocks) {
  std::string out;
  for (const LiteBlock& block : blocks) {
    if (!out.empty()) out += "\n\n";
    out += block.render();
  }
  return out;
}

}  // namespace tavrin_host::lite
