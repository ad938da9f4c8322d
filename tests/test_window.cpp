// The Linux window, offscreen, as a face of the push service: its form, that
// it shows what the service publishes, that its controls reach the service,
// and that it closes in order. The cycle's behaviour is the service's tests'.
#include "app/qt/device_box.h"
#include "app/qt/fMain.h"
#include "push_test_support.h"
#include "server/display_texts.h"
#include "status_on_screen_check.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Bounds each QTRY wait below. Those macros keep the event loop running and go on as soon as their
// condition holds, so only a failing wait lasts the full five seconds.
constexpr int WaitLimit = 5000; // ms; generous for a loaded machine

// The search goes by object name and by type T through all levels of children. A name that is
// missing or belongs to another type ends the whole run, so callers use the result without a null
// check.
template <typename T = QLabel> T* Control(TfmMain& window, const char* name) {
    T* control = window.findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr)
        qFatal("no control %s", name);
    return control;
}

QString Caption(TfmMain& window, const char* name) {
    return Control<QLabel>(window, name)->text();
}

// Joins the names of all status pictures not hidden, so comparing with one name also proves that
// the other three are hidden. With two showing, the text would be "imgStatusActiveimgStatusError"
// and match neither.
QString ShownPicture(TfmMain& window) {
    QString shown;
    for (const char* name :
         {"imgStatusDisbaled", "imgStatusActive", "imgStatusError", "imgStatusPing"}) {
        // isHidden() tells only whether the label itself was hidden, so the answer does not depend
        // on the window being on screen.
        if (!Control<QLabel>(window, name)->isHidden())
            shown += QString::fromLatin1(name);
    }
    return shown;
}

// Anything but exactly one of the three named pictures comes out as Disabled, and that includes
// none or several showing at once.
TStatusPicture PictureShown(TfmMain& window) {
    const QString shown = ShownPicture(window);
    return shown == QStringLiteral("imgStatusPing")     ? TStatusPicture::Ping
           : shown == QStringLiteral("imgStatusActive") ? TStatusPicture::Active
           : shown == QStringLiteral("imgStatusError")  ? TStatusPicture::Error
                                                        : TStatusPicture::Disabled;
}

QStringList DeviceLines(TfmMain& window) {
    const TDeviceLines& lines = Control<TDeviceBox>(window, "meDevices")->Lines();
    QStringList shown;
    for (std::size_t i = 0; i < lines.Count(); ++i)
        shown.append(QString::fromStdString(lines.Line(i)));
    return shown;
}

// Reads the log without its time stamps. A file that cannot be opened gives an empty list, the
// same as an empty file.
QStringList LogMessages(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList messages;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The text after the last line feed is empty and is left out. Of the others, 24 characters
        // of stamp go from the front and the CR from the end, so a line must be longer than its
        // stamp.
        if (!line.isEmpty())
            messages.append(QString::fromLatin1(line.mid(24).chopped(1))); // stamp, CR
    }
    return messages;
}

// The click is handled before this returns, but what the service makes of it reaches the window
// later. That is why checks after a press mostly wait with QTRY.
void Press(TfmMain& window, const char* button) {
    QTest::mouseClick(Control<QPushButton>(window, button), Qt::LeftButton);
}

} // namespace

// Each test that needs a window opens its own, with its own service, and drives it through its
// controls or through controllers pushing to its port. Such a window is a local of the test
// function, so it is gone before cleanup() drops the adapters it was opened with. The checks run
// in the window's thread and let its events through only while they wait.
class TWindowTest : public QObject {
    Q_OBJECT

private:
    // A window on 127.0.0.1 at a port the system picks, logging to a file of
    // the test's own.
    std::unique_ptr<TfmMain> OpenWindow() {
        TPushServiceSettings settings;
        settings.LogFileName = LogFile().toStdString();
        settings.DefaultPort = 0;
        settings.BindIP = "127.0.0.1";
        auto window = std::make_unique<TfmMain>(std::move(settings));
        window->show();
        return window;
    }

