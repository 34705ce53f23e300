/*
 * Declares how the JSON of a turn start and of its model selection maps to the structs, including
 * the other spellings accepted for some keys. Each reader is a function-local static, built once
 * on first use and shared by later callers. An alias belongs to the field declared just before it,
 * so the order of the chained calls matters.
 */
#include "turn_bus/records/turn_request_records.hpp"

namespace turn_bus::records {

using platform::json_record::RecordReader;

// llm_overlay_from_session fills the same struct from its own list of keys, so a spelling added
// here is not picked up there.
const RecordReader<HostTurnLlmOverlay>& HostTurnLlmOverlay::json_reader() {
  static const auto reader = RecordReader<HostTurnLlmOverlay>("HostTurnLlmOverlay")
                                 .optional("provider", &HostTurnLlmOverlay::provider)
                                 .optional("model", &HostTurnLlmOverlay::model)
                                 .optional("apiKey", &HostTurnLlmOverlay::api_key)
                                 .secret()
                                 .optional("endpoint", &HostTurnLlmOverlay::endpoint)
                                 .alias("baseUrl")
                                 .alias("base_url")
                                 .optional("openRouterProvider", &HostTurnLlmOverlay::open_router_provider)
                                 .alias("openrouterProvider")
                                 .alias("openrouter_provider")
                                 .optional("byokKey", &HostTurnLlmOverlay::byok_key);
  return reader;
}

// Only the thread id is required. "text" and "mode" land in plain strings, which cannot tell an
// absent value from an empty one, so a command that needs them has to test for empty.
const RecordReader<HostChatTurnStartRequest>& HostChatTurnStartRequest::json_reader() {
  using R = HostChatTurnStartRequest;
  static const auto reader = RecordReader<R>("HostChatTurnStartRequest")
                                 .required("threadId", &R::thread_id)
                                 .alias("chatId")
                                 .alias("chat_id")
                                 .optional("text", &R::text)
                                 .optional("mode", &R::mode)
                                 .optional("jobId", &R::job_id)
                                 .optional("workspaceRoot", &R::workspace_root)
                                 .optional("llm", &R::llm)
                                 .optional("images", &R::images)
                                 .optional("turnId", &R::turn_id)
                                 .optional("assistantLiveId", &R::assistant_live_id)
                                 .optional("modelContent", &R::model_content)
                                 .optional("wakeToolPrefs", &R::wake_tool_prefs)
                                 .optional("attachedPaths", &R::attached_paths)
                                 .optional("interrupt", &R::interrupt);
  return reader;
}

}  // namespace turn_bus::records
