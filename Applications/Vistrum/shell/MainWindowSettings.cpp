/*
 * Carries the window's state between QSettings and the widgets and members that hold it at run
 * time. loadSettings() opens one QSettings object and hands it to the load helpers, each of which
 * enters its own groups and leaves them again; main, view and device settings sit inside
 * "windows", the web settings at the top level. Some values are read before the widget or model
 * they belong to is ready, so they wait in members until applyHeldSettings(). saveSettings()
 * writes under the same group and key names, so a name changed on one side has to change on the
 * other.
 */
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QHeaderView>
#include <QScrollBar>
#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QSplitter>

#include <array>
#include <utility>

#include "AppGlobals.h"
#include "AppRawInput.h"
#include "AppMessageBox.h"
#include "BuildInfo.h"

namespace {

// A stored combo-box index limited to the items the box has.
int comboIndex(const QComboBox* box, int index)
{
    // An empty box has no valid index, and -1 is Qt's "no current item". The bounds below would
    // also be reversed, 0 to -1.
    if (box->count() == 0)
        return -1;
    // With 8 items a stored 12 gives 7, and a stored -1 gives 0.
    return qBound(0, index, box->count() - 1);
}

// The splitters whose states are stored, by key.
std::array<std::pair<const char*, QSplitter*>, 8> storedSplitters(const Ui_MainWindowClass* ui)
{
    // Loading and saving both walk this table, so the keys cannot drift apart. The keys are part
    // of the stored settings: a renamed one loses the state saved under its old name. The array
    // size has to match the rows, as a missing row would leave a null splitter that both loops
    // dereference.
    return {{{"VLeft", ui->splitterVLeft}, {"VRight", ui->splitterVRight}, {"HLeft", ui->splitterHLeft},
             {"HMid", ui->splitterHMid}, {"HRight", ui->splitterHRight}, {"Plugins", ui->pluginsTabSplitter},
             {"Output", ui->outputSplitter}, {"PluginsDescSettings", ui->pluginsSplitterDescSettings}}};
}

} // namespace

void MainWindow::loadSettings()
{
    QSettings settings;

    // Read before any group is opened, so both keys lie at the top level.
    layout_.setFolder(settings.value(QStringLiteral("layoutPath")).toString());
    layout_.setName(settings.value(QStringLiteral("layoutName")).toString());

    // Groups nest: a key read in loadMainSettings() is stored as "windows/main/...". A helper that
    // left its group open would shift the path of every key read after it.
    settings.beginGroup(QStringLiteral("windows"));
    loadMainSettings(settings);
    loadViewSettings(settings);
    loadDeviceSettings(settings);

    settings.beginGroup(QStringLiteral("debug"));
    verboseLoadLogging = settings.value(QStringLiteral("logLoad"), true).toBool();
    settings.endGroup();

    settings.endGroup(); // windows

    // Comes after "windows" is closed, because saveSettings() writes this group at the top level
    // too.
    loadWebSettings(settings);

    dontShowWelcome = settings.value(QStringLiteral("dontShowWelcome"), false).toBool();
}

void MainWindow::loadMainSettings(QSettings& settings)
{
    settings.beginGroup(QStringLiteral("main"));
    // The member keeps the stored method (2 renders nothing and has no item);
    // the combo box shows it only where it has an item for it.
    int method = settings.value(QStringLiteral("renderMethod"), 1).toInt();
    // A stored 7 or -1 becomes 1. Text that is no number reads as 0, which is in range and stays.
    if (method < 0 || method > 2)
        method = 1;
    if (method < ui->renderMethod->count())
        ui->renderMethod->setCurrentIndex(method); // its handler applies the method
    // Set whatever the combo box did: setCurrentIndex() signals only when the index changes, and
    // method 2 may not reach the box at all.
    renderMethod_ = method;
    systrayWarning = settings.value(QStringLiteral("systrayWarning"), false).toBool();
    // A stored value overrides the build's default in both directions. Each call adds an entry to
    // the menu, so the settings are meant to be loaded once per window.
    if (settings.value(QStringLiteral("debug"), BuildInfo::debugEntryByDefault()).toBool()) {
        QAction* debug = ui->menuTools->addAction(QStringLiteral("Debug"));
        connect(debug, &QAction::triggered, this, &MainWindow::openDebugDialog);
    }
    ui->AutoVerifyCheckbox->setChecked(settings.value(QStringLiteral("autoVerify"), true).toBool());
    ui->AutoLoadCheckbox->setChecked(settings.value(QStringLiteral("autoLoad"), true).toBool());
    // The 0 is a version number that has to equal the one given to saveState() in saveSettings();
    // with another number Qt refuses the state. An empty array, as on a first start, is refused as
    // well and leaves the form's arrangement.
    restoreState(settings.value(QStringLiteral("state")).toByteArray(), 0);
    // A kept geometry is brought onto the screen as it is restored.
    if (!restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray()))
        fitFirstStart();
    settings.endGroup();
}

