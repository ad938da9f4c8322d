// TfmMain: the server's window on Linux, a face of the push service. It shows
// what the service publishes (server address and status, the last connection,
// every device seen) and forwards the operator's commands; the push cycle
// itself runs on the service's own thread and never waits for this window.
#pragma once

#include "server/push_service.h"
#include "server/status_hold.h"
#include "ui_fMain.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>

class QCloseEvent;
class QLabel;
class QTimer;

// A regional long time format without its time-zone field, whatever stands
// around it ("HH:mm:ss t", "H:mm:ss (t)", "t HH:mm:ss", "[t]"): the label is
// for the hours, minutes and seconds.
QString TimeFormatWithoutZone(const QString& timeFormat);
// The regional short date and long time; the time is left out at midnight.
QString FormatLastTime(const TLocalTime& time);

class TfmMain : public QWidget, private Ui::fmMain {
    Q_OBJECT
public:
    // The settings the program starts with: the log beside the program,
    // every local address at port 8442.
    static TPushServiceSettings ProgramSettings();

    explicit TfmMain(TPushServiceSettings settings = ProgramSettings(), QWidget* parent = nullptr);
    ~TfmMain() override;
    TfmMain(const TfmMain&) = delete;
    TfmMain& operator=(const TfmMain&) = delete;

    // For tests: the service behind the window.
    TPushService& Service() { return *FService; }
    // For tests: the clock the status hold runs on, and a look at every
    // status the window shows, with the moment on that clock.
    using TStatusObserver =
        std::function<void(const TStatusHold::TStatus&, TStatusHold::TTime shownAt)>;
    void SetStatusClock(std::function<TStatusHold::TTime()> clock);
    void SetStatusObserver(TStatusObserver observer);

protected:
    // Closing waits for a cycle under way: the window goes once the service
    // has shut down in order.
    void closeEvent(QCloseEvent* event) override;

private slots:
    void btnCloseClick();
    void btnViewLogClick();
    void btnResetClick();
    void cbEthAdapterDropDown();
    void cbEthAdapterChange(int index);
    void cbLogToFileToggled(bool checked);
    void Button1Click();
    void Button2Click();
    // Applies everything the service published since the last call.
    void ApplyEvents();
    // The status hold is over: the line shows the status of this moment.
    void StatusTimerTimer();

private:
    void ShowStatusImage(TStatusPicture picture);
    void ShowHeldStatus(TStatusHold::TTime now);
    void ShowConnectionCount(std::int32_t count);
    void FillAdapterSelector();

    std::unique_ptr<TPushService> FService;
    TStatusHold FStatusHold;
    // One-shot, running only while a status is held.
    QTimer* StatusTimer = nullptr;
    std::function<TStatusHold::TTime()> FStatusClock = std::chrono::steady_clock::now;
    TStatusObserver FStatusObserver;
    bool FClosing = false;
    bool FShutdownReady = false;
};