    // -1 stands for "no port bound", so a check for a port above 0 also tells whether the server
    // is open.
    static int ServerPort(TfmMain& window) {
        return window.Service().View().BoundPort.value_or(-1);
    }

    QString LogFile() const { return FLogDir.filePath(QStringLiteral("VelkoPushServer.log")); }

    // The directory lives as long as the test object, so the tests share one log path and init()
    // has to clear it between them.
    QTemporaryDir FLogDir;
    std::unique_ptr<TFakeAdapters> FAdapters;

private slots:
    void init() {
        // Runs before every test function and every data row, so the adapters are in place before
        // OpenWindow() makes a window.
        FAdapters = std::make_unique<TFakeAdapters>();
        // Removing a file that is not there merely returns false, so the first test needs no
        // special case.
        QFile::remove(LogFile());
    }
    void cleanup() { FAdapters.reset(); }

    void formHasItsCaptionsMnemonicsAndTabOrder() {
        auto window = OpenWindow();
        QCOMPARE(window->windowTitle(), QStringLiteral("VelkoPushServer v1.3"));
        QCOMPARE(window->size(), QSize(701, 380));
        const std::pair<const char*, const char*> captions[] = {
            {"Button2", "&Assign"},      {"Button1", "&Default"}, {"btnReset", "&Reset"},
            {"btnViewLog", "&View log"}, {"btnClose", "&Close"},
        };
        for (const auto& [name, caption] : captions)
            QCOMPARE(Control<QPushButton>(*window, name)->text(), QString::fromLatin1(caption));
        QCOMPARE(Control<QCheckBox>(*window, "cbLogToFile")->text(),
                 QStringLiteral("&Log communication"));
        QVERIFY(!Control<QCheckBox>(*window, "cbLogToFile")->isChecked());
        QCOMPARE(Caption(*window, "Label4"), QStringLiteral("&Port:"));
        QCOMPARE(Control<QLabel>(*window, "Label4")->buddy(),
                 Control<QLineEdit>(*window, "edPort"));
        // The edit shows 8442 although OpenWindow() set the default port to 0: its text is not the
        // port actually bound.
        QCOMPARE(Control<QLineEdit>(*window, "edPort")->text(), QStringLiteral("8442"));
        QCOMPARE(Control<TDeviceBox>(*window, "meDevices")->editTriggers(),
                 QAbstractItemView::NoEditTriggers);

        const char* const tabOrder[] = {"cbEthAdapter", "edPort",      "Button1",
                                        "Button2",      "cbLogToFile", "btnReset",
                                        "btnViewLog",   "btnClose",    "meDevices"};
        // Nine names give eight neighbouring pairs. The step from the last control back to the
        // first is not compared.
        for (std::size_t i = 0; i + 1 < std::size(tabOrder); ++i) {
            QWidget* next = window->findChild<QWidget*>(QString::fromLatin1(tabOrder[i]));
            // The focus chain also holds widgets that Tab passes over, such as labels, so the walk
            // goes on to the next one that accepts Tab.
            do
                next = next->nextInFocusChain();
            while ((next->focusPolicy() & Qt::TabFocus) == 0);
            QCOMPARE(next->objectName(), QString::fromLatin1(tabOrder[i + 1]));
        }
    }

    void startShowsTheOpenServerAndTheAdapterInUse() {
        auto window = OpenWindow();
        // Applied before the window was first shown.
        QCOMPARE(ShownPicture(*window), QStringLiteral("imgStatusActive"));
        // The expected text is built from the port the system really picked, as that differs from
        // run to run.
        QCOMPARE(Caption(*window, "lblServerStatus"),
                 QString::fromStdString(ServerStatusText(ServerPort(*window), false)));
        QCOMPARE(Caption(*window, "lblServerIP"), QStringLiteral("127.0.0.1"));
        QCOMPARE(Caption(*window, "lblConnections"), QStringLiteral("0"));
        auto* adapters = Control<QComboBox>(*window, "cbEthAdapter");
        QCOMPARE(adapters->count(), 2);
        QCOMPARE(adapters->currentText(), QStringLiteral("Loopback (127.0.0.1)"));
        QCOMPARE(adapters->toolTip(), QStringLiteral("Loopback (127.0.0.1)"));
    }

