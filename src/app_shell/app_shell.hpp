#pragma once

// app_shell: the contract between the native side and a window shell. The
// WindowShell interface, the router, the command table
// with its list of commands and argument decoding, reply handles, managed
// application state and the app handle, the window registry, start-up, and
// the embedded asset table with the application's origin (assets/). The GTK
// shell itself lives in app/.
//
// May use: platform.
