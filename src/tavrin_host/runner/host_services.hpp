#pragma once

// What the job commands and the job runner reach beyond the registry, kept
// in the application state: the coding seats, the extra folders, the skill
// resolver, the coding backend, and the recon hook of a fresh job. The
// program binds each to its implementation at start-up; tests bind fakes.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "platform/result.hpp"
#include "tavrin/backend/coding_backend.hpp"
#include "tavrin/run/session_runner.hpp"
#include "tavrin/wake/wake.hpp"
#include "tavrin_host/commands/requests.hpp"

namespace tavrin_host {

inline constexpr std::string_view SEATS_UNAVAILABLE_TEXT = "Tavrin coding seats are not available yet.";
inline constexpr std::string_view BACKEND_UNAVAILABLE_TEXT = "Tavrin coding backend is not available yet.";
inline constexpr std::string_view SKILLS_UNAVAILABLE_TEXT = "Tavrin skills are not available yet.";

struct TavrinHostServices {
  // Creates chats A and B in the project's brain and binds both to the
  // folder: (A, B).
  using SeatCodingChats = std::function<platform::Result<std::pair<std::string, std::string>>(
      const app_shell::AppHandle& app, std::string_view project_folder)>;
  // Adds the start request's extra folders to both chats.
  using AttachExtraFolders = std::function<platform::Result<void>(
      const app_shell::AppHandle& app, std::string_view thread_a, std::string_view thread_b,
      std::string_view project_folder, const std::vector<seats::AttachedLaneFolder>& attached)>;
  // The skill files for the brief's requested skills.
  using ResolveSkillPaths = std::function<platform::Result<std::vector<std::string>>(
      const app_shell::AppHandle& app, std::string_view project_folder, const std::vector<std::string>& skills)>;
  // The coding backend of one job's session.
  using MakeBackend = std::function<platform::Result<std::shared_ptr<const tavrin::backend::CodingBackend>>(
      const app_shell::AppHandle& app)>;
  // The recon hook of a fresh job: job id, project folder, whether the user
  // gave an OpenRouter key.
  using MakeReconHook = std::function<tavrin::run::ReconHook(
      const app_shell::AppHandle& app, const std::string& job_id, const std::string& project_folder,
      bool open_router_key)>;

  SeatCodingChats seat_coding_chats;
  AttachExtraFolders attach_extra_folders;
  ResolveSkillPaths resolve_skill_paths;
  MakeBackend make_backend;
  // Unset: the plain recon (see plain_recon_hook).
  MakeReconHook make_recon_hook;
  tavrin::wake::WakeTuning wake_tuning{};
};

// What the program runs its jobs with: the coding seats and extra folders of
// seats/, the skills of skills/ and the desktop coding backend of backend/.
// The recon hook is left to the preparation stage (plain recon until then).
TavrinHostServices program_services();

}  // namespace tavrin_host
