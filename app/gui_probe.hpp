#pragma once

#include <memory>

#include "gtk_window_shell.hpp"

namespace app {

// Whole-process checks that only a real window can answer, built only into
// the test executable "vudovoveviz_probe" (never into the shipped program)
// and switched on by environment variables (README lists them):
//
// VUDOVOVEVIZ_GUI_PROBE=<folder>: opens a workspace window beside "main" (and,
// with VUDOVOVEVIZ_GUI_PROBE_FOREIGN_URL, a window on that foreign page), then
// drives the pages: waits for their command round trip, emits an event, calls
// pool commands, reads what each page shows, fetches "/index.html", follows
// an outside link, takes a screenshot of "main", writes "result.json" and
// "main-window.png" into the folder and exits.
//
// VUDOVOVEVIZ_EXIT_AFTER_FIRST_PAINT=1: prints "[desktop] first paint <epoch
// ms>" once the main page has painted its first frame, then exits.
//
// VUDOVOVEVIZ_MAIN_LOOP_GAPS=<file>: appends "<epoch ms> <gap ms>" to the
// file for every time the main loop was held 20 ms or more.
//
// VUDOVOVEVIZ_PAGE_READOUT=<folder>: reads the main page from the native
// side every 100 ms, with the script the test leaves in the folder, and
// draws the whole window on request (a WebDriver session ends with the
// page's web process; this outlives it).
class GuiProbe {
 public:
  virtual ~GuiProbe() = default;
  // Main thread, after the setup step.
  virtual void start() = 0;
};

// nullptr when none of the variables is set.
std::unique_ptr<GuiProbe> gui_probe_from_environment(std::shared_ptr<GtkWindowShell> shell);

}  // namespace app
