/*
 * Runs the operator's window as a face over TPushService: clicks become calls on the service, and
 * its results come back as events. The service's wake only queues ApplyEvents, so the widgets are
 * changed on the window's own thread. ApplyEvents gathers the waiting events into one
 * TDisplayBatch; statuses pass through FStatusHold, and StatusTimer runs until a hold ends.
 * Closing takes two passes: closeEvent first asks for the shutdown, and the batch that reports
 * ShutdownReady closes the window for good.
 */
#include "fMain.h"

#include "log_viewer.h"
#include "program_folder.h"
#include "server/display_batch.h"
#include "server/display_texts.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QMetaObject>
#include <QPalette>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <exception>
#include <initializer_list>
#include <optional>
#include <utility>

namespace {

const QString ApplicationTitle = QStringLiteral("VelkoPushServer v1.3");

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

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

QString TimeFormatWithoutZone(const QString& timeFormat) {
    // Quoted text stays as it is; in the rest, a run of t's goes together
    // with brackets around it and the blanks that set it apart.
    static const QRegularExpression zone(QStringLiteral("\\s*[(\\[]?\\s*t+\\s*[)\\]]?\\s*"));
    QString result;
    // Splitting at the quotes leaves quoted text in the parts with odd indexes, so a "t" inside a
    // quoted word is not taken for a zone.
    const QStringList parts = timeFormat.split(QLatin1Char('\''));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            result += QLatin1Char('\'');
        if (i % 2 == 1) {
            result += parts[i];
            continue;
        }
        QString part = parts[i];
        // One blank keeps the neighbours apart, and the final trim drops it at either end:
        // "HH:mm:ss (t)" becomes "HH:mm:ss " and then "HH:mm:ss".
        part.replace(zone, QStringLiteral(" "));
        result += part;
    }
    return result.trimmed();
}

QString FormatLastTime(const TLocalTime& time) {
    const QLocale locale = QLocale::system();
    const QDate date(time.Year, time.Month, time.Day);
    QString text = locale.toString(date, QLocale::ShortFormat);
    if (ShowsClock(time)) {
        const QTime clock(time.Hour, time.Minute, time.Second, time.Millisecond);
        text +=
            QLatin1Char(' ') +
            locale.toString(clock, TimeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)));
    }
    return text;
}

TPushServiceSettings TfmMain::ProgramSettings() {
    TPushServiceSettings settings;
    // More than a lookup: finding the name may make and remove a trial file, and may create the
    // user's log folder.
    settings.LogFileName = WindowLogFileName(ProgramFolder());
    return settings;
}

TfmMain::TfmMain(TPushServiceSettings settings, QWidget* parent) : QWidget(parent) {
    // Registers the compiled-in images, which a static library would not do by itself; it comes
    // before the form and the icon that may load them.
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
    // Done after setFont, since the size hints depend on the font.
    for (QWidget* caption : std::initializer_list<QWidget*>{
             Label1, Label3, Label4, Label2, Label6, Label11, Label9, Label12, Label8, Label14,
             Label10, lblConnections, cbLogToFile})
        SizeToCaption(caption);

    // Connected after setupUi, so a check state set by the form does not call cbLogToFileToggled
    // while FService is still unset.
    connect(btnClose, &QPushButton::clicked, this, &TfmMain::btnCloseClick);
    connect(btnViewLog, &QPushButton::clicked, this, &TfmMain::btnViewLogClick);
    connect(btnReset, &QPushButton::clicked, this, &TfmMain::btnResetClick);
    connect(Button1, &QPushButton::clicked, this, &TfmMain::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TfmMain::Button2Click);
    connect(cbLogToFile, &QCheckBox::toggled, this, &TfmMain::cbLogToFileToggled);
    connect(cbEthAdapter, &TDropDownComboBox::DropDown, this, &TfmMain::cbEthAdapterDropDown);
    // activated, not currentIndexChanged: only the operator's choice rebinds.
    connect(cbEthAdapter, &QComboBox::activated, this, &TfmMain::cbEthAdapterChange);

    StatusTimer = new QTimer(this);
    // Single shot: ShowHeldStatus starts it again for as long as a hold remains.
    StatusTimer->setSingleShot(true);
    // A coarse timer may go off a few milliseconds early.
    StatusTimer->setTimerType(Qt::PreciseTimer);
    connect(StatusTimer, &QTimer::timeout, this, &TfmMain::StatusTimerTimer);

    // Qt paints every widget, gbLast included, through a back buffer already.
    settings.LogToFile = cbLogToFile->isChecked();
    // The settings are moved away here, so the check box has to be read into them first.
    FService = std::make_unique<TPushService>(std::move(settings));
    // From the service's threads: one queued call at a time, applied here.
    FService->SetWake(
        [this] { QMetaObject::invokeMethod(this, &TfmMain::ApplyEvents, Qt::QueuedConnection); });
    FillAdapterSelector();
    // Started after SetWake, so that events from the service's threads find the wake in place.
    FService->Start();
    // The grey picture gives way to the green or red one before the window shows.
    ApplyEvents();
}