// Reached when restoreGeometry() refuses the stored bytes, which is so when there are none yet.
// The form's size is kept if it fits, otherwise the window is maximized.
void MainWindow::fitFirstStart()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The window manager's frame is not known before the first show: room
    // for a title bar and borders of the style's sizes is kept. A screen
    // too small for the form's size gets the whole free area.
    QStyle* look = style();
    // Doubled for the two opposite sides; the same sum serves for left and right and for top and
    // bottom.
    const int border = 2 * look->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, this);
    const int titleBar = look->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const QRect free = screen->availableGeometry();
    // With a 4 px frame and a 24 px title bar, a 1000 x 740 form needs 1008 x 772. A free area of
    // 1366 x 768 is wide enough but 4 px too low, so the window is maximized. An exact fit is not.
    if (width() + border > free.width() || height() + border + titleBar > free.height())
        setWindowState(windowState() | Qt::WindowMaximized);
}

// The tab, splitters, instance tree header and layout view.
void MainWindow::loadViewSettings(QSettings& settings)
{
    settings.beginGroup(QStringLiteral("tab"));
    // No limiting is needed here, unlike with the combo boxes: QTabWidget ignores an index it has
    // no tab for and stays on the current one.
    ui->tabWidget->setCurrentIndex(settings.value(QStringLiteral("index"), 0).toInt());
    ui->tabWidget->setEnabled(true);
    settings.endGroup();

    settings.beginGroup(QStringLiteral("splitters"));
    // A key not stored yet yields an empty array, which restoreState() refuses, so that splitter
    // keeps the form's sizes.
    for (const auto& splitter : storedSplitters(ui))
        splitter.second->restoreState(settings.value(QLatin1String(splitter.first)).toByteArray());
    settings.endGroup();

    settings.beginGroup(QStringLiteral("instanceTree"));
    ui->instanceTreeView->header()->restoreState(settings.value(QStringLiteral("state")).toByteArray());
    settings.endGroup();

    settings.beginGroup(QStringLiteral("layout"));
    // The zoom goes ahead of the offsets. A scroll bar cuts a value to the range it has at that
    // moment, so whatever the slider does to the view has to be done first.
    ui->layoutZoomSlider->setValue(settings.value(QStringLiteral("zoom"), 1).toInt());
    QScrollBar* hbar = ui->layoutView->horizontalScrollBar();
    // The bar's own value is the default, so a missing key does not move it.
    hbar->setValue(settings.value(QStringLiteral("hscroll"), hbar->value()).toInt());
    QScrollBar* vbar = ui->layoutView->verticalScrollBar();
    vbar->setValue(settings.value(QStringLiteral("vscroll"), vbar->value()).toInt());
    // An offset kept from a larger window may leave the device area out of sight.
    ui->layoutView->keepSceneAreaInView();
    settings.endGroup();
}

