#include "layout_audit/collect/parse_snapshot.hpp"

#include <initializer_list>

namespace layout_audit::collect {

using platform::Json;

namespace {

// The member reached by following object keys only; null when a step is
// missing or crosses something other than an object.
const Json* at_path(const Json& root, std::initializer_list<const char*> keys) {
  const Json* here = &root;
  for (const char* key : keys) {
    if (!here->is_object()) return nullptr;
    auto found = here->find(key);
    if (found == here->end()) return nullptr;
    here = &*found;
  }
  return here;
}

// The first place that exists wins, whatever it holds: a reply whose value
// is null must not fall through to some other member of the reply.
const Json& candidate_of(const Json& value) {
  if (const Json* v = at_path(value, {"result", "result", "value"})) return *v;
  if (const Json* v = at_path(value, {"result", "value"})) return *v;
  if (const Json* v = at_path(value, {"value"})) return *v;
  return value;
}

}  // namespace

platform::Result<snapshot::LayoutSnapshot> parse_snapshot(const Json& value) {
  const Json& candidate = candidate_of(value);
  const auto& reader = snapshot::LayoutSnapshot::json_reader();
  if (candidate.is_object()) {
    auto read = reader.read_value(candidate);
    if (!read) return platform::fail(std::string(OBJECT_ERROR_PREFIX) + read.error());
    return read;
  }
  if (candidate.is_string()) {
    auto read = reader.read_text(candidate.get_ref<const std::string&>());
    if (!read) return platform::fail(std::string(TEXT_ERROR_PREFIX) + read.error());
    return read;
  }
  return platform::fail(std::string(NEITHER_TEXT));
}

}  // namespace layout_audit::collect
