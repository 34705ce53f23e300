#pragma once

// desktop: the Linux desktop's services behind commands. Opening addresses,
// revealing files in the file manager, terminals, editors and the default
// application (os_integration), the native folder chooser, clipboard file
// paths, audio replies and the window's look.
//
// May use: platform, app_shell.
