#pragma once

// The layout audit: a pure function of one layout snapshot that the page
// script (collect/page_script.hpp) takes in the agent browser. It reads the
// snapshot, draws the viewport as a character map, collects the design
// receipts in their fixed order and packages them as one text block for the
// model. It keeps no state; any thread may run it.
//
// Uses: platform.

#include "layout_audit/collect/page_script.hpp"
#include "layout_audit/collect/parse_snapshot.hpp"
#include "layout_audit/package/config.hpp"
#include "layout_audit/package/package.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace layout_audit {

using package::AgentPackage;
using package::AuditConfig;

// Reads `value` (what the page script returned, or a reply holding it) and
// audits it; the reader's error text unchanged when it is no snapshot.
platform::Result<AgentPackage> audit_json(const platform::Json& value);

}  // namespace layout_audit
