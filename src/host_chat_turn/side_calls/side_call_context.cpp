/*
 * Judges from the settings alone, without sending anything, whether a side call can be attempted.
 */
#include "host_chat_turn/side_calls/side_call_context.hpp"

#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace host_chat_turn::side_calls {

bool side_call_provider_runnable(const SideCallContext& context) {
  using platform::text::is_blank;
  if (is_blank(context.model)) return false;
  const bool has_endpoint = context.endpoint && !is_blank(*context.endpoint);
  const std::string provider = platform::text::ascii_lower(platform::text::trim(context.provider));
  // Both spellings match after trimming and lower-casing, and a key cannot replace the endpoint: "
  // OpenAI-Compatible " with only a key gives false.
  if (provider == "openai_compatible" || provider == "openai-compatible") return has_endpoint;
  return has_endpoint || !is_blank(context.api_key);
}

}  // namespace host_chat_turn::side_calls
