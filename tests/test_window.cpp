// The main window, offscreen, with real UDP sockets on 127.0.0.1: start-up,
// the log, the push cycle and rebinding. Controllers are loopback peers.
#include "app/fMain.h"
#include "comm/frame_codec.h"
#include "net/adapter_table.h"
#include "udp_test_peer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

constexpr int WaitLimit = 5000; // ms; generous for a loaded machine
constexpr std::int32_t ServerNAD = 3;

// The adapter table the window sees: a loopback adapter carrying the host's
// address, so rebinding never leaves 127.0.0.0/8.
std::mutex FakeTableLock;
std::vector<TAdapterTableEntry> FakeTable;

void SetFakeTable(std::vector<TAdapterTableEntry> entries) {
    std::lock_guard lock(FakeTableLock);
    FakeTable = std::move(entries);
}

const TAdapterTableEntry Loopback{"lo", "Loopback", "127.0.0.1", "255.0.0.0"};
const TAdapterTableEntry SecondLoopback{"lo:2", "Second loopback", "127.0.0.2", "255.0.0.0"};

template <typename T = QLabel> T* Control(TfmMain& window, const char* name) {
    T* control = window.findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr)
        qFatal("no control %s", name);
    return control;
}

QString Caption(TfmMain& window, const char* name) {
    return Control<QLabel>(window, name)->text();
}

QString ShownPicture(TfmMain& window) {
    QString shown;
    for (const char* name :
         {"imgStatusDisbaled", "imgStatusActive", "imgStatusError", "imgStatusPing"}) {
        if (!Control<QLabel>(window, name)->isHidden())
            shown += QString::fromLatin1(name);
    }
    return shown;
}

QStringList DeviceLines(TfmMain& window) {
    const QString text = Control<QPlainTextEdit>(window, "meDevices")->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList LogMessages(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList messages;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        if (!line.endsWith('\r'))
            return {QStringLiteral("line without CR LF: ") + QString::fromLatin1(line)};
        // The 23-character stamp and its blank, ":" as the separator here.
        messages << QString::fromLocal8Bit(line.mid(24, line.size() - 25));
    }
    return messages;
}

std::vector<std::uint8_t> Frame(std::int32_t source, std::int32_t destination, std::uint8_t command,
                                std::uint8_t ackCode, std::vector<std::uint8_t> payload = {}) {
    std::vector<std::uint8_t> buffer(MaxFrameSize, 0);
    std::copy(payload.begin(), payload.end(), buffer.begin());
    auto length = static_cast<std::uint16_t>(payload.size());
    if (!BuildFrame(source, destination, command, ackCode, 0, buffer.data(), length))
        qFatal("cannot build the test frame");
    buffer.resize(length);
    return buffer;
}

// A controller on 127.0.0.1: pushes to the server and answers its requests
// with the given acknowledge code, or stays silent.
class TController {
public:
    explicit TController(std::int32_t nad, std::optional<std::uint8_t> reply = 1)
        : FNAD(nad), FReply(reply),
          FPeer([this](TUDPTestPeer& peer, const TDatagram& datagram) { Answer(peer, datagram); }) {
    }

    int Port() const { return FPeer.Port(); }
    std::int32_t NAD() const { return FNAD; }
    QString Key() const { return FormatDeviceKey(FNAD, QStringLiteral("127.0.0.1"), Port()); }

    void Push(int serverPort) { FPeer.Send(serverPort, Frame(FNAD, 0, 1, 1)); }
    std::size_t Requests() { return FPeer.Received().size(); }
    std::vector<std::uint8_t> Request(std::size_t index) {
        return FPeer.Received().at(index).Bytes;
    }

    // Runs on the controller's own thread when a request arrives, before any reply.
    void OnRequest(std::function<void()> action) {
        std::lock_guard lock(FActionLock);
        FOnRequest = std::move(action);
    }

private:
    void Answer(TUDPTestPeer& peer, const TDatagram& datagram) {
        std::function<void()> action;
        {
            std::lock_guard lock(FActionLock);
            action = FOnRequest;
        }
        if (action)
            action();
        if (FReply)
            peer.Send(datagram.PeerPort, Frame(FNAD, ServerNAD, WriteDataCommand, *FReply));
    }

