#pragma once

#include <memory>

namespace app {

class GtkWindowShell;
class GuiProbe;

// Makes the whole-process probe that a test build starts once the setup step
// has run; nullptr when the environment asks for none.
using ProbeMaker = std::unique_ptr<GuiProbe> (*)(std::shared_ptr<GtkWindowShell> shell);

// Starts the program: the command-line client first, then the window shell,
// whose loop runs on this thread until the application exits. Only the test
// executable passes a probe maker; the shipped program has no probe.
int run(int argc, char** argv, ProbeMaker make_probe = nullptr);

}  // namespace app