TfmMain::~TfmMain() {
    // The wake captures this, so the service is shut down here, while the window and its members
    // still exist.
    FService->Shutdown();
}

// The first close is refused and only requests the shutdown, which leaves the event loop free to
// show what the service still reports. FClosing keeps further clicks from requesting it again;
// once FShutdownReady is set the close is accepted.
void TfmMain::closeEvent(QCloseEvent* event) {
    if (FShutdownReady) {
        event->accept();
        return;
    }
    event->ignore();
    if (!FClosing) {
        FClosing = true;
        FService->RequestShutdown();
    }
}

void TfmMain::ApplyEvents() {
    std::vector<TServerEvent> events = FService->TakeEvents();
    // An earlier call may already have taken the events this one was queued for.
    if (events.empty())
        return;
    TDisplayBatch batch(meDevices->Lines().Count(), std::move(events));
    if (batch.ServerIP)
        lblServerIP->setText(Text(*batch.ServerIP));
    // A hold that is over by now ends before the new statuses come in.
    const TStatusHold::TTime now = FStatusClock();
    FStatusHold.TimerFired(now);
    // Each status of the batch gets the same time, so the time spent applying them does not count
    // towards a hold.
    for (const TServerEvent& status : batch.Statuses())
        FStatusHold.Apply(status, now);
    ShowHeldStatus(now);
    if (batch.Connections)
        ShowConnectionCount(*batch.Connections);
    if (batch.LastConnection == TDisplayBatch::TChange::Cleared) {
        for (QLabel* label : {lblLastTime, lblLastIP, lblLastNAD, lblLastPort})
            label->clear();
    } else if (batch.LastConnection == TDisplayBatch::TChange::Shown) {
        const TServerEvent& shown = batch.LastConnectionShown;
        lblLastTime->setText(FormatLastTime(shown.Time));
        lblLastIP->setText(Text(shown.Text));
        lblLastPort->setText(QString::number(shown.Number));
        lblLastNAD->setText(QString::number(shown.Nad));
    }
    if (batch.Response)
        lblLastResponse->setText(Text(*batch.Response));
    // Clearing comes before the append, or the batch's own new lines would be lost with the old
    // ones.
    TDeviceLines& devices = meDevices->Lines();
    if (batch.DevicesCleared)
        devices.Clear();
    for (auto& [index, line] : batch.ReplacedLines)
        devices.Replace(index, std::move(line));
    meDevices->Append(std::move(batch.AddedLines));
    if (batch.ShutdownReady) {
        // Set before close(), because closeEvent would otherwise refuse again and the window would
        // stay open.
        FShutdownReady = true;
        close();
    }
}

// A single-shot timer is already inactive when its timeout arrives, so ShowHeldStatus can start it
// again if a hold is still running.
void TfmMain::StatusTimerTimer() {
    const TStatusHold::TTime now = FStatusClock();
    FStatusHold.TimerFired(now);
    ShowHeldStatus(now);
}