    const std::int32_t FNAD;
    const std::optional<std::uint8_t> FReply;
    std::mutex FActionLock;
    std::function<void()> FOnRequest;
    // Last: its listener ends before the fields it uses go.
    TUDPTestPeer FPeer;
};

// Holds a port so the window cannot bind it.
class TPortHolder {
public:
    explicit TPortHolder(int port)
        : FServer(port, false, [](const std::uint8_t*, std::size_t, const std::string&, int) {}) {
        try {
            FServer.Binding();
            FHeld = true;
        } catch (const EUDPError&) {
        }
    }
    bool Held() const { return FHeld; }

private:
    TUDPServer FServer;
    bool FHeld = false;
};

bool PortIsFree(int port) {
    return TPortHolder(port).Held();
}

} // namespace

class TWindowTest : public QObject {
    Q_OBJECT

private:
    // A window rebound the operator's way to a free port on 127.0.0.1, logging
    // to a file of the test's own.
    std::unique_ptr<TfmMain> OpenWindow() {
        auto window = std::make_unique<TfmMain>();
        window->SetLogFileName(FLogDir.filePath(QStringLiteral("VelkoPushServer.log")));
        window->show();
        Control<QLineEdit>(*window, "edPort")->setText(QStringLiteral("0"));
        QTest::mouseClick(Control<QPushButton>(*window, "Button2"), Qt::LeftButton);
        if (window->Communicator().State() != csListening)
            qFatal("the window did not open on 127.0.0.1");
        return window;
    }

    static int ServerPort(TfmMain& window) {
        const auto binding = window.Communicator().UDPServer().CurrentBinding();
        return binding ? binding->Port : -1;
    }

    static QString WaitingText(int port) {
        return QStringLiteral("Port %1 open, waiting for connection").arg(port);
    }

    static void StartLogging(TfmMain& window) {
        Control<QCheckBox>(window, "cbLogToFile")->setChecked(true);
    }

    QString LogFile() const { return FLogDir.filePath(QStringLiteral("VelkoPushServer.log")); }

    QTemporaryDir FLogDir;

private slots:
    void initTestCase() {
        QVERIFY(FLogDir.isValid());
        SetFakeTable({Loopback});
        InstallAdapterTableSource({[](std::vector<TAdapterTableEntry>& entries) {
                                       std::lock_guard lock(FakeTableLock);
                                       entries = FakeTable;
                                       return true;
                                   },
                                   [] { return std::string("127.0.0.1"); }});
    }

    void init() {
        SetFakeTable({Loopback});
        QFile::remove(LogFile());
    }

    void cleanupTestCase() { RestoreSystemAdapterTableSource(); }

    // --- Start-up and shutdown

    void startUpOpensEveryAddressAtPort8442() {
        if (!PortIsFree(TCommunicator::DefaultUDPPort))
            QSKIP("UDP port 8442 is held by another program");
        TfmMain window;

        QCOMPARE(ShownPicture(window), QStringLiteral("imgStatusActive"));
        QCOMPARE(Caption(window, "lblServerStatus"), WaitingText(8442));
        QCOMPARE(Caption(window, "lblConnections"), QStringLiteral("0"));
        QCOMPARE(Caption(window, "lblServerIP"), QStringLiteral("127.0.0.1"));
        QCOMPARE(window.Communicator().State(), csListening);
        QVERIFY(window.Communicator().NotifyArmed());
        const auto binding = window.Communicator().UDPServer().CurrentBinding();
        QVERIFY(binding.has_value());
        QCOMPARE(binding->IP, std::string());
        QCOMPARE(Control<QComboBox>(window, "cbEthAdapter")->currentText(),
                 QStringLiteral("Loopback (127.0.0.1)"));
        QCOMPARE(Control<QComboBox>(window, "cbEthAdapter")->toolTip(),
                 QStringLiteral("Loopback (127.0.0.1)"));
        QVERIFY(!Control<QCheckBox>(window, "cbLogToFile")->isChecked());
        QCOMPARE(window.windowTitle(), QStringLiteral("VelkoPushServer v1.3"));
        QCOMPARE(window.size(), QSize(701, 380));
    }

