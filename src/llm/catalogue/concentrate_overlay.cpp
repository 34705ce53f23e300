#include <algorithm>
#include <atomic>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/text/text.hpp"
#include "llm/catalogue/catalogue_fetch.hpp"
#include "llm/catalogue/model_catalogue.hpp"
#include "platform/http/path_segment.hpp"

namespace llm::catalogue {

namespace {

using platform::Json;

std::optional<std::string> non_blank_trimmed(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string_view text = platform::text::trim(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

const Json* author_entries(const Json& reply) {
  if (reply.is_array()) return &reply;
  const Json* data = platform::find_member(reply, "data");
  return data != nullptr && data->is_array() ? data : nullptr;
}

bool names_a_row(const Json& entry, const std::unordered_set<std::string>& row_ids) {
  if (auto slug = non_blank_trimmed(platform::find_member(entry, "slug")); slug && row_ids.contains(*slug)) {
    return true;
  }
  const Json* aliases = platform::find_member(entry, "aliases");
  if (aliases == nullptr || !aliases->is_array()) return false;
  return std::any_of(aliases->begin(), aliases->end(), [&](const Json& alias) {
    auto id = non_blank_trimmed(&alias);
    return id && row_ids.contains(*id);
  });
}

// Only entries that name a listed model can ever reach a row, so the rest of
// a list is let go as it arrives instead of being held until every author
// has answered. Order is kept: it decides between slugs and aliases.
Json entries_naming_rows(const Json& reply, const std::unordered_set<std::string>& row_ids) {
  Json kept = Json::array();
  const Json* entries = author_entries(reply);
  if (entries == nullptr) return kept;
  for (const Json& entry : *entries) {
    if (names_a_row(entry, row_ids)) kept.push_back(entry);
  }
  return kept;
}

// A slug wins over an alias and a later slug over an earlier one; among
// aliases the first one wins.
std::unordered_map<std::string, Json> model_index(const std::vector<std::optional<Json>>& replies) {
  std::unordered_map<std::string, Json> index;
  for (const auto& reply : replies) {
    if (!reply) continue;
    const Json* entries = author_entries(*reply);
    if (entries == nullptr) continue;
    for (const Json& entry : *entries) {
      if (auto slug = non_blank_trimmed(platform::find_member(entry, "slug"))) index[*slug] = entry;
      const Json* aliases = platform::find_member(entry, "aliases");
      if (aliases == nullptr || !aliases->is_array()) continue;
      for (const Json& alias : *aliases) {
        if (auto id = non_blank_trimmed(&alias)) index.try_emplace(*id, entry);
      }
    }
  }
  return index;
}

}  // namespace

std::vector<std::string> concentrate_author_ids(const Json& catalogue) {
  std::set<std::string> ids;
  const Json* data = platform::find_member(catalogue, "data");
  if (data == nullptr || !data->is_array()) return {};
  for (const Json& entry : *data) {
    if (auto owner = non_blank_trimmed(platform::find_member(entry, "owned_by"))) ids.insert(*owner);
  }
  return {ids.begin(), ids.end()};
}

void overlay_concentrate_author_pricing(std::string_view models_url, std::string_view api_key,
                                        const Json& catalogue, std::vector<OpenAiCompatibleModel>& rows,
                                        std::chrono::seconds start_timeout, const CatalogueTuning& tuning) {
  std::vector<std::string> authors = concentrate_author_ids(catalogue);
  if (authors.empty()) return;
  if (authors.size() > CONCENTRATE_MAX_AUTHORS) authors.resize(CONCENTRATE_MAX_AUTHORS);

  std::string base(models_url);
  while (base.ends_with('/')) base.pop_back();
  auto limits = fetch_limits(start_timeout, tuning.time_divisor);
  limits.max_body_bytes = CONCENTRATE_AUTHOR_BODY_LIMIT;

  // Each reply lands in its author's slot, so the index below does not
  // depend on which one arrives first.
  std::unordered_set<std::string> row_ids;
  for (const auto& row : rows) row_ids.insert(row.value);
  std::vector<std::optional<Json>> replies(authors.size());
  std::atomic<std::size_t> next_author{0};
  const auto fetch_remaining = [&] {
    for (std::size_t i; (i = next_author.fetch_add(1)) < authors.size();) {
      try {
        auto fetched =
            fetch_catalogue_json(base + "/authors/" + platform::http::encode_path_segment(authors[i]), api_key, limits);
        if (fetched && fetched->body) replies[i] = entries_naming_rows(*fetched->body, row_ids);
      } catch (...) {
        // Out of memory or the like: this author gives nothing, and nothing
        // escapes the worker thread.
      }
    }
  };
  {
    const std::size_t wanted = std::min(authors.size(), CONCENTRATE_PARALLEL_AUTHOR_FETCHES);
    std::vector<std::jthread> workers;
    workers.reserve(wanted);
    for (std::size_t started = 0; started < wanted; ++started) {
      try {
        workers.emplace_back(fetch_remaining);
      } catch (const std::system_error&) {
        break;  // fewer threads to spare: those started share the work
      }
    }
    if (workers.empty()) fetch_remaining();
  }

  const auto index = model_index(replies);
  if (index.empty()) return;
  for (auto& row : rows) {
    auto found = index.find(row.value);
    if (found == index.end()) continue;
    const Json& entry = found->second;
    if (auto prices = catalog_token_prices(entry)) row.prices = prices;
    if (!row.context_length) row.context_length = native_context_length(entry);
    if (auto name = non_blank_trimmed(platform::find_member(entry, "name"))) row.label = *name;
  }
}

}  // namespace llm::catalogue
