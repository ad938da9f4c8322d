#include "fMain.h"

#include "log_viewer.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QMetaObject>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>

#include <cstdint>
#include <exception>
#include <initializer_list>

namespace {

const QString ApplicationTitle = QStringLiteral("VelkoPushServer v1.3");
const QString LogFileBaseName = QStringLiteral("VelkoPushServer.log");
constexpr int MaxConnectionCount = 32000;
constexpr std::int32_t OwnNAD = 3;
constexpr std::uint16_t WriteAddress = 1047;

QString Digits(int value, int width) {
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

QString ClockText(const QTime& time, const QString& separator) {
    return Digits(time.hour(), 2) + separator + Digits(time.minute(), 2) + separator +
           Digits(time.second(), 2);
}

// The window's font: 11 pixels high like the layout it was designed for.
// Where the designed face is missing, Liberation Sans at that height runs a
// pixel or so wider; the labels size themselves, so every caption still fits.
QFont WindowFont() {
    const QString designed = QStringLiteral("MS Sans Serif");
    QFont font(QFontDatabase::hasFamily(designed) ? designed : QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

// Captions size themselves, as the layout was designed for, so they fit
// whatever width the font gives them.
void SizeToCaption(QWidget* control) {
    control->resize(control->sizeHint().width(), control->height());
}

QIcon ProgramIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48})
        icon.addFile(QStringLiteral(":/images/icon_%1.png").arg(size), QSize(size, size));
    return icon;
}

std::int32_t NextConnectionCount(std::int32_t count) {
    return count >= MaxConnectionCount ? 0 : count + 1;
}

bool IsHexDigit(QChar c, int& value) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        value = u - '0';
    else if (u >= 'a' && u <= 'f')
        value = u - 'a' + 10;
    else if (u >= 'A' && u <= 'F')
        value = u - 'A' + 10;
    else
        return false;
    return true;
}

} // namespace

QString TimeSeparatorFromFormat(const QString& timeFormat) {
    QString fallback = QStringLiteral(":");
    qsizetype hour = 0;
    while (hour < timeFormat.size() && timeFormat[hour].toLower() != QLatin1Char('h'))
        ++hour;
    qsizetype start = hour;
    while (start < timeFormat.size() && timeFormat[start].toLower() == QLatin1Char('h'))
        ++start;
    const qsizetype minute = timeFormat.indexOf(QLatin1Char('m'), start);
    if (hour == timeFormat.size() || minute < 0)
        return fallback;
    const QString separator = timeFormat.mid(start, minute - start);
    return separator.size() > 1 ? fallback : separator;
}

QString RegionalTimeSeparator() {
    return TimeSeparatorFromFormat(QLocale::system().timeFormat(QLocale::LongFormat));
}

QString FormatLogLine(const QDateTime& time, const QString& timeSeparator, const QString& message) {
    const QDate date = time.date();
    return Digits(date.day(), 2) + QLatin1Char('.') + Digits(date.month(), 2) + QLatin1Char('.') +
           Digits(date.year(), 4) + QLatin1Char(' ') + ClockText(time.time(), timeSeparator) +
           QLatin1Char('.') + Digits(time.time().msec(), 3) + QLatin1Char(' ') + message;
}

QString FormatDeviceKey(std::int32_t nad, const QString& peerIP, std::int32_t peerPort) {
    return QString::asprintf("%.4d   %s:%d", nad, peerIP.toUtf8().constData(), peerPort);
}

QString FormatDeviceLine(const QDateTime& time, const QString& timeSeparator, const QString& key) {
    const QDate date = time.date();
    return Digits(date.year(), 4) + QLatin1Char('-') + Digits(date.month(), 2) + QLatin1Char('-') +
           Digits(date.day(), 2) + QLatin1Char(' ') + ClockText(time.time(), timeSeparator) +
           QStringLiteral("   ") + key;
}

