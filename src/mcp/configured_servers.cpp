/*
 * Keeps the latest list of configured servers by trimmed id and answers requests with copies of
 * the stored records. Each new list replaces the old one whole, and both sides take the same
 * mutex, so a request is resolved against a single list.
 */
#include "mcp/configured_servers.hpp"

#include <set>

#include "mcp/records.hpp"
#include "platform/text/trim.hpp"

namespace mcp {

using platform::Json;

namespace {

std::string requested_id(const Json& entry) {
  const Json* id = entry.is_object() ? platform::find_member(entry, "id") : &entry;
  if (id == nullptr || !id->is_string()) return {};
  return std::string(platform::text::trim(id->get_ref<const std::string&>()));
}

}  // namespace

void ConfiguredServers::remember(const Json& servers) {
  std::map<std::string, Json, std::less<>> next;
  for (const McpServerPayload& payload : read_server_list(servers)) {
    // emplace keeps the first record when two share an id.
    next.emplace(std::string(platform::text::trim(payload.id)), payload.to_json());
  }
  // The new table is built before locking, so readers wait only for the move.
  std::lock_guard lock(mutex_);
  by_id_ = std::move(next);
}

Json ConfiguredServers::resolve(const Json& requested) const {
  Json out = Json::array();
  if (!requested.is_array()) return out;
  std::set<std::string, std::less<>> taken;
  std::lock_guard lock(mutex_);
  for (const Json& entry : requested) {
    const std::string id = requested_id(entry);
    auto found = by_id_.find(id);
    if (found == by_id_.end() || !taken.insert(id).second) continue;
    out.push_back(found->second);
  }
  return out;
}

}  // namespace mcp
