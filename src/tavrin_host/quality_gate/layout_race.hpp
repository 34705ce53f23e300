#pragma once

// The layout audit of a chat's browser tab, raced against the job's
// cancellation token. The browser's audit is a blocking call with no token of
// its own, so it runs on a task of its own: a cancelled job stops waiting at
// once and the audit is dropped unfinished (its task ends on its own and its
// result goes nowhere).

#include <functional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace tavrin_host::quality_gate {

// The error of an audit the token cut short.
inline constexpr std::string_view AUDIT_CANCELLED_TEXT = "cancelled";

// Audits the tab remembered for the chat `lane` and gives the audit as the
// text a model reads.
using LayoutAuditor = std::function<platform::Result<std::string>(std::string_view lane)>;

// The program's auditor: the agent browser's layout audit of the chat's tab.
platform::Result<std::string> browser_layout_audit(std::string_view lane);

// The auditor's answer, or AUDIT_CANCELLED_TEXT when the token fires first
// (also when it has fired before the call: the audit is then not started).
platform::Result<std::string> lane_layout_audit(std::string_view lane, const platform::runtime::CancellationToken& cancel,
                                                const LayoutAuditor& auditor);

}  // namespace tavrin_host::quality_gate
