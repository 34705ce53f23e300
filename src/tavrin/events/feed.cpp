/*
 * Checks the thread id and the job's token, then moves one feed item on to the backend.
 */
#include "tavrin/events/feed.hpp"

#include <utility>

#include "platform/text/trim.hpp"

namespace tavrin::events {

void project_tavrin_feed(const backend::CodingBackend& backend, std::string job_id, std::string thread_id,
                         platform::Json item, const platform::runtime::CancellationToken& token) {
  if (platform::text::trim(thread_id).empty()) return;
  // A cancellation that arrives after this test no longer holds the item back.
  if (token.is_cancelled()) return;
  backend.tavrin_feed_push(std::move(job_id), std::move(thread_id), std::move(item));
}

}  // namespace tavrin::events