    void startUpWithPortTakenShowsError() {
        TPortHolder holder(TCommunicator::DefaultUDPPort);
        if (!holder.Held())
            QSKIP("UDP port 8442 is held by another program, so the test cannot take it");
        TfmMain window;
        window.show();

        QCOMPARE(ShownPicture(window), QStringLiteral("imgStatusError"));
        QCOMPARE(Caption(window, "lblServerStatus"), QStringLiteral("Error opening socket"));
        QCOMPARE(window.Communicator().State(), csSocketError);
        QVERIFY(!window.Communicator().NotifyArmed());
        // The timers leave the error on screen.
        QTest::qWait(250);
        QCOMPARE(Caption(window, "lblServerStatus"), QStringLiteral("Error opening socket"));
        QCOMPARE(ShownPicture(window), QStringLiteral("imgStatusError"));
    }

    void startUpLinesNeverReachTheLogAndShutdownEndsIt() {
        // Start-up logs to the file beside the program; the box is unchecked then.
        const QFileInfo programLog(QCoreApplication::applicationDirPath() +
                                   QStringLiteral("/VelkoPushServer.log"));
        const bool existed = programLog.exists();
        const qint64 sizeBefore = existed ? programLog.size() : 0;
        {
            auto window = OpenWindow();
            QFileInfo after(programLog.filePath());
            QCOMPARE(after.exists(), existed);
            QCOMPARE(existed ? after.size() : 0, sizeBefore);
            QVERIFY(!QFile::exists(LogFile()));
            StartLogging(*window);
        }
        QCOMPARE(LogMessages(LogFile()),
                 QStringList({QStringLiteral("Server shutdown"), QString(47, QLatin1Char('-'))}));
    }

    void closeButtonEndsTheWindow() {
        auto window = OpenWindow();
        QVERIFY(window->isVisible());
        QTest::mouseClick(Control<QPushButton>(*window, "btnClose"), Qt::LeftButton);
        QVERIFY(!window->isVisible());
    }

    // --- The communication log

    void logLineFormat_data() {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        const QDateTime evening(QDate(2009, 12, 13), QTime(22, 5, 7, 123));
        QTest::newRow("worked example") << evening << ":"
                                        << "Waiting for connection"
                                        << "13.12.2009 22:05:07.123 Waiting for connection";
        QTest::newRow("midnight in January")
            << QDateTime(QDate(2010, 1, 2), QTime(0, 0, 0, 0)) << ":"
            << "Server started"
            << "02.01.2010 00:00:00.000 Server started";
        QTest::newRow("5 ms") << QDateTime(QDate(2009, 12, 13), QTime(9, 8, 7, 5)) << ":"
                              << "x"
                              << "13.12.2009 09:08:07.005 x";
        QTest::newRow("full stop separator") << evening << "."
                                             << "Server shutdown"
                                             << "13.12.2009 22.05.07.123 Server shutdown";
        QTest::newRow("empty separator") << evening << ""
                                         << "Server shutdown"
                                         << "13.12.2009 220507.123 Server shutdown";
        QTest::newRow("empty message") << evening << ":"
                                       << ""
                                       << "13.12.2009 22:05:07.123 ";
    }

    void logLineFormat() {
        QFETCH(QDateTime, time);
        QFETCH(QString, separator);
        QFETCH(QString, message);
        QFETCH(QString, line);
        QCOMPARE(FormatLogLine(time, separator, message), line);
    }

