// The test build of the program: the shipped program plus the whole-process
// probe that the window tests and the start-up benchmark drive through
// environment variables.

#include "gui_probe.hpp"
#include "run.hpp"

int main(int argc, char** argv) { return app::run(argc, argv, &app::gui_probe_from_environment); }