QString FormatLastTime(const QDateTime& time) {
    const QLocale locale = QLocale::system();
    QString text = locale.toString(time.date(), QLocale::ShortFormat);
    const QTime clock = time.time();
    if (clock.hour() != 0 || clock.minute() != 0 || clock.second() != 0) {
        // The operator's long time is hours, minutes and seconds; the zone
        // name that the locale adds would not fit the label.
        QString format = locale.timeFormat(QLocale::LongFormat);
        format.remove(QStringLiteral(" t"));
        text += QLatin1Char(' ') + locale.toString(clock, format);
    }
    return text;
}

int PortFromText(const QString& text) {
    constexpr int DefaultPort = TCommunicator::DefaultUDPPort;
    qsizetype i = 0;
    const qsizetype size = text.size();
    while (i < size && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < size && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < size && (text[i] == QLatin1Char('$') || text[i].toLower() == QLatin1Char('x'))) {
        base = 16;
        ++i;
    } else if (i + 1 < size && text[i] == QLatin1Char('0') &&
               text[i + 1].toLower() == QLatin1Char('x')) {
        base = 16;
        i += 2;
    }
    if (i == size)
        return DefaultPort;
    // Hexadecimal text may spell any 32-bit pattern; decimal text must fit.
    const std::int64_t limit = base == 16 ? 0xFFFFFFFFLL : (negative ? 0x80000000LL : 0x7FFFFFFFLL);
    std::int64_t value = 0;
    for (; i < size; ++i) {
        int digit = 0;
        if (!IsHexDigit(text[i], digit) || digit >= base)
            return DefaultPort;
        value = value * base + digit;
        if (value > limit)
            return DefaultPort;
    }
    const auto bits = static_cast<std::uint32_t>(value);
    return static_cast<int>(negative ? 0u - bits : bits);
}

