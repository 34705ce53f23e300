#pragma once

namespace app {

// Starts the program: the command-line client first, then the window shell,
// whose loop runs on this thread until the application exits.
int run(int argc, char** argv);

}  // namespace app
