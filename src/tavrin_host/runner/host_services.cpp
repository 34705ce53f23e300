/*
 * Fills the table of functions through which the job runner and commands reach the coding seats,
 * skills and backend.
 */
#include "tavrin_host/runner/host_services.hpp"

#include "tavrin_host/backend/host_backend.hpp"
#include "tavrin_host/seats/coding_seats.hpp"
#include "tavrin_host/skills/skills.hpp"

namespace tavrin_host {

TavrinHostServices program_services() {
  TavrinHostServices services;
  services.seat_coding_chats = &seats::seat_tavrin_coding_chats;
  services.attach_extra_folders = &seats::attach_tavrin_extra_folders;
  services.resolve_skill_paths = &skills::resolve_tavrin_skill_paths;
  services.make_backend =
      [](const app_shell::AppHandle& app) -> platform::Result<std::shared_ptr<const tavrin::backend::CodingBackend>> {
    // The made pointer is converted to a shared pointer to const CodingBackend; an error passes
    // through unchanged and ends up in the job's failed summary.
    auto made = backend::make_virelo_host_backend(app);
    if (!made) return platform::fail(made.error());
    return std::shared_ptr<const tavrin::backend::CodingBackend>(std::move(*made));
  };
  return services;
}

}  // namespace tavrin_host