TfmMain::TfmMain(QWidget* parent) : QWidget(parent) {
    Q_INIT_RESOURCE(resources);
    setupUi(this);
    setFont(WindowFont());
    setWindowIcon(ProgramIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(701, 380);
    move(295, 145);
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    for (QWidget* caption : std::initializer_list<QWidget*>{
             Label1, Label3, Label4, Label2, Label6, Label11, Label9, Label12, Label8, Label14,
             Label10, lblConnections, cbLogToFile})
        SizeToCaption(caption);

    ReadTimer = new QTimer(this);
    ReadTimer->setObjectName(QStringLiteral("ReadTimer"));
    ReadTimer->setTimerType(Qt::PreciseTimer);
    ReadTimer->setInterval(1);
    StatusTimer = new QTimer(this);
    StatusTimer->setObjectName(QStringLiteral("StatusTimer"));
    StatusTimer->setInterval(100);

    connect(btnClose, &QPushButton::clicked, this, &TfmMain::btnCloseClick);
    connect(btnViewLog, &QPushButton::clicked, this, &TfmMain::btnViewLogClick);
    connect(btnReset, &QPushButton::clicked, this, &TfmMain::btnResetClick);
    connect(Button1, &QPushButton::clicked, this, &TfmMain::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TfmMain::Button2Click);
    connect(cbEthAdapter, &TDropDownComboBox::DropDown, this, &TfmMain::cbEthAdapterDropDown);
    // activated, not currentIndexChanged: only the operator's choice rebinds.
    connect(cbEthAdapter, &QComboBox::activated, this, &TfmMain::cbEthAdapterChange);
    connect(ReadTimer, &QTimer::timeout, this, &TfmMain::ReadTimerTimer);
    connect(StatusTimer, &QTimer::timeout, this, &TfmMain::StatusTimerTimer);

    // FormCreate
    FLogFileName = QApplication::applicationDirPath() + QLatin1Char('/') + LogFileBaseName;
    LogMessage(QStringLiteral("Server started"));
    // Qt paints every widget, gbLast included, through a back buffer already:
    // the 1 ms status updates do not flicker.
    ShowStatusImage(imgStatusDisbaled);
    FAdapters = std::make_unique<TEthernetAdapterInfoList>();
    FCommunicator = std::make_unique<TCommunicator>();
    FCommunicator->SetEventPump([] { QCoreApplication::processEvents(); });
    FCommunicator->SetOnFrame([this](std::int32_t source, std::int32_t destination,
                                     const std::string& peerIP, const std::string& frame,
                                     const std::string& data, std::int32_t peerPort) {
        PushReceived(source, destination, peerIP, frame, data, peerPort);
    });
    FillAdapterSelector();
    OpenServerSocket();
    ReadTimer->start();
}

TfmMain::~TfmMain() {
    // FormDestroy: the listener thread has ended before anything it reaches
    // is freed.
    FCommunicator->SetState(csIdle);
    FCommunicator->StopServer();
    FCommunicator.reset();
    LogMessage(QStringLiteral("Server shutdown"));
    LogMessage(QString(47, QLatin1Char('-')));
    FDeviceKeys.clear();
    FAdapters.reset();
}

void TfmMain::LogMessage(const QString& message) {
    // Every caller runs on the main thread (the push is logged from the part
    // of PushReceived posted there), so the check box is read safely and two
    // lines never compete for the file.
    if (!cbLogToFile->isChecked())
        return;
    QFile file(FLogFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return; // the line is lost; logging resumes once the file can be opened
    const QString line =
        FormatLogLine(QDateTime::currentDateTime(), RegionalTimeSeparator(), message);
    file.write(line.toLocal8Bit() + "\r\n");
    file.flush();
}

void TfmMain::ShowStatusImage(QLabel* picture) {
    picture->setVisible(true);
    for (QLabel* image : {imgStatusDisbaled, imgStatusActive, imgStatusError, imgStatusPing}) {
        if (image != picture)
            image->setVisible(false);
    }
}

void TfmMain::ClearLastConnection() {
    FConnectionCount = 0;
    ShowConnectionCount();
    lblLastTime->clear();
    lblLastIP->clear();
    lblLastNAD->clear();
    lblLastPort->clear();
    lblLastResponse->clear();
}

void TfmMain::ShowConnectionCount() {
    lblConnections->setText(QString::number(FConnectionCount));
    SizeToCaption(lblConnections);
}

void TfmMain::OpenServerSocket() {
    ClearLastConnection();
    bool open = false;
    int port = 0;
    try {
        lblServerIP->setText(QString::fromStdString(FCommunicator->AdapterInfo().IPAddress));
        port = FCommunicator->UDPServer().Binding().Port;
        LogMessage(QStringLiteral("IP address %1, port %2").arg(lblServerIP->text()).arg(port));
        open = true;
    } catch (...) {
        // Shown as a state, a text and a picture; the error itself is not.
    }
    if (open) {
        LogMessage(QStringLiteral("Socket succesfully open, waiting for connection"));
        lblServerStatus->setText(QStringLiteral("Port %1 open, waiting for connection").arg(port));
        ShowStatusImage(imgStatusActive);
        FCommunicator->SetNotifyArmed(true);
        FCommunicator->SetState(csListening);
    } else {
        FCommunicator->SetNotifyArmed(false);
        FCommunicator->SetState(csSocketError);
        LogMessage(QStringLiteral("Error opening socket"));
        lblServerStatus->setText(QStringLiteral("Error opening socket"));
        ShowStatusImage(imgStatusError);
    }
    ReadTimer->start();
}

void TfmMain::btnCloseClick() {
    close();
}

void TfmMain::btnViewLogClick() {
    try {
        ViewLogFile(this, FLogFileName);
    } catch (const std::exception& error) {
        QMessageBox::critical(this, ApplicationTitle,
                              QString::fromLocal8Bit(error.what()) + QLatin1Char('.'));
    }
}

void TfmMain::btnResetClick() {
    ClearLastConnection();
    meDevices->clear();
    FDeviceKeys.clear();
}

void TfmMain::PushReceived(std::int32_t source, std::int32_t /*destination*/,
                           const std::string& peerIP, const std::string& /*frame*/,
                           const std::string& /*data*/, std::int32_t peerPort) {
    FCommunicator->SetNotifyArmed(false);
    // The instant only: turning it into local time is left to the main thread.
    const qint64 time = QDateTime::currentMSecsSinceEpoch();
    // The peer fields first, so the request can only ever go to this sender.
    FCommunicator->SetPeerNAD(source);
    FCommunicator->SetOwnNAD(OwnNAD);
    FCommunicator->SetPeerIP(peerIP);
    FCommunicator->SetPeerPort(peerPort);
    // Widgets belong to the main thread: the rest runs there, on copies.
    const QString ip = QString::fromStdString(peerIP);
    QMetaObject::invokeMethod(
        this,
        [this, time, source, ip, peerPort] {
            NotePush(QDateTime::fromMSecsSinceEpoch(time), source, ip, peerPort);
        },
        Qt::QueuedConnection);
}

void TfmMain::NotePush(const QDateTime& time, std::int32_t source, const QString& peerIP,
                       std::int32_t peerPort) {
    lblLastTime->setText(FormatLastTime(time));
    lblLastIP->setText(peerIP);
    lblLastPort->setText(QString::number(peerPort));
    lblLastNAD->setText(QString::number(source));
    LogMessage(QStringLiteral("Connection received from ip %1, port %2, nad %3")
                   .arg(peerIP)
                   .arg(peerPort)
                   .arg(source));
    const QString key = FormatDeviceKey(source, peerIP, peerPort);
    const QString line = FormatDeviceLine(time, RegionalTimeSeparator(), key);
    const qsizetype index = FDeviceKeys.indexOf(key);
    if (index < 0) {
        FDeviceKeys.append(key);
        meDevices->appendPlainText(line);
    } else {
        FDeviceKeys[index] = key;
        ReplaceDeviceLine(static_cast<int>(index), line);
    }
    ++FPushesNoted;
    FPushPending = true;
    ReadTimer->start();
    // Answer at once instead of a whole timer interval later; the tick's own
    // guard keeps this from nesting into a cycle under way.
    QMetaObject::invokeMethod(this, &TfmMain::ReadTimerTimer, Qt::QueuedConnection);
}

void TfmMain::ReplaceDeviceLine(int index, const QString& line) {
    QTextCursor cursor(meDevices->document()->findBlockByNumber(index));
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(line);
}

QString TfmMain::ServerStatusText(int port) const {
    return FPushPending ? QStringLiteral("Port %1 open, answering").arg(port)
                        : QStringLiteral("Port %1 open, waiting for connection").arg(port);
}

QLabel* TfmMain::ServerStatusImage() const {
    return FPushPending ? imgStatusPing : imgStatusActive;
}

void TfmMain::ReadTimerTimer() {
    const std::optional<TSocketHandle> binding = FCommunicator->UDPServer().CurrentBinding();
    if (FCommunicator->State() == csSocketError || !binding) {
        ReadTimer->stop(); // OpenServerSocket wakes it
        return;
    }
    bool changed = false;
    if (!StatusTimer->isActive()) {
        const QString text = ServerStatusText(binding->Port);
        ShowStatusImage(ServerStatusImage());
        if (lblServerStatus->text() != text) {
            lblServerStatus->setText(text);
            StatusTimer->start();
            changed = true;
        }
    }
    if (!FBusy) {
        FBusy = true;
        if (FPushPending) {
            const std::uint32_t pushesBefore = FPushesNoted;
            lblLastResponse->clear();
            SendWriteRequest();
            FConnectionCount = NextConnectionCount(FConnectionCount);
            ShowConnectionCount();
            // A push noted during the wait (a rebind re-arms the notification)
            // is answered next, still disarmed, so that its controller's
            // reply is not taken for another push.
            FPushPending = FPushesNoted != pushesBefore;
            if (!FPushPending) {
                FCommunicator->SetNotifyArmed(true);
                FCommunicator->SetState(csListening);
            }
            changed = true;
        }
        FBusy = false;
    }
    // A 1 ms timer that keeps running costs processor time for nothing: it
    // rests after a tick that changed nothing and is woken by every event
    // that can give it work (a push, the status hold ending, the socket
    // opened or failed). A nested tick during the wait may have stopped it.
    if (changed)
        ReadTimer->start();
    else
        ReadTimer->stop();
}

void TfmMain::StatusTimerTimer() {
    StatusTimer->stop();
    // Only an open server has a port to show; after a failed rebind the
    // error stays on screen.
    const std::optional<TSocketHandle> binding = FCommunicator->UDPServer().CurrentBinding();
    if (FCommunicator->State() != csSocketError && binding) {
        lblServerStatus->setText(ServerStatusText(binding->Port));
        ShowStatusImage(ServerStatusImage());
    }
    ReadTimer->start();
}

void TfmMain::SendWriteRequest() {
    LogMessage(QStringLiteral("Write data request sent, value 1"));
    std::uint8_t data[10] = {};
    data[0] = 1;
    if (FCommunicator->WriteData(WriteAddress, 2, data)) {
        LogMessage(QStringLiteral("Ack received, connection finished"));
        lblLastResponse->setText(QStringLiteral("ACK"));
    } else if (FCommunicator->NakReceived()) {
        lblLastResponse->setText(QStringLiteral("NAK"));
        LogMessage(QStringLiteral("Nak received, connection finished"));
    } else {
        lblLastResponse->setText(QStringLiteral("timeout"));
        LogMessage(QStringLiteral("Timeout, connection finished"));
    }
    LogMessage(QStringLiteral("Waiting for connection"));
}

void TfmMain::FillAdapterSelector() {
    cbEthAdapter->clear();
    FAdapters->Refresh();
    FAdapters->FillComboBox(
        [this](const std::string& line) { cbEthAdapter->addItem(QString::fromStdString(line)); });
    cbEthAdapter->setCurrentIndex(FAdapters->IndexOfAdapter(FCommunicator->AdapterInfo()));
    cbEthAdapter->setToolTip(cbEthAdapter->currentText());
}

void TfmMain::cbEthAdapterDropDown() {
    FillAdapterSelector();
}

void TfmMain::cbEthAdapterChange(int index) {
    const TEthernetAdapterInfo* record = FAdapters->GetItem(index);
    if (record == nullptr || record->AdapterName == FCommunicator->AdapterInfo().AdapterName)
        return;
    cbEthAdapter->setToolTip(cbEthAdapter->currentText());
    AssignBinding();
}

void TfmMain::Button1Click() {
    edPort->setText(QStringLiteral("8442"));
}

void TfmMain::Button2Click() {
    AssignBinding();
}

void TfmMain::AssignBinding() {
    try {
        TUDPServer& server = FCommunicator->UDPServer();
        server.SetActive(false);
        if (const TEthernetAdapterInfo* record = FAdapters->GetItem(cbEthAdapter->currentIndex())) {
            TEthernetAdapterInfo& adapter = FCommunicator->AdapterInfo();
            if (!adapter.ReadAdapter(record->AdapterName))
                adapter.ReadLocalHost();
            server.ClearBindings();
            TSocketHandle& binding = server.AddBinding();
            binding.IP = adapter.IPAddress;
            binding.Port = PortFromText(edPort->text());
        }
    } catch (...) {
        // Rebinding errors are silent; the server reopens on what is bound.
    }
    OpenServerSocket();
}
