#pragma once

namespace app {

// Starts the program: the command-line client first, then the window shell.
int run(int argc, char** argv);

}  // namespace app
