#pragma once

// The members of a stored observation row as a reader gives them back, in
// the order of the row's columns after its storage id: texts, then the
// planned item id, then whole numbers, then flags.

#include <array>
#include <string_view>

namespace workspace_brain {

inline constexpr std::array<std::string_view, 18> OBSERVATION_TEXT_KEYS = {
    "kind",    "source",         "summary",           "code",           "path",           "scope",
    "query",   "purpose",        "mode",              "command",        "terminalStatus", "terminalSessionId",
    "terminalReason", "terminalIntent", "inputPrompt", "failurePath",   "failureDetail",  "resolution"};
inline constexpr std::array<std::string_view, 5> OBSERVATION_INTEGER_KEYS = {"searchedFiles", "matchCount",
                                                                             "fileCount", "blockCount", "exitCode"};
inline constexpr std::array<std::string_view, 12> OBSERVATION_FLAG_KEYS = {
    "applied",      "unavailable",  "syntheticProof",         "rejected",
    "userRejected", "internalOnly", "modelVisible",           "coveredByWorkspaceTree",
    "absorbedIntoWorkspaceTree", "postEditState", "chatResearchNeedsMoreResearch", "terminalRepairAttempt"};

}  // namespace workspace_brain