void MainWindow::loadDeviceSettings(QSettings& settings)
{
    settings.beginGroup(QStringLiteral("devices"));
    // setNextTimer() reads these three rates from the widgets at each tick it runs, so no copy has
    // to be kept in step with them.
    ui->cpuRefreshRate->setValue(settings.value(QStringLiteral("cpurefresh"), 10).toInt());
    ui->memRefreshRate->setValue(settings.value(QStringLiteral("memrefresh"), 1).toInt());
    ui->netRefreshRate->setValue(settings.value(QStringLiteral("netrefresh"), 5).toInt());
    // init fills the interface list later; the choice is applied then.
    heldNetInterface = settings.value(QStringLiteral("netinterface"), 0).toInt();
    ui->netMaxRateInComboBox->setCurrentIndex(
        comboIndex(ui->netMaxRateInComboBox, settings.value(QStringLiteral("netinselector"), 0).toInt()));
    // Index 7 is the one choice that lets the maximum be edited, so that item has to keep its
    // position in the box. The state is set here as well because an unchanged index sends no
    // signal.
    ui->netMaxRateIn->setEnabled(ui->netMaxRateInComboBox->currentIndex() == 7);
    ui->netMaxRateOutComboBox->setCurrentIndex(
        comboIndex(ui->netMaxRateOutComboBox, settings.value(QStringLiteral("netoutselector"), 0).toInt()));
    ui->netMaxRateOut->setEnabled(ui->netMaxRateOutComboBox->currentIndex() == 7);
    // Follows the selectors, so a stored maximum has the last word over anything a change of
    // selection put into the field. Without a stored value the field keeps what it shows.
    ui->netMaxRateIn->setValue(settings.value(QStringLiteral("netinmax"), ui->netMaxRateIn->value()).toInt());
    ui->netMaxRateOut->setValue(settings.value(QStringLiteral("netoutmax"), ui->netMaxRateOut->value()).toInt());
    // The peaks carry on from the values saved at the last exit; 0 stands in when none were
    // stored.
    systemTab_.peaks().restore(settings.value(QStringLiteral("netautoin"), 0).toInt(),
                      settings.value(QStringLiteral("netautoout"), 0).toInt());
    ui->fpsLimit->setValue(settings.value(QStringLiteral("fpslimit"), 30).toInt());
    outputDevice = settings.value(QStringLiteral("output")).toString();
    // Kept until init has created the input model and listed its devices.
    heldInputs = settings.value(QStringLiteral("inputs")).toStringList();
    // If the model exists already the list takes effect at once; otherwise applyHeldSettings()
    // hands it over.
    if (AppRawInput* model = AppRawInput::instance())
        model->setMonitoredDevices(heldInputs);
    settings.endGroup();
}

void MainWindow::loadWebSettings(QSettings& settings)
{
    settings.beginGroup(QStringLiteral("settings"));
    webAutoCheck_ = settings.value(QStringLiteral("webautocheck"), true).toBool();
    webAutoUpdate_ = settings.value(QStringLiteral("webautoupdate"), true).toBool();
    webCheckInterval_ = settings.value(QStringLiteral("webcheckinterval"), 24).toInt();
    // The interval is in hours, which setNextTimer() multiplies by 3600: the default 24 makes
    // 86400 seconds. It is held between 6 and 99, so 3 becomes 6, 120 becomes 99, and text that is
    // no number reads as 0 and becomes 6.
    if (webCheckInterval_ <= 5)
        webCheckInterval_ = 6;
    else if (webCheckInterval_ > 99)
        webCheckInterval_ = 99;
    settings.endGroup();
}

// The end of init: values read before the widgets they belong to were filled.
void MainWindow::applyHeldSettings()
{
    // The list may be shorter than when the choice was saved: a stored 3 with two interfaces
    // selects 1, and with none the box stays without a selection.
    ui->netInterface->setCurrentIndex(comboIndex(ui->netInterface, heldNetInterface));
    // The list was read before the model existed: applied now, or the saved
    // choice would be overwritten with nothing at exit.
    if (AppRawInput* model = AppRawInput::instance())
        model->setMonitoredDevices(heldInputs);
}

