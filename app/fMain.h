// TfmMain: the server's one window. It shows the server address and status,
// the last connection and every device seen, runs the push cycle on its
// timers, keeps the communication log and lets the operator rebind the server.
#pragma once

#include "comm/uCommunication.h"
#include "net/uEthernetUtils.h"
#include "ui_fMain.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class QLabel;

// The log's and the device list's time separator, read from a long time
// format such as "HH:mm:ss": what stands between the hour and the minute
// field; ":" when that is longer than one character or cannot be read.
QString TimeSeparatorFromFormat(const QString& timeFormat);
// The user's own time separator, from the system locale.
QString RegionalTimeSeparator();

// One log line without its line end: "dd.mm.yyyy hh:nn:ss.zzz message".
QString FormatLogLine(const QDateTime& time, const QString& timeSeparator, const QString& message);
// "%.4d   ip:port": one device is one NAD at one address and port.
QString FormatDeviceKey(std::int32_t nad, const QString& peerIP, std::int32_t peerPort);
// "yyyy-mm-dd hh:nn:ss   key".
QString FormatDeviceLine(const QDateTime& time, const QString& timeSeparator, const QString& key);
// The regional short date and long time; the time is left out at midnight.
QString FormatLastTime(const QDateTime& time);
// The port field's text as a number: leading spaces, a sign, then decimal
// digits or hexadecimal ones after "$", "x" or "0x", nothing after; else 8442.
int PortFromText(const QString& text);

class TfmMain : public QWidget, private Ui::fmMain {
    Q_OBJECT
public:
    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;
    TfmMain(const TfmMain&) = delete;
    TfmMain& operator=(const TfmMain&) = delete;

    void LogMessage(const QString& message);
    void ShowStatusImage(QLabel* picture);
    void ClearLastConnection();
    void OpenServerSocket();
    void AssignBinding();

    // The communicator's notification; runs on the listener thread.
    void PushReceived(std::int32_t source, std::int32_t destination, const std::string& peerIP,
                      const std::string& frame, const std::string& data, std::int32_t peerPort);

    // For tests: what the window talks through, a log file of their own and a
    // connection count near its wrap.
    TCommunicator& Communicator() { return *FCommunicator; }
    void SetLogFileName(const QString& fileName) { FLogFileName = fileName; }
    void SetConnectionCount(std::int32_t count) { FConnectionCount = count; }

private slots:
    void btnCloseClick();
    void btnViewLogClick();
    void btnResetClick();
    void ReadTimerTimer();
    void StatusTimerTimer();
    void cbEthAdapterDropDown();
    void cbEthAdapterChange(int index);
    void Button1Click();
    void Button2Click();

private:
    void NotePush(const QDateTime& time, std::int32_t source, const QString& peerIP,
                  std::int32_t peerPort);
    void SendWriteRequest();
    void ShowConnectionCount();
    void FillAdapterSelector();
    QString ServerStatusText(int port) const;
    QLabel* ServerStatusImage() const;
    void ReplaceDeviceLine(int index, const QString& line);

    bool FBusy = false;
    bool FPushPending = false;
    std::int32_t FConnectionCount = 0;
    QStringList FDeviceKeys;
    QString FLogFileName;
    std::unique_ptr<TEthernetAdapterInfoList> FAdapters;
    std::unique_ptr<TCommunicator> FCommunicator;
    // Counts the pushes noted, so a cycle lowers FPushPending only when no
    // push arrived while it was answering the previous one.
    std::uint32_t FPushesNoted = 0;

    QTimer* ReadTimer = nullptr;
    QTimer* StatusTimer = nullptr;
};
