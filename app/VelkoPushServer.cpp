// The program entry: one window, its event loop, then an orderly shutdown.
#include "fMain.h"

#include <QApplication>

#include <memory>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const QString title = QStringLiteral("VelkoPushServer v1.3");
    QApplication::setApplicationName(title);
    QApplication::setApplicationDisplayName(title);

    auto fmMain = std::make_unique<TfmMain>();
    fmMain->show();
    QApplication::exec();
    // Destroying the window stops the server and writes the shutdown lines.
    fmMain.reset();
    return 0;
}
