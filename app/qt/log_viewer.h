// Opens the communication log in the desktop's plain-text editor
// (log_viewer_posix.cpp; the Windows window starts Notepad itself).
#pragma once

class QString;
class QWidget;

// Starts the editor on path and does not wait for it; an editor that cannot
// be started is not reported. Throws std::runtime_error when the editor's own
// location cannot be read.
void ViewLogFile(QWidget* owner, const QString& path);