    void aPushIsShownAndItsDeviceListed() {
        auto window = OpenWindow();
        const int port = ServerPort(*window);
        TController controller(12);
        controller.Push(port);
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblLastResponse"), QStringLiteral("ACK"),
                                  WaitLimit);
        // The count is polled as well, because the answer and the count need not appear in the
        // same update. Once both are there, the labels below are compared at once.
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblConnections"), QStringLiteral("1"),
                                  WaitLimit);
        QCOMPARE(Caption(*window, "lblLastNAD"), QStringLiteral("12"));
        QCOMPARE(Caption(*window, "lblLastIP"), QStringLiteral("127.0.0.1"));
        QCOMPARE(Caption(*window, "lblLastPort"), QString::number(controller.Port()));
        QVERIFY(!Caption(*window, "lblLastTime").isEmpty());
        // Answered in microseconds, yet shown as answering in yellow first.
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblServerStatus"),
                                  QString::fromStdString(ServerStatusText(port, false)), WaitLimit);
        QCOMPARE(ShownPicture(*window), QStringLiteral("imgStatusActive"));

        // Seen again: its line is rewritten in place.
        controller.Push(port);
        // The count grows with every push, while the device list grows only with new devices:
        // three pushes by two controllers end as count 3 and two lines.
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblConnections"), QStringLiteral("2"),
                                  WaitLimit);
        TController other(7);
        other.Push(port);
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblConnections"), QStringLiteral("3"),
                                  WaitLimit);
        // The key is made from the controller's real port, so the line is tied to this very device
        // and not just to its number 12.
        const QString key = QString::fromStdString(
            FormatDeviceKey(12, "127.0.0.1", static_cast<std::int32_t>(controller.Port())));
        const QStringList lines = DeviceLines(*window);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].endsWith(QStringLiteral("   ") + key), qPrintable(lines[0]));
        // The number 7 is padded to four digits. The text stops at the colon because the second
        // controller's port is not compared.
        QVERIFY2(lines[1].contains(QStringLiteral("0007   127.0.0.1:")), qPrintable(lines[1]));
        // Ctrl+C copies the chosen lines, as from a text box.
        auto* box = Control<TDeviceBox>(*window, "meDevices");
        box->selectAll();
        box->setFocus();
        QTest::keySequence(box, QKeySequence::Copy);
        // Every copied line ends in a line feed, the last one too. join() puts them only between
        // lines, hence the extra one.
        QCOMPARE(QApplication::clipboard()->text(),
                 lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));

        Press(*window, "btnReset");
        // The emptied list shows that the reset has reached the window, so the labels after it are
        // read without waiting.
        QTRY_VERIFY_WITH_TIMEOUT(DeviceLines(*window).isEmpty(), WaitLimit);
        QCOMPARE(Caption(*window, "lblConnections"), QStringLiteral("0"));
        QCOMPARE(Caption(*window, "lblLastNAD"), QString());
    }

    // The window's clock decides how long a status stays, however late the
    // service's events reach it.
    void everyFastCycleShowsAnsweringInYellowForTheWholeHold() {
        auto window = OpenWindow();
        const int port = ServerPort(*window);
        std::vector<TStatusOnScreen> shown;
        window->SetStatusClock([] { return std::chrono::steady_clock::now(); });
        // The picture is read inside the observer, so each record holds the text, the picture and
        // the time of the same moment.
        window->SetStatusObserver([&](const TStatusHold::TStatus& status, TStatusHold::TTime at) {
            shown.push_back({status.Text, PictureShown(*window), at});
        });
        const std::string waiting = ServerStatusText(port, false);
        TController controller(33);
        TPushGaps gaps;
        constexpr int Cycles = 24;
        for (int cycle = 1; cycle <= Cycles; ++cycle) {
            // Taken before the push, so the gap runs from push to push and the time spent on the
            // cycle counts towards it.
            const auto pushed = std::chrono::steady_clock::now();
            controller.Push(port);
            // The number asked for is the running total over all cycles, not one per cycle.
            QVERIFY(controller.WaitForRequests(static_cast<std::size_t>(cycle)));
            // The next push once the gap is over and the hold has let go.
            QTRY_VERIFY_WITH_TIMEOUT(!shown.empty() && shown.back().Text == waiting &&
                                         Caption(*window, "lblConnections") ==
                                             QString::number(cycle),
                                     WaitLimit);
            // Waits only for what is left of the gap: with a gap of 300 ms and 120 ms already
            // spent, 180 ms. Unlike a plain sleep, qWait() keeps handling events, so the window
            // goes on updating.
            QTest::qWait(
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     pushed + gaps.Next() - std::chrono::steady_clock::now())
                                     .count()));
        }
        const std::string answering = ServerStatusText(port, true);
        std::printf("answering on screen: %s\n",
                    SummariseTimes(AnsweringTimes(shown, answering)).c_str());
        // The check returns a description of what went wrong, and an empty text means that all 24
        // cycles passed.
        const std::string problem = CheckAnsweringHeld(shown, Cycles, answering);
        QVERIFY2(problem.empty(), problem.c_str());
    }

    void defaultAndAssignRebindToThePortText() {
        auto window = OpenWindow();
        auto* portText = Control<QLineEdit>(*window, "edPort");
        // Text that is no number must not survive Default, which puts 8442 back. Only the text is
        // checked here, not whether that port could be bound.
        portText->setText(QStringLiteral("abc"));
        Press(*window, "Button1");
        QCOMPARE(portText->text(), QStringLiteral("8442"));

        // Keeps its port taken until the test ends, so assigning that port has to fail and the
        // later comparison with it stays meaningful.
        TPortHolder holder;
        portText->setText(QString::number(holder.Port()));
        Press(*window, "Button2");
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblServerStatus"),
                                  QStringLiteral("Error opening socket"), WaitLimit);
        QCOMPARE(ShownPicture(*window), QStringLiteral("imgStatusError"));

        // Port 0 lets the system choose a free one. The error picture was showing until now, so a
        // change to the active one proves that the server recovered.
        portText->setText(QStringLiteral("0"));
        Press(*window, "Button2");
        QTRY_COMPARE_WITH_TIMEOUT(ShownPicture(*window), QStringLiteral("imgStatusActive"),
                                  WaitLimit);
        const int port = ServerPort(*window);
        QVERIFY(port > 0 && port != holder.Port());
        TController controller(5);
        controller.Push(port);
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblLastResponse"), QStringLiteral("ACK"),
                                  WaitLimit);
    }

    void choosingAnotherAdapterRebindsAndSetsTheHint() {
        auto window = OpenWindow();
        // With 0 in the edit, a rebind that takes its port from there gets a free one and not the
        // fixed 8442.
        Control<QLineEdit>(*window, "edPort")->setText(QStringLiteral("0"));
        auto* adapters = Control<QComboBox>(*window, "cbEthAdapter");
        adapters->setCurrentIndex(1);
        // setCurrentIndex() does not send activated(), which Qt keeps for a choice made by the
        // user, so the test sends it itself.
        emit adapters->activated(1);
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblServerIP"), QStringLiteral("127.0.0.2"),
                                  WaitLimit);
        QCOMPARE(adapters->toolTip(), QStringLiteral("Second loopback (127.0.0.2)"));
        TController controller(6);
        // The port may be missing while the server is being rebound, and -1 would be no target for
        // the push.
        QTRY_VERIFY_WITH_TIMEOUT(ServerPort(*window) > 0, WaitLimit);
        controller.Push(ServerPort(*window), "127.0.0.2");
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblConnections"), QStringLiteral("1"),
                                  WaitLimit);
    }

    void theLogBoxSwitchesTheFileAndCloseEndsItInOrder() {
        auto window = OpenWindow();
        const int port = ServerPort(*window);
        TController before(1);
        before.Push(port);
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblConnections"), QStringLiteral("1"),
                                  WaitLimit);
        // A whole cycle has been shown by now, so the missing file proves that nothing is logged
        // while the box is unchecked.
        QVERIFY(!QFile::exists(LogFile()));

        Control<QCheckBox>(*window, "cbLogToFile")->setChecked(true);
        // This controller never answers, which holds the cycle open long enough to press Close in
        // the middle of it.
        TController silent(2, std::nullopt);
        silent.Push(port);
        QTRY_COMPARE_WITH_TIMEOUT(Caption(*window, "lblLastNAD"), QStringLiteral("2"), WaitLimit);
        QCOMPARE(Caption(*window, "lblLastResponse"), QString());
        // Closed during the wait: the window stays until the cycle has ended.
        Press(*window, "btnClose");
        // Checked straight after the click, before any further events are handled: a window that
        // closed at once would already be hidden.
        QVERIFY(window->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), WaitLimit);
        // Closing only hides the window. The object still exists, so its last labels can be read.
        QCOMPARE(Caption(*window, "lblLastResponse"), QStringLiteral("timeout"));
        // The window is destroyed before the log is read, so that everything it writes on its way
        // out is in the file.
        window.reset();
        // The whole file is compared, so the order counts and the first controller's cycle, run
        // before the box was checked, must not appear.
        QCOMPARE(
            LogMessages(LogFile()),
            QStringList({QStringLiteral("Connection received from ip 127.0.0.1, port %1, nad 2")
                             .arg(silent.Port()),
                         QStringLiteral("Write data request sent, value 1"),
                         QStringLiteral("Timeout, connection finished"),
                         QStringLiteral("Waiting for connection"),
                         QStringLiteral("Server shutdown"), QString(47, QLatin1Char('-'))}));
    }

    void lastTimeLeavesOutTheZoneAndMidnight_data() {
        // The test function runs once for each row. Together with the zone go the blank beside it
        // and any brackets around it, wherever it stands, and a format without a zone comes back
        // unchanged.
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("withoutZone");
        QTest::newRow("zone after a blank") << "HH:mm:ss t"
                                            << "HH:mm:ss";
        QTest::newRow("zone in brackets") << "H:mm:ss (t)"
                                          << "H:mm:ss";
        QTest::newRow("zone first") << "t HH:mm:ss"
                                    << "HH:mm:ss";
        QTest::newRow("zone in square brackets") << "HH:mm:ss [t]"
                                                 << "HH:mm:ss";
        QTest::newRow("long zone name") << "h:mm:ss AP tttt"
                                        << "h:mm:ss AP";
        QTest::newRow("quoted t stays") << "H 'h' mm 'min' ss 's' t"
                                        << "H 'h' mm 'min' ss 's'";
        QTest::newRow("no zone") << "HH:mm:ss"
                                 << "HH:mm:ss";
    }

    void lastTimeLeavesOutTheZoneAndMidnight() {
        QFETCH(QString, format);
        QFETCH(QString, withoutZone);
        QCOMPARE(TimeFormatWithoutZone(format), withoutZone);

        // The expected date comes from the system's own locale, so the test does not depend on how
        // this machine writes dates.
        const QString shortDate =
            QLocale::system().toString(QDate(2009, 12, 13), QLocale::ShortFormat);
        // Hour, minute and second decide what counts as midnight: the 500 milliseconds do not
        // bring the time back.
        QCOMPARE(FormatLastTime({2009, 12, 13, 0, 0, 0, 500}), shortDate);
        const QString evening = FormatLastTime({2009, 12, 13, 22, 5, 7, 0});
        QVERIFY2(evening.startsWith(shortDate + QLatin1Char(' ')), qPrintable(evening));
        // The minutes read "05" on a 12-hour and on a 24-hour clock, while the hour could be 10 or
        // 22. The date has no "05" of its own.
        QVERIFY2(evening.contains(QStringLiteral("05")), qPrintable(evening));
    }
};

QTEST_MAIN(TWindowTest)
#include "test_window.moc"
