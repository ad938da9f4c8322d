// The server's one window on Windows, TfmMain, as plain Win32 controls over
// the push service.
#pragma once

struct HINSTANCE__;

// Creates the main window and the push service behind it, runs the message
// loop until the window is closed and the service has stopped in order, and
// returns the program's exit code.
int RunMainWindow(HINSTANCE__* instance, int show);
