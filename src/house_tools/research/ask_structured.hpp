#pragma once

// One structured side call of a research tool: asked under a child of the
// caller's token that also ends at the settings' deadline (a provider that
// accepts the request and never answers cannot hold a research run), and
// recorded in the ledger as one trace whatever the outcome.

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "house_tools/research/codebase.hpp"
#include "llm/service_endpoints.hpp"
#include "platform/time/time.hpp"

namespace house_tools::research {

// The side call's own token: a child of the caller's that also ends once
// the deadline passes. `timed_out` tells the two apart afterwards.
class DeadlineToken {
 public:
  DeadlineToken(const platform::runtime::CancellationToken& parent, std::chrono::milliseconds deadline)
      : token_(parent.child()), watchdog_([this, deadline] {
          if (!finished_.wait_for(deadline)) {
            timed_out_ = true;
            token_.cancel();
          }
        }) {}
  ~DeadlineToken() {
    finished_.cancel();
    watchdog_.join();
  }
  DeadlineToken(const DeadlineToken&) = delete;
  DeadlineToken& operator=(const DeadlineToken&) = delete;

  const platform::runtime::CancellationToken& token() const { return token_; }
  bool timed_out() const { return timed_out_; }

 private:
  platform::runtime::CancellationToken token_;
  platform::runtime::CancellationToken finished_;
  std::atomic<bool> timed_out_{false};
  std::thread watchdog_;
};

template <class T>
platform::Result<llm::StructuredCompletion<T>> ask_structured(const ResearchTools& tools, const ResearchLlm& llm,
                                                              std::string_view title, std::string_view schema_name,
                                                              const platform::Json& schema,
                                                              const std::vector<llm::ChatMessage>& messages,
                                                              const platform::runtime::CancellationToken& cancel,
                                                              side_calls::SideCallLedger& ledger) {
  const std::string started_at = platform::time::format_rfc3339_utc(platform::time::now_ms());
  const std::optional<std::string_view> endpoint =
      llm.endpoint ? std::optional<std::string_view>(*llm.endpoint) : std::nullopt;
  platform::Result<llm::StructuredCompletion<T>> result = platform::fail(std::string(llm::STOPPED));
  {
    const DeadlineToken limited(cancel, llm.deadline);
    result = llm::structured_completion_at<T>(llm.api_key, llm.model, messages, schema_name, schema, 0.0,
                                              llm.thread_id, llm::current_endpoints().site_address, endpoint,
                                              limited.token(), llm.tuning);
    if (!result && limited.timed_out() && !cancel.is_cancelled()) {
      result = platform::fail("research side call timed out after " + std::to_string(llm.deadline.count()) + " ms");
    }
  }
  if (tools.mint_trace) {
    if (result) {
      ledger.record(tools.mint_trace(title, schema_name, llm.model, messages, started_at, result->usage,
                                     result->raw_text, std::nullopt),
                    result->usage);
    } else {
      ledger.record(
          tools.mint_trace(title, schema_name, llm.model, messages, started_at, llm::LlmUsage{}, "", result.error()),
          llm::LlmUsage{});
    }
  } else if (result) {
    side_calls::add_usage(ledger.usage, result->usage);
  }
  return result;
}

}  // namespace house_tools::research
