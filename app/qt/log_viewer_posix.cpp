#include "log_viewer.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

// The desktop's default opener gets the path as one argument, blanks and
// all; no shell sees it.
void ViewLogFile(QWidget* /*owner*/, const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
