// Opens the communication log in the system's plain-text editor. The
// platform's way of starting the editor lives in log_viewer_posix.cpp and
// log_viewer_win32.cpp.
#pragma once

class QString;
class QWidget;

// Starts the editor on path and does not wait for it; an editor that cannot
// be started is not reported. Throws std::runtime_error when the editor's own
// location cannot be read.
void ViewLogFile(QWidget* owner, const QString& path);
