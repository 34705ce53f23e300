#pragma once

// The orchestrator's skills on the desktop: the program's two built-in
// skill texts (a design stance and a copywriting skill) are written to a
// folder of the application data before each use, so that the orchestrator
// reads them as files like any other skill; a job's skill list is the
// built-in copywriting skill, the project's AGENTS.md and the skills the
// request names; the design skill text for the preparation stage is the
// built-in stance followed by the project's own design.md. A root file the
// workspace's AI file policy hides is never picked up.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "platform/result.hpp"
#include "tavrin/brief/brief.hpp"

namespace tavrin_host::skills {

inline constexpr std::string_view DESIGN_SKILL_FILE = "virelo-design.md";
inline constexpr std::string_view COPYWRITING_SKILL_FILE = "virelo-copywriting.md";

extern const std::string_view DESIGN_STANCE_TEXT;
extern const std::string_view COPYWRITING_SKILL_TEXT;

// The built-in skills folder (the one a job's brief trusts), created when
// missing.
// In this header for its test, which reads the built-in skills from the folder it makes.
platform::Result<std::filesystem::path> ensure_bundled_skills_dir(const app_shell::AppHandle& app);

// "--- Skill: {label} ---" blocks of the built-in stance and of the
// project's design.md (when it has one), one empty line between them.
platform::Result<std::string> load_ux_design_skill_body(const app_shell::AppHandle& app,
                                                        std::string_view project_folder);

// The skill files of a job, in order and each once: the built-in
// copywriting skill, the project's AGENTS.md, then the requested skills
// (design skills left out: the preparation stage brings its own).
platform::Result<std::vector<std::string>> resolve_tavrin_skill_paths(const app_shell::AppHandle& app,
                                                                      std::string_view project_folder,
                                                                      const std::vector<std::string>& requested);

}  // namespace tavrin_host::skills
