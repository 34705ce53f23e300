#pragma once

// Before an orchestrator job's first wake its preparation looks around the
// project: it reads the files it names, searches the repository for strings
// and runs web and codebase research. Everything here is scoped to the folder
// bound to the job's coding chat, and reads only below it: a named path that
// holds ".." is dropped before anything is opened.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "tavrin/backend/coding_backend.hpp"
#include "workspace_files/paths/chat_binding.hpp"

namespace tavrin_host::prep_research {

inline constexpr std::string_view PREP_ACTIVITY_ACTION = "prep_activity";
inline constexpr std::string_view NOTHING_TO_READ_TEXT = "No pathsToRead or searchRepoForStrings.";
inline constexpr std::string_view PREP_NEEDS_THREAD_TEXT = "Prep research requires threadId (chat lane bind).";
inline constexpr std::string_view PREP_COMPLETE_TEXT = "Prep complete.";
// {chat id}, {main folder}.
inline constexpr std::string_view NOT_A_DIRECTORY_TEXT = "Chat `{}` folder bind is not a directory: {}";
inline constexpr std::string_view WEB_HEADING = "\u2501\u2501\u2501 WEB RESEARCH \u2501\u2501\u2501\n";
inline constexpr std::string_view CODEBASE_HEADING = "\u2501\u2501\u2501 CODEBASE RESEARCH \u2501\u2501\u2501\n";
inline constexpr std::string_view SECTION_SEPARATOR = "\n\n---\n\n";
inline constexpr std::size_t MAX_PATHS_TO_READ = 8;

struct PrepPathResearchResult {
  std::string text;
  // Files that matched a search string, each once, as the file tree names
  // them ("src/components/Button.tsx").
  std::vector<std::string> search_hits;
  // "/src/App.tsx" forms, at most MAX_PATHS_TO_READ: the hits first.
  std::vector<std::string> seat_paths;
};

// Trimmed, "\" as "/", leading slashes dropped and one put back; blanks and
// paths holding ".." dropped; ASCII case repeats dropped (the first wins);
// at most MAX_PATHS_TO_READ.
std::vector<std::string> clean_paths_to_read(const std::vector<std::string>& raw);

// The chat's binding and its main folder, which must be a directory.
platform::Result<std::pair<workspace_files::paths::ChatBinding, std::filesystem::path>> bindings_for(
    const app_shell::AppHandle& app, std::string_view thread_id);

// Cleans both lists, searches the chat's folder for the strings and decides
// which paths get seated. Blocking.
platform::Result<PrepPathResearchResult> run_prep_path_research(const app_shell::AppHandle& app,
                                                                std::string_view thread_id,
                                                                const std::vector<std::string>& paths_to_read,
                                                                const std::vector<std::string>& search_strings);

// The prep's report from the three branches' outcomes: the path text, then
// the web and codebase parts (a failure is shown as its text), joined by
// SECTION_SEPARATOR; PREP_COMPLETE_TEXT when there is nothing.
std::string compose_prep_summary(std::string_view path_text, const platform::Result<std::string>& web,
                                 const platform::Result<std::string>& codebase);

// Workspace research on the questions in the chat's folder. Blocking.
platform::Result<std::string> codebase_research(const app_shell::AppHandle& app, std::string_view thread_id,
                                                const std::vector<std::string>& questions,
                                                const platform::runtime::CancellationToken& work,
                                                const std::optional<tavrin::backend::BackendModelConfig>& model);

}  // namespace tavrin_host::prep_research
