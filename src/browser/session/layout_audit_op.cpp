/*
 * Runs the audit's page script in a tab and hands the JSON it returns to the audit.
 * run_layout_audit finds the lane's tab and passes it to layout_audit_on, which looks for a thrown
 * exception first, then checks the node count, and only then audits the value.
 */
#include "browser/session/layout_audit_op.hpp"

#include "browser/session/session.hpp"

namespace browser {

using platform::Json;

namespace {

// Follows `keys` down nested objects and gives null as soon as a level is not an object or lacks
// the key. The result points into `value`, so it must not outlive it.
const Json* member(const Json& value, std::initializer_list<const char*> keys) {
  const Json* here = &value;
  for (const char* key : keys) {
    if (!here->is_object()) return nullptr;
    auto found = here->find(key);
    if (found == here->end()) return nullptr;
    here = &*found;
  }
  return here;
}

}  // namespace

platform::Result<layout_audit::AgentPackage> layout_audit_on(cdp::CdpPage& page) {
  const Json reply = VV_TRY(page.call("Runtime.evaluate", {{"expression", std::string(layout_audit::collect::PAGE_SCRIPT)},
                                                           {"returnByValue", true},
                                                           {"awaitPromise", false}}));
  if (const Json* details = member(reply, {"result", "exceptionDetails"})) {
    std::string why;
    if (const Json* d = member(*details, {"exception", "description"}); d && d->is_string()) why = d->get<std::string>();
    if (why.empty()) {
      if (const Json* t = member(*details, {"text"}); t && t->is_string()) why = t->get<std::string>();
    }
    return platform::fail(std::string(LAYOUT_SCRIPT_FAILED_TEXT) + (why.empty() ? "unknown error" : why));
  }
  const Json* found = member(reply, {"result", "result", "value"});
  // A reply without a value becomes a null Json, which has no "nodes" member, so it passes the
  // count check and reaches audit_json as null.
  const Json value = found != nullptr ? *found : Json();
  if (const Json* nodes = member(value, {"nodes"}); nodes && nodes->is_array() && nodes->size() > LAYOUT_NODES_MAX) {
    return platform::fail("layout snapshot: the page returned " + std::to_string(nodes->size()) +
                          " nodes, more than the audit script keeps (" + std::to_string(LAYOUT_NODES_MAX) + ")");
  }
  return layout_audit::audit_json(value);
}

platform::Result<layout_audit::AgentPackage> run_layout_audit(std::string_view lane) {
  cdp::CdpPage page = VV_TRY(page_for_existing_tab_for(lane));
  return layout_audit_on(page);
}

}  // namespace browser