// Shows what the hold says, and keeps the timer running while a hold does.
void TfmMain::ShowHeldStatus(TStatusHold::TTime now) {
    if (FStatusHold.TakeChanged()) {
        const TStatusHold::TStatus& shown = FStatusHold.Shown();
        lblServerStatus->setText(Text(shown.Text));
        ShowStatusImage(shown.Picture);
        if (FStatusObserver)
            FStatusObserver(shown, now);
    }
    if (const std::optional<TStatusHold::TTime> ends = FStatusHold.HoldEnds();
        ends && !StatusTimer->isActive()) {
        // Rounded up so the timer does not go off before the hold ends: 2.3 ms left gives 3. An
        // end already passed gives the minimum of 1 ms, so the timeout still comes through the
        // event loop.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*ends - now);
        StatusTimer->start(std::max(left, std::chrono::milliseconds(1)));
    }
}

// The hold is timed by this clock, while StatusTimer counts real milliseconds; a clock set by hand
// therefore does not make the timer fire sooner. An empty function would throw at the next status
// update.
void TfmMain::SetStatusClock(std::function<TStatusHold::TTime()> clock) {
    FStatusClock = std::move(clock);
}

// Called after the label and the picture have changed, and only when the hold reports a change; an
// empty observer is allowed.
void TfmMain::SetStatusObserver(TStatusObserver observer) {
    FStatusObserver = std::move(observer);
}

void TfmMain::ShowStatusImage(TStatusPicture picture) {
    QLabel* const shown = picture == TStatusPicture::Active  ? imgStatusActive
                          : picture == TStatusPicture::Error ? imgStatusError
                          : picture == TStatusPicture::Ping  ? imgStatusPing
                                                             : imgStatusDisbaled;
    // The new picture is shown before the others are hidden, so the place is not empty in between.
    // A value not named above falls to imgStatusDisbaled.
    shown->setVisible(true);
    for (QLabel* image : {imgStatusDisbaled, imgStatusActive, imgStatusError, imgStatusPing}) {
        if (image != shown)
            image->setVisible(false);
    }
}

void TfmMain::ShowConnectionCount(std::int32_t count) {
    lblConnections->setText(QString::number(count));
    // The label's width follows its digits: going from 99 to 100 needs more room.
    SizeToCaption(lblConnections);
}

void TfmMain::FillAdapterSelector() {
    // Refilling the box and setting its index by code does not emit activated, so a refresh does
    // not reach cbEthAdapterChange.
    const TAdapterChoice choice = FService->RefreshAdapters();
    cbEthAdapter->clear();
    for (const std::string& line : choice.Lines)
        cbEthAdapter->addItem(Text(line));
    cbEthAdapter->setCurrentIndex(choice.Selected);
    cbEthAdapter->setToolTip(cbEthAdapter->currentText());
}

void TfmMain::btnCloseClick() {
    close();
}

void TfmMain::btnViewLogClick() {
    // An exception must not leave a slot and pass through Qt's event loop, so it ends here as a
    // message box.
    try {
        ViewLogFile(this, Text(FService->LogFileName()));
    } catch (const std::exception& error) {
        QMessageBox::critical(this, ApplicationTitle,
                              QString::fromLocal8Bit(error.what()) + QLatin1Char('.'));
    }
}

void TfmMain::btnResetClick() {
    FService->Reset();
}

void TfmMain::cbEthAdapterDropDown() {
    // Runs from showPopup before the list opens, so the list that appears is the fresh one.
    FillAdapterSelector();
}

void TfmMain::cbEthAdapterChange(int index) {
    // The port text goes over as typed, and the tooltip follows only when the service returns
    // true.
    if (FService->ChooseAdapter(index, edPort->text().toStdString()))
        cbEthAdapter->setToolTip(cbEthAdapter->currentText());
}

void TfmMain::cbLogToFileToggled(bool checked) {
    FService->SetLogToFile(checked);
}

void TfmMain::Button1Click() {
    // Changes only the field; the service gets the port when Button2 or an adapter choice next
    // reads it.
    edPort->setText(QStringLiteral("8442"));
}

void TfmMain::Button2Click() {
    // The index is -1 when no adapter is selected, and is passed on as it is.
    FService->Assign(cbEthAdapter->currentIndex(), edPort->text().toStdString());
}