    void timeSeparatorFromRegionalFormat_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("separator");
        QTest::newRow("colon") << "HH:mm:ss t"
                               << ":";
        QTest::newRow("full stop, one-digit hour") << "H.mm.ss"
                                                   << ".";
        QTest::newRow("none") << "HHmmss"
                              << "";
        QTest::newRow("longer than one character") << "HH 'h' mm"
                                                   << ":";
        QTest::newRow("no hour field") << "mm:ss"
                                       << ":";
        QTest::newRow("no minute field") << "HH"
                                         << ":";
        QTest::newRow("unreadable") << ""
                                    << ":";
    }

    void timeSeparatorFromRegionalFormat() {
        QFETCH(QString, format);
        QFETCH(QString, separator);
        QCOMPARE(TimeSeparatorFromFormat(format), separator);
    }

    void logFileThatCannotBeOpenedLosesTheLine_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("read-only file") << "read-only";
        QTest::newRow("missing directory") << "missing";
        QTest::newRow("a directory in its place") << "directory";
    }

    void logFileThatCannotBeOpenedLosesTheLine() {
        QFETCH(QString, kind);
        auto window = OpenWindow();
        StartLogging(*window);
        QString path = LogFile();
        if (kind == QLatin1String("read-only")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("kept\r\n");
            file.close();
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner));
            if (QFileInfo(path).isWritable())
                QSKIP("this user writes read-only files (root)");
        } else if (kind == QLatin1String("missing")) {
            path = FLogDir.filePath(QStringLiteral("missing/VelkoPushServer.log"));
        } else {
            QVERIFY(QDir(FLogDir.path()).mkpath(QStringLiteral("directory.log")));
            path = FLogDir.filePath(QStringLiteral("directory.log"));
        }
        window->SetLogFileName(path);

        window->LogMessage(QStringLiteral("lost"));

        if (kind == QLatin1String("read-only")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("kept\r\n"));
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            QFile::remove(path);
        } else {
            QVERIFY(!QFileInfo(path).isFile());
        }
        // Logging works again as soon as the file can be written.
        window->SetLogFileName(LogFile());
        window->LogMessage(QStringLiteral("written"));
        QCOMPARE(LogMessages(LogFile()), QStringList({QStringLiteral("written")}));
        QCOMPARE(Caption(*window, "lblServerStatus"), WaitingText(ServerPort(*window)));
    }

    // --- Device lines and the port field

    void deviceKeyAndLine_data() {
        QTest::addColumn<int>("nad");
        QTest::addColumn<QString>("key");
        QTest::newRow("worked example") << 12 << "0012   192.168.1.20:8442";
        QTest::newRow("below 1000 padded to four digits") << 7 << "0007   192.168.1.20:8442";
        QTest::newRow("five digits written in full") << 12345 << "12345   192.168.1.20:8442";
    }

    void deviceKeyAndLine() {
        QFETCH(int, nad);
        QFETCH(QString, key);
        QCOMPARE(FormatDeviceKey(nad, QStringLiteral("192.168.1.20"), 8442), key);
        const QDateTime time(QDate(2009, 12, 13), QTime(22, 5, 7, 999));
        QCOMPARE(FormatDeviceLine(time, QStringLiteral(":"), key),
                 QStringLiteral("2009-12-13 22:05:07   ") + key);
    }

    void lastTimeLeavesOutMidnight() {
        const QDate date(2009, 12, 13);
        const QString shortDate = QLocale::system().toString(date, QLocale::ShortFormat);
        QCOMPARE(FormatLastTime(QDateTime(date, QTime(0, 0, 0, 500))), shortDate);
        const QString evening = FormatLastTime(QDateTime(date, QTime(22, 5, 7)));
        QVERIFY2(evening.startsWith(shortDate + QLatin1Char(' ')), qPrintable(evening));
        QVERIFY2(evening.contains(QStringLiteral("05")), qPrintable(evening));
    }

    void portFromText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port");
        QTest::newRow("letters") << "abc" << 8442;
        QTest::newRow("empty") << "" << 8442;
        QTest::newRow("trailing space") << "9000 " << 8442;
        QTest::newRow("dollar hexadecimal") << "$2000" << 0x2000;
        QTest::newRow("leading space and sign") << " -1" << -1;
        QTest::newRow("above 65535, no range test") << "70000" << 70000;
        QTest::newRow("0x hexadecimal") << "0x1F" << 31;
        QTest::newRow("x hexadecimal, upper case X") << "X1f" << 31;
        QTest::newRow("plus sign") << "+5" << 5;
        QTest::newRow("zero lets the system choose") << "0" << 0;
        QTest::newRow("sign alone") << "-" << 8442;
        QTest::newRow("prefix without digits") << "0x" << 8442;
        QTest::newRow("beyond 32 bits") << "4294967296" << 8442;
    }

    void portFromText() {
        QFETCH(QString, text);
        QFETCH(int, port);
        QCOMPARE(PortFromText(text), port);
    }

    // --- The push cycle

    void pushIsAnsweredWithTheWriteDataRequest() {
        auto window = OpenWindow();
        StartLogging(*window);
        const int serverPort = ServerPort(*window);
        TController controller(12);

        controller.Push(serverPort);

        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblLastResponse"), QStringLiteral("ACK"),
                                  WaitLimit);
        QCOMPARE(controller.Requests(), std::size_t{1});
        // Address 1047, size 2, the value 1 least significant byte first.
        QCOMPARE(controller.Request(0),
                 Frame(ServerNAD, 12, WriteDataCommand, 0, {0x17, 0x04, 0x02, 0x00, 0x01, 0x00}));
        QCOMPARE(Caption(*window, "lblConnections"), QStringLiteral("1"));
        QCOMPARE(Caption(*window, "lblLastNAD"), QStringLiteral("12"));
        QCOMPARE(Caption(*window, "lblLastIP"), QStringLiteral("127.0.0.1"));
        QCOMPARE(Caption(*window, "lblLastPort"), QString::number(controller.Port()));
        QVERIFY(!Caption(*window, "lblLastTime").isEmpty());
        const QStringList lines = DeviceLines(*window);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].endsWith(QStringLiteral("   ") + controller.Key()), qPrintable(lines[0]));
        QCOMPARE(
            LogMessages(LogFile()),
            QStringList({QStringLiteral("Connection received from ip 127.0.0.1, port %1, nad 12")
                             .arg(controller.Port()),
                         QStringLiteral("Write data request sent, value 1"),
                         QStringLiteral("Ack received, connection finished"),
                         QStringLiteral("Waiting for connection")}));
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblServerStatus"), WaitingText(serverPort),
                                  WaitLimit);
        QCOMPARE(ShownPicture(*window), QStringLiteral("imgStatusActive"));
        QCOMPARE(window->Communicator().State(), csListening);
        QVERIFY(window->Communicator().NotifyArmed());
    }

    void replyDecidesTheResponse_data() {
        QTest::addColumn<int>("ackCode"); // -1: no reply
        QTest::addColumn<QString>("response");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("ACK") << 1 << "ACK"
                             << "Ack received, connection finished";
        QTest::newRow("NAK, code 2") << 2 << "NAK"
                                     << "Nak received, connection finished";
        QTest::newRow("NAK, code 127") << 127 << "NAK"
                                       << "Nak received, connection finished";
        QTest::newRow("no reply") << -1 << "timeout"
                                  << "Timeout, connection finished";
    }

    void replyDecidesTheResponse() {
        QFETCH(int, ackCode);
        QFETCH(QString, response);
        QFETCH(QString, logLine);
        auto window = OpenWindow();
        StartLogging(*window);
        const int serverPort = ServerPort(*window);
        TController controller(
            12, ackCode < 0 ? std::nullopt : std::optional<std::uint8_t>(std::uint8_t(ackCode)));
        QElapsedTimer sincePush;
        sincePush.start();
        controller.Push(serverPort);

        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblLastResponse"), response, WaitLimit);
        QCOMPARE(Caption(*window, "lblConnections"), QStringLiteral("1"));
        if (ackCode < 0)
            QVERIFY2(sincePush.elapsed() > 1000, qPrintable(QString::number(sincePush.elapsed())));
        const QStringList messages = LogMessages(LogFile());
        QCOMPARE(messages.size(), 4);
        QCOMPARE(messages[2], logLine);
        QCOMPARE(messages[3], QStringLiteral("Waiting for connection"));
        // Listening again: the next push is answered.
        TController next(13);
        next.Push(serverPort);
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblConnections"), QStringLiteral("2"),
                                  WaitLimit);
        QCOMPARE(next.Requests(), std::size_t{1});
    }

    void answeringIsShownWithTheYellowPicture() {
        auto window = OpenWindow();
        const int serverPort = ServerPort(*window);
        TController controller(12, std::nullopt);
        controller.Push(serverPort);

        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblServerStatus"),
                                  QStringLiteral("Port %1 open, answering").arg(serverPort),
                                  WaitLimit);
        QCOMPARE(ShownPicture(*window), QStringLiteral("imgStatusPing"));
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblServerStatus"), WaitingText(serverPort),
                                  WaitLimit);
        QCOMPARE(ShownPicture(*window), QStringLiteral("imgStatusActive"));
        QCOMPARE(Caption(*window, "lblLastResponse"), QStringLiteral("timeout"));
    }

    void deviceLinesAreKeyedByNADAddressAndPort() {
        auto window = OpenWindow();
        const int serverPort = ServerPort(*window);
        TController first(12);
        TController otherPort(12);
        TController longNAD(12345);
        TController shortNAD(7);
        int count = 0;
        for (TController* controller : {&first, &otherPort, &first, &longNAD, &shortNAD, &first}) {
            controller->Push(serverPort);
            ++count;
            QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblConnections"), QString::number(count),
                                      WaitLimit);
        }

        const QStringList lines = DeviceLines(*window);
        QCOMPARE(lines.size(), 4);
        const QStringList keys = {first.Key(), otherPort.Key(), longNAD.Key(), shortNAD.Key()};
        for (int i = 0; i < keys.size(); ++i)
            QVERIFY2(lines[i].endsWith(QStringLiteral("   ") + keys[i]), qPrintable(lines[i]));
        QVERIFY(keys[2].startsWith(QStringLiteral("12345   ")));
        QVERIFY(keys[3].startsWith(QStringLiteral("0007   ")));
    }

    void secondPushDuringTheWaitEndsItAndGetsNoRequest() {
        auto window = OpenWindow();
        const int serverPort = ServerPort(*window);
        TController second(20);
        TController silent(12, std::nullopt); // pushes from second, so goes first
        silent.OnRequest([&second, serverPort] { second.Push(serverPort); });

        silent.Push(serverPort);

        // The second push's acknowledge code 1 is taken as the reply.
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblLastResponse"), QStringLiteral("ACK"),
                                  WaitLimit);
        QCOMPARE(Caption(*window, "lblConnections"), QStringLiteral("1"));
        QTest::qWait(300);
        QCOMPARE(second.Requests(), std::size_t{0});
        QCOMPARE(DeviceLines(*window).size(), 1);
        QCOMPARE(Caption(*window, "lblLastNAD"), QStringLiteral("12"));
    }

    void pushNotedDuringTheWaitIsAnsweredAfterIt() {
        // The operator may rebind during a wait, which re-arms the
        // notification; a push noted then must survive the end of the cycle.
        auto window = OpenWindow();
        const int serverPort = ServerPort(*window);
        TController late(20);
        TController silent(12, std::nullopt); // uses late, so goes first
        TfmMain* fmMain = window.get();
        silent.OnRequest([fmMain, &late] {
            fmMain->PushReceived(late.NAD(), ServerNAD, "127.0.0.1", "", "", late.Port());
        });

        silent.Push(serverPort);

        QTRY_COMPARE_WITH_TIMEOUT(late.Requests(), std::size_t{1}, WaitLimit);
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblConnections"), QStringLiteral("2"),
                                  WaitLimit);
        QCOMPARE(Caption(*window, "lblLastResponse"), QStringLiteral("ACK"));
        QCOMPARE(late.Request(0),
                 Frame(ServerNAD, 20, WriteDataCommand, 0, {0x17, 0x04, 0x02, 0x00, 0x01, 0x00}));
        QCOMPARE(DeviceLines(*window).size(), 2);
        // Its reply was a reply, not another push.
        QTest::qWait(300);
        QCOMPARE(late.Requests(), std::size_t{1});
        QCOMPARE(Caption(*window, "lblConnections"), QStringLiteral("2"));
        QVERIFY(window->Communicator().NotifyArmed());
    }

    void resetEmptiesTheConnectionDisplay() {
        auto window = OpenWindow();
        const int serverPort = ServerPort(*window);
        TController controller(12);
        controller.Push(serverPort);
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblConnections"), QStringLiteral("1"),
                                  WaitLimit);

        const QString status = Caption(*window, "lblServerStatus");

        QTest::mouseClick(Control<QPushButton>(*window, "btnReset"), Qt::LeftButton);

        QCOMPARE(Caption(*window, "lblConnections"), QStringLiteral("0"));
        for (const char* name :
             {"lblLastTime", "lblLastIP", "lblLastPort", "lblLastNAD", "lblLastResponse"})
            QCOMPARE(Caption(*window, name), QString());
        QCOMPARE(DeviceLines(*window), QStringList());
        QCOMPARE(Caption(*window, "lblServerStatus"), status);

        controller.Push(serverPort);
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblConnections"), QStringLiteral("1"),
                                  WaitLimit);
        QCOMPARE(DeviceLines(*window).size(), 1);
    }

    void connectionCountWrapsFrom32000To0() {
        auto window = OpenWindow();
        const int serverPort = ServerPort(*window);
        TController controller(12);
        window->SetConnectionCount(31999);

        controller.Push(serverPort);
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblConnections"), QStringLiteral("32000"),
                                  WaitLimit);
        controller.Push(serverPort);
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblConnections"), QStringLiteral("0"),
                                  WaitLimit);
        controller.Push(serverPort);
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblConnections"), QStringLiteral("1"),
                                  WaitLimit);
    }

    void closingDuringARequestLetsTheCycleFinish() {
        auto window = OpenWindow();
        StartLogging(*window);
        const int serverPort = ServerPort(*window);
        TController silent(12, std::nullopt);
        QPushButton* close = Control<QPushButton>(*window, "btnClose");
        silent.OnRequest(
            [close] { QMetaObject::invokeMethod(close, "click", Qt::QueuedConnection); });

        silent.Push(serverPort);

        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), WaitLimit);
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblLastResponse"), QStringLiteral("timeout"),
                                  WaitLimit);
        QCOMPARE(Caption(*window, "lblConnections"), QStringLiteral("1"));
        window.reset();
        const QStringList messages = LogMessages(LogFile());
        QCOMPARE(messages.mid(2),
                 QStringList({QStringLiteral("Timeout, connection finished"),
                              QStringLiteral("Waiting for connection"),
                              QStringLiteral("Server shutdown"), QString(47, QLatin1Char('-'))}));
    }

    // --- Adapter and port

    void dropDownReadsTheAdaptersAfresh() {
        auto window = OpenWindow();
        auto* adapters = Control<QComboBox>(*window, "cbEthAdapter");
        QCOMPARE(adapters->count(), 1);
        SetFakeTable({SecondLoopback, Loopback});

        adapters->showPopup();
        adapters->hidePopup();

        QCOMPARE(adapters->count(), 2);
        QCOMPARE(adapters->itemText(0), QStringLiteral("Second loopback (127.0.0.2)"));
        QCOMPARE(adapters->currentIndex(), 1); // the adapter in use
        QCOMPARE(adapters->toolTip(), QStringLiteral("Loopback (127.0.0.1)"));

        SetFakeTable({SecondLoopback});
        adapters->showPopup();
        adapters->hidePopup();
        QCOMPARE(adapters->currentIndex(), -1);
        QCOMPARE(adapters->toolTip(), QString());
    }

    void choosingAnotherAdapterRebindsAtOnce() {
        SetFakeTable({Loopback, SecondLoopback});
        auto window = OpenWindow();
        auto* adapters = Control<QComboBox>(*window, "cbEthAdapter");
        QCOMPARE(adapters->currentIndex(), 0);
        const int oldPort = ServerPort(*window);

        // Choosing the adapter in use does nothing, whatever the port text says.
        Control<QLineEdit>(*window, "edPort")->setText(QStringLiteral("abc"));
        emit adapters->activated(0);
        QCOMPARE(ServerPort(*window), oldPort);

        Control<QLineEdit>(*window, "edPort")->setText(QStringLiteral("0"));
        QTest::keyClick(adapters, Qt::Key_Down);

        QCOMPARE(adapters->currentIndex(), 1);
        QCOMPARE(adapters->toolTip(), QStringLiteral("Second loopback (127.0.0.2)"));
        const auto binding = window->Communicator().UDPServer().CurrentBinding();
        QVERIFY(binding.has_value());
        QCOMPARE(binding->IP, std::string("127.0.0.2"));
        QCOMPARE(Caption(*window, "lblServerIP"), QStringLiteral("127.0.0.2"));
        QCOMPARE(Caption(*window, "lblServerStatus"), WaitingText(binding->Port));
        QCOMPARE(window->Communicator().AdapterInfo().AdapterName, std::string("lo:2"));
    }

    void defaultOnlySetsThePortText() {
        auto window = OpenWindow();
        const int port = ServerPort(*window);
        Control<QLineEdit>(*window, "edPort")->setText(QStringLiteral("1234"));

        QTest::mouseClick(Control<QPushButton>(*window, "Button1"), Qt::LeftButton);

        QCOMPARE(Control<QLineEdit>(*window, "edPort")->text(), QStringLiteral("8442"));
        QCOMPARE(ServerPort(*window), port);
    }

    void assignClearsTheDisplayAndReopens() {
        auto window = OpenWindow();
        TController controller(12);
        controller.Push(ServerPort(*window));
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblConnections"), QStringLiteral("1"),
                                  WaitLimit);

        QTest::mouseClick(Control<QPushButton>(*window, "Button2"), Qt::LeftButton);

        QCOMPARE(Caption(*window, "lblConnections"), QStringLiteral("0"));
        QCOMPARE(Caption(*window, "lblLastNAD"), QString());
        QCOMPARE(Caption(*window, "lblServerStatus"), WaitingText(ServerPort(*window)));
        QCOMPARE(DeviceLines(*window).size(), 1);
    }

    void assignWithNothingSelectedKeepsTheBinding() {
        auto window = OpenWindow();
        Control<QComboBox>(*window, "cbEthAdapter")->setCurrentIndex(-1);
        Control<QLineEdit>(*window, "edPort")->setText(QStringLiteral("1234"));

        QTest::mouseClick(Control<QPushButton>(*window, "Button2"), Qt::LeftButton);

        const std::vector<TSocketHandle>& bindings = window->Communicator().UDPServer().Bindings();
        QCOMPARE(bindings.size(), std::size_t{1});
        QCOMPARE(bindings[0].IP, std::string("127.0.0.1"));
        QCOMPARE(bindings[0].Port, 0);
        QCOMPARE(window->Communicator().State(), csListening);
        QCOMPARE(Caption(*window, "lblServerStatus"), WaitingText(ServerPort(*window)));
    }

    void assignToAPortInUseShowsTheError() {
        auto window = OpenWindow();
        TController other(1);
        Control<QLineEdit>(*window, "edPort")->setText(QString::number(other.Port()));

        QTest::mouseClick(Control<QPushButton>(*window, "Button2"), Qt::LeftButton);

        QCOMPARE(Caption(*window, "lblServerStatus"), QStringLiteral("Error opening socket"));
        QCOMPARE(ShownPicture(*window), QStringLiteral("imgStatusError"));
        QCOMPARE(window->Communicator().State(), csSocketError);
        // Recovers once a free port is assigned.
        Control<QLineEdit>(*window, "edPort")->setText(QStringLiteral("0"));
        QTest::mouseClick(Control<QPushButton>(*window, "Button2"), Qt::LeftButton);
        QCOMPARE(window->Communicator().State(), csListening);
        QCOMPARE(ShownPicture(*window), QStringLiteral("imgStatusActive"));
    }
};

QTEST_MAIN(TWindowTest)
#include "test_window.moc"
