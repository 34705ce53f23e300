// The test build of the program: the shipped program plus the whole-process
// probe that the window tests and the start-up benchmark drive through
// environment variables.

#include "gui_probe.hpp"
#include "platform/process/keeper.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  platform::process::run_process_keeper_if_requested(argc, argv);
  return app::run(argc, argv, &app::gui_probe_from_environment);
}
