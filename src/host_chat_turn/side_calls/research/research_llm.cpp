/*
 * Builds the research settings by positional initialization, so the argument order must match the
 * struct's field order.
 */
#include "host_chat_turn/side_calls/research/research_llm.hpp"

namespace host_chat_turn::side_calls::research {

ResearchLlm ResearchLlm::from_coding(const SideCallContext& context) {
  return ResearchLlm{context.api_key, context.model, context.thread_id, context.endpoint};
}

}  // namespace host_chat_turn::side_calls::research
