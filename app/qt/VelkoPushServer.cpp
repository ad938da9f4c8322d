// The program entry: one window, its event loop, then an orderly shutdown.
// A stop request from the system (SIGTERM, SIGINT, SIGHUP) closes the window
// the way its Close button does.
#include "fMain.h"
#include "stop_signals.h"

#include <QApplication>
#include <QMetaObject>

#include <memory>
#include <mutex>

namespace {

// The window a stop request closes; null before it exists and after it is gone.
struct TStopTarget {
    std::mutex Lock;
    TfmMain* Window = nullptr;
    bool Requested = false;

    void Request() {
        std::lock_guard lock(Lock);
        Requested = true;
        if (Window != nullptr)
            QMetaObject::invokeMethod(Window, &QWidget::close, Qt::QueuedConnection);
    }
    void Set(TfmMain* window) {
        std::lock_guard lock(Lock);
        Window = window;
        if (Window != nullptr && Requested)
            QMetaObject::invokeMethod(Window, &QWidget::close, Qt::QueuedConnection);
    }
};

} // namespace

int main(int argc, char* argv[]) {
    static TStopTarget stopTarget;
    // First, before any thread starts, so that only the watcher takes them.
    WatchStopSignals([] { stopTarget.Request(); });

    QApplication application(argc, argv);
    const QString title = QStringLiteral("VelkoPushServer v1.3");
    QApplication::setApplicationName(title);
    QApplication::setApplicationDisplayName(title);

    auto fmMain = std::make_unique<TfmMain>();
    stopTarget.Set(fmMain.get());
    fmMain->show();
    QApplication::exec();
    stopTarget.Set(nullptr);
    // Destroying the window ends the service and writes the shutdown lines.
    fmMain.reset();
    StopSignalsHandled();
    return 0;
}
