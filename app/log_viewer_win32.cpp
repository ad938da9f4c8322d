#include "log_viewer.h"

#include "windows_directory.h"

#include <QString>
#include <QWidget>

#include <windows.h>

#include <shellapi.h>

// Notepad from the Windows directory, with the log's path as its parameter,
// unchanged and unquoted.
void ViewLogFile(QWidget* owner, const QString& path) {
    const QString program =
        QString::fromLocal8Bit(GetWindowsDirectoryPath()) + QStringLiteral("\\notepad.exe");
    ShellExecuteW(reinterpret_cast<HWND>(owner->winId()), L"open",
                  reinterpret_cast<LPCWSTR>(program.utf16()),
                  reinterpret_cast<LPCWSTR>(path.utf16()), nullptr, SW_SHOWNORMAL);
}