void MainWindow::saveSettings()
{
    QSettings settings;

    settings.beginGroup(QStringLiteral("windows"));

    settings.beginGroup(QStringLiteral("main"));
    // Taken from the member, not the combo box, which cannot show method 2.
    settings.setValue(QStringLiteral("renderMethod"), renderMethod_);
    settings.setValue(QStringLiteral("systrayWarning"), systrayWarning);
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("state"), saveState(0));
    settings.setValue(QStringLiteral("autoVerify"), ui->AutoVerifyCheckbox->isChecked());
    settings.setValue(QStringLiteral("autoLoad"), ui->AutoLoadCheckbox->isChecked());
    settings.endGroup();

    settings.beginGroup(QStringLiteral("tab"));
    settings.setValue(QStringLiteral("index"), ui->tabWidget->currentIndex());
    settings.endGroup();

    settings.beginGroup(QStringLiteral("splitters"));
    for (const auto& splitter : storedSplitters(ui))
        settings.setValue(QLatin1String(splitter.first), splitter.second->saveState());
    settings.endGroup();

    settings.beginGroup(QStringLiteral("instanceTree"));
    settings.setValue(QStringLiteral("state"), ui->instanceTreeView->header()->saveState());
    settings.endGroup();

    settings.beginGroup(QStringLiteral("layout"));
    settings.setValue(QStringLiteral("zoom"), ui->layoutZoomSlider->value());
    settings.setValue(QStringLiteral("hscroll"), ui->layoutView->horizontalScrollBar()->value());
    settings.setValue(QStringLiteral("vscroll"), ui->layoutView->verticalScrollBar()->value());
    settings.endGroup();

    settings.beginGroup(QStringLiteral("devices"));
    settings.setValue(QStringLiteral("cpurefresh"), ui->cpuRefreshRate->value());
    settings.setValue(QStringLiteral("memrefresh"), ui->memRefreshRate->value());
    settings.setValue(QStringLiteral("netrefresh"), ui->netRefreshRate->value());
    settings.setValue(QStringLiteral("netinmax"), ui->netMaxRateIn->value());
    settings.setValue(QStringLiteral("netoutmax"), ui->netMaxRateOut->value());
    // Before init has filled the interface list the stored choice stands.
    settings.setValue(QStringLiteral("netinterface"),
                      ui->netInterface->count() > 0 ? ui->netInterface->currentIndex() : heldNetInterface);
    // An empty box stores -1 here, which comboIndex() turns into 0 at the next load if the box
    // then has items.
    settings.setValue(QStringLiteral("netinselector"), ui->netMaxRateInComboBox->currentIndex());
    settings.setValue(QStringLiteral("netoutselector"), ui->netMaxRateOutComboBox->currentIndex());
    settings.setValue(QStringLiteral("netautoin"), systemTab_.peaks().in());
    settings.setValue(QStringLiteral("netautoout"), systemTab_.peaks().out());
    settings.setValue(QStringLiteral("output"), outputDevice);
    settings.setValue(QStringLiteral("fpslimit"), ui->fpsLimit->value());
    // Without a model the key is not written, so the list stored earlier stays.
    if (AppRawInput* model = AppRawInput::instance())
        settings.setValue(QStringLiteral("inputs"), model->monitoredDevices());
    settings.endGroup();

    settings.beginGroup(QStringLiteral("debug"));
    settings.setValue(QStringLiteral("logLoad"), verboseLoadLogging.load());
    settings.endGroup();

    // Has to be closed before the web settings, or they would land in "windows/settings", where
    // loadWebSettings() does not look.
    settings.endGroup(); // windows

    settings.beginGroup(QStringLiteral("settings"));
    settings.setValue(QStringLiteral("webautocheck"), webAutoCheck_);
    settings.setValue(QStringLiteral("webautoupdate"), webAutoUpdate_);
    settings.setValue(QStringLiteral("webcheckinterval"), webCheckInterval_);
    settings.endGroup();

    // Writes now, so that status() below tells how the write went. Left to the destructor, a
    // failure would come too late to be reported.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        qWarning() << "Failed to save settings:" << settings.fileName()
                   << (settings.status() == QSettings::AccessError ? "not writable" : "format error");
        // Nobody may be there to close a box: the quit must still end.
        if (!quitUnattended_)
            AppMessageBox::warning(this, tr("Failed to save settings"), tr("Vistrum failed to store the settings."),
                                   QMessageBox::Ok);
    }
}
