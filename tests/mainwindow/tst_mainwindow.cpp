/*
 * Builds a real main window in each test and checks it against fixed expectations: the form as
 * constructed, the settings it loads and saves, and its course from start-up through running to
 * shut-down. Before each test and each data row, init() points settings, program and data folders
 * into a new temporary directory and empties the shared lists of logged messages and message box
 * requests. A test that needs stored settings writes them first, then constructs the window, calls
 * loadSettings(), and lets startToRunning() spin the event loop until the window reports that it
 * runs. The order matters, since stored values have to be in place before they are read. Tests run
 * in the order the slots are declared, and the one that triggers Exit has to stay last.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWidgetItem>
#include <QtTest>

#include <memory>

#include "AppClassTree.h"
#include "AppGlobals.h"
#include "AppGraphicsScene.h"
#include "AppInstanceTree.h"
#include "AppMessageBox.h"
#include "AppObject.h"
#include "AppSpinBox.h"
#include "AppState.h"
#include "Events.h"
#include "BuildInfo.h"
#include "MainWindow.h"
#include "SystemSampler.h"
#include "ui_MainWindow.h"
#include "VX_HidDevice.h"
#include "VX_HidTestBackend.h"

namespace {

// Filled by recordMessage() and emptied by init(). Tests that care about one stretch of work clear
// it again first, so that countMessages() counts from that point.
QStringList g_messages;
// The handler that was installed before initTestCase() put recordMessage() in its place.
QtMessageHandler g_previous = nullptr;

// Keeps the text, then hands the message on to the earlier handler, so the test log still shows
// it.
void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    g_messages << text;
    if (g_previous)
        g_previous(type, context, text);
}

// The match is case-sensitive and a message counts once, however often the part occurs in it.
// "unhandled" therefore does not find a text that has only "Unhandled".
int countMessages(const QString& part)
{
    int n = 0;
    for (const QString& m : g_messages)
        n += m.contains(part) ? 1 : 0;
    return n;
}

// Gives fixed answers so that the expected values do not depend on the machine. After start-up the
// CPU count reads "6", and the interface list has three entries: "All available" and these two
// adapters. The sampling methods leave their buffers as they are.
struct TwoAdapters : SystemSampler
{
    int processorCount() override { return 6; }
    int sampleCpu(int, vx_cpudata*) override { return 0; }
    double selfUsage() override { return 0.0; }
    void sampleMemory(vx_memdata*) override {}
    void sampleNetwork(vx_netdata*, const QString&) override {}
    // The order counts: "wlan0" comes second here and so sits at index 2 of the interface list,
    // the index that roundTrip() stores and expects back by name.
    QStringList adapters() override { return {QStringLiteral("eth0"), QStringLiteral("wlan0")}; }
};

// Requests noted by the handler from initTestCase(), oldest first. A test can check title, text,
// icon, buttons and parent without a dialog opening.
QList<AppMessageBox::Request> g_boxes;

// Brings a constructed window to its running state by way of its own timer, processing events for
// up to ten seconds. Call loadSettings() before it if stored values are to take part in the
// start-up.
void startToRunning(MainWindow& w)
{
    // With an interval of 0 the timer fires whenever the event loop has nothing else to do, so
    // start-up goes on without pauses between ticks. The window itself is the receiver of these
    // ticks.
    w.runTimer.start(0, &w);
    QTRY_COMPARE_WITH_TIMEOUT(w.runStateValue(), int(MainWindow::RunRunning), 10000);
}

// The tables give shortcuts as plain text, while the property holds a QKeySequence. Its portable
// text form, such as "Ctrl+N", is the same on each platform, and an empty sequence becomes an
// empty string, as the row for actionSave_As expects.
QVariant normalised(const QVariant& v)
{
    if (v.userType() == qMetaTypeId<QKeySequence>())
        return v.value<QKeySequence>().toString();
    return v;
}

} // namespace

// A slot whose name ends in _data fills the table for the test of the same name without that
// ending, which then runs once for each row.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these three by their names: the first runs once before the tests, the other
    // two around each test and each data row.
    void initTestCase();
    void init();
    void cleanup();

    void formObjects_data();
    void formObjects();
    void comboItems_data();
    void comboItems();
    void tabsAndMenus();
    void inputHintText();
    void promotedClasses();
    void windowSetup();
    void noUnmatchedSlots();
    void namedWindowKeepsName();
    void spinBoxStepping();
    void coupledRates();
    void toolsMenuDebugEntry_data();
    void toolsMenuDebugEntry();

    void emptySettingsDefaults();
    void storedLayoutKeptByInit();
    void layoutPanelFitsFirstStart();
    void loadBounds_data();
    void loadBounds();
    void scrollValueLimitedToBar();
    void roundTrip();
    void failedSaveWarns();
    void unhandledEvent();
    void runningTicksSkipWindowFilters();
    void devicesFoundOnceASecond();

    void exitRunsShutDown(); // last: it quits the application

private:
    // Replacing or destroying the object removes the folder with its contents, so files of one
    // test do not reach the next.
    std::unique_ptr<QTemporaryDir> tmp;
    QString settingsDir;
    void useSettingsDir(const QString& dir);
};

void tst_MainWindow::initTestCase()
{
    // QSettings builds its folder and file name from these two names, so they have to be set
    // before the first default-constructed QSettings. The path that failedSaveWarns() blocks is
    // made of the same names.
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    g_previous = qInstallMessageHandler(recordMessage);
    // Answers each request with Ok at once. A modal dialog would hold up the test until someone
    // closed it.
    AppMessageBox::setHandler([](const AppMessageBox::Request& r) {
        g_boxes << r;
        return QMessageBox::Ok;
    });
}

// Takes effect for QSettings objects constructed from now on; one that exists keeps its file.
// Tests use this to send a save somewhere else than the place the window loaded from.
void tst_MainWindow::useSettingsDir(const QString& dir)
{
    settingsDir = dir;
    QDir().mkpath(dir);
    // A default-constructed QSettings uses the native format. The INI format gets the same folder,
    // so that a store opened in either format lands below it.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
}

// Has to finish before a test constructs its window, as the folders and the sampler are picked up
// from here on. The data folder is the one below which emptySettingsDefaults() expects the default
// layout folder.
void tst_MainWindow::init()
{
    tmp.reset(new QTemporaryDir);
    useSettingsDir(tmp->path() + QStringLiteral("/config"));
    AppState::setFolderOverride(tmp->path() + QStringLiteral("/bin"), tmp->path() + QStringLiteral("/data"));
    AppState::setSamplerFactory([] { return new TwoAdapters; });
    g_messages.clear();
    g_boxes.clear();
}

// Runs after the test's local window is gone, so no window of that test sees the overrides change.
// The temporary folder itself stays until the next init() replaces it.
void tst_MainWindow::cleanup()
{
    AppState::setSamplerFactory(nullptr);
    AppState::setFolderOverride(QString(), QString());
}

// Each row checks one property of one object, so a failure names the exact spot, such as
// "fpsLimit.maximum". The values are those of a window just constructed: formObjects() loads no
// settings and starts nothing.
void tst_MainWindow::formObjects_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");

    // The row's name is made of object and property, so listing a pair once keeps the names
    // distinct. The type of the value given here decides how formObjects() compares it.
    auto row = [](const char* obj, const char* prop, const QVariant& v) {
        QTest::addRow("%s.%s", obj, prop) << QString::fromLatin1(obj) << QString::fromLatin1(prop) << v;
    };
    auto text = [&](const char* obj, const char* t) { row(obj, "text", QString::fromUtf8(t)); };
    auto title = [&](const char* obj, const char* t) { row(obj, "title", QString::fromUtf8(t)); };
    // Writes four rows at once. For example, range("fpsLimit", 1, 30, 1, 30) expects a minimum of
    // 1, a maximum of 30, a step of 1 and a value of 30.
    auto range = [&](const char* obj, int lo, int hi, int step, int value) {
        row(obj, "minimum", lo);
        row(obj, "maximum", hi);
        row(obj, "singleStep", step);
        row(obj, "value", value);
    };

    // Actions.
    text("actionNew", "New");
    row("actionNew", "shortcut", QStringLiteral("Ctrl+N"));
    text("actionReload", "Reload");
    row("actionReload", "shortcut", QStringLiteral("Ctrl+R"));
    text("actionOpen", "Open...");
    row("actionOpen", "shortcut", QStringLiteral("Ctrl+O"));
    row("actionOpen", "toolTip", QStringLiteral("Open layout"));
    row("actionOpen", "menuRole", int(QAction::ApplicationSpecificRole));
    text("actionSave", "Save");
    row("actionSave", "shortcut", QStringLiteral("Ctrl+S"));
    row("actionSave", "toolTip", QStringLiteral("Save layout"));
    text("actionSave_As", "Save As...");
    // The empty string expects that the action has no shortcut at all.
    row("actionSave_As", "shortcut", QString());
    text("actionExit", "Exit");
    row("actionExit", "toolTip", QStringLiteral("Quit Vistrum"));
    row("actionExit", "menuRole", int(QAction::QuitRole));
    text("actionScreenshot", "Screenshot");
    row("actionScreenshot", "shortcut", QStringLiteral("Ctrl+P"));
    text("actionClean_layout", "Clean layout");
    text("actionUpdates", "Updates");
    text("actionAbout", "About");
    row("actionAbout", "toolTip", QStringLiteral("About Vistrum"));
    row("actionAbout", "menuRole", int(QAction::AboutRole));
    text("actionWelcome", "Welcome");
    text("actionSystrayRestore", "Restore");
    row("actionSystrayRestore", "toolTip", QStringLiteral("Show Vistrum"));
    row("actionSystrayRestore", "menuRole", int(QAction::NoRole));
    row("actionSystrayRestore", "iconVisibleInMenu", false);
    text("actionSystrayQuit", "Quit");
    row("actionSystrayQuit", "toolTip", QStringLiteral("Quit Vistrum"));
    row("actionSystrayQuit", "iconVisibleInMenu", false);
    text("actionSystrayOpen", "Open...");
    row("actionSystrayOpen", "toolTip", QStringLiteral("Open layout"));
    row("actionSystrayOpen", "menuRole", int(QAction::NoRole));

    // System tab.
    title("groupBox_7", "Information");
    row("groupBox_7", "minimumHeight", 268);
    row("myVersion", "enabled", false);
    row("osVersion", "enabled", false);
    row("rendersPerSecond", "enabled", false);
    row("framesPerSecond", "enabled", false);
    title("groupBox_15", "Render settings");
    row("renderMethod", "currentIndex", 0);
    row("renderMethod", "sizeAdjustPolicy", int(QComboBox::AdjustToContents));
    range("fpsLimit", 1, 30, 1, 30);
    title("groupBox_8", "CPU");
    text("cpuRefreshRateLabel", "Refresh rate");
    range("horizontalSlider", 1, 30, 1, 10);
    row("horizontalSlider", "pageStep", 5);
    range("cpuRefreshRate", 1, 30, 1, 10);
    row("cpuCount", "enabled", false);
    row("cpuAverageLoad", "enabled", false);
    row("cpuSelfUsage", "enabled", false);
    title("groupBox_9", "Memory");
    text("memRefreshRateLabel", "Refresh rate");
    range("horizontalSlider_2", 0, 30, 1, 1);
    row("horizontalSlider_2", "pageStep", 5);
    range("memRefreshRate", 0, 30, 1, 1);
    // Qt shows the special text in place of the number when the box stands at its minimum. This is
    // why the memory and network rates begin at 0, while the CPU rate begins at 1 and has no such
    // text.
    row("memRefreshRate", "specialValueText", QStringLiteral("Off"));
    row("memPhysTotal", "enabled", false);
    row("memVirtFree", "enabled", false);
    title("groupBox_10", "Network");
    text("netRefreshRateLabel", "Refresh rate");
    range("horizontalSlider_3", 0, 30, 1, 5);
    row("horizontalSlider_3", "pageStep", 5);
    range("netRefreshRate", 0, 30, 1, 5);
    row("netRefreshRate", "specialValueText", QStringLiteral("Off"));
    row("netInbound", "enabled", false);
    row("netOutbound", "enabled", false);
    // The rate starts at the top of its range, and one step is 1024, so 1024 steps lead down to 0.
    // The box starts disabled; a stored selector of 7 enables it, as loadBounds() checks.
    range("netMaxRateIn", 0, 1048576, 1024, 1048576);
    row("netMaxRateIn", "enabled", false);
    row("netMaxRateIn", "suffix", QStringLiteral(" KBit/s"));
    range("netMaxRateOut", 0, 1048576, 1024, 1048576);
    row("netMaxRateOut", "enabled", false);
    row("netMaxRateOut", "suffix", QStringLiteral(" KBit/s"));

    // Plugins tab.
    title("pluginsTabListPane", "List");
    text("checkForPluginsButton", "Check for new plugins");
    text("AutoVerifyCheckbox", "Try to verify new plugins");
    row("AutoVerifyCheckbox", "checked", true);
    text("AutoLoadCheckbox", "Load newly verified plugins");
    row("AutoLoadCheckbox", "checked", true);
    title("groupBox_13", "Plugins details");
    text("NameLabel", "Name");
    text("NameValue", "TextLabel");
    text("FileLabel", "File");
    text("FileValue", "-");
    text("AuthorLabel", "Author");
    text("AuthorValue", "-");
    text("HomepageLabel", "Homepage");
    row("HomepageValue", "openExternalLinks", true);
    row("HomepageValue", "textFormat", int(Qt::RichText));
    text("VerifyURL", "");
    row("VerifyURL", "openExternalLinks", true);
    text("Integrity", "");
    text("CrashCounter", "0");
    text("VersionValue", "-");
    // The two flags are joined into one number, 2 for the right edge plus 128 for the vertical
    // centre, and compared as 130.
    row("VersionValue", "alignment", int(Qt::AlignRight | Qt::AlignVCenter));
    text("updatePluginButton", "Update");
    text("Logo", "");
    title("groupBox_4", "Description");
    row("PluginCommentsArea", "widgetResizable", true);
    row("PluginCommentsArea", "frameShape", int(QFrame::NoFrame));
    text("PluginComments", "-");
    row("PluginComments", "wordWrap", true);
    row("PluginComments", "margin", 5);
    row("PluginComments", "openExternalLinks", true);
    title("pluginSettingsBox", "Settings");
    row("pluginSettingsArea", "widgetResizable", true);
    text("TrustCheckBox", "I trust this plugin, allow it to load unverified.");
    row("TrustCheckBox", "checked", false);
    text("VerifyButton", "Verify");
    text("LoadButton", "Unload");

    // Output tab.
    title("groupBox_6", "Output devices");
    text("outputRefresh", "Reload drivers");
    title("groupBox_11", "Output device details");
    text("outputDeviceName", "-");
    text("outputDeviceResolution", "-");
    text("outputDeviceButtons", "-");
    text("outputDeviceLogo", "");
    title("groupBox", "Output device settings");
    row("outputDeviceSettings", "widgetResizable", true);
    title("groupBox_12", "Driver details");
    text("outputDriverName", "-");
    text("outputDriverFile", "-");
    text("outputDriverAuthor", "-");
    row("outputDriverAuthor", "wordWrap", true);
    text("outputDriverHomepage", "-");
    row("outputDriverHomepage", "openExternalLinks", true);
    text("outputDriverVerifyURL", "-");
    text("outputDriverCrashes", "None");
    text("outputDriverDescription", "-");
    row("outputDriverDescription", "wordWrap", true);
    text("outputDriverLogo", "");

    // Input tab.
    title("groupBox_2", "Input devices");
    title("groupBox_5", "Input device details");
    text("inputDeviceName", "-");
    text("inputDeviceType", "-");
    text("inputDeviceId", "-");
    text("inputDeviceButtonsCount", "0");
    text("inputDeviceValuesCount", "0");
    text("inputDeviceError", "None");
    row("inputDeviceMouseKey", "enabled", false);
    text("inputDeviceMouseKeyButton", "Set capture key");
    text("inputDeviceShowEvents", "Show events");
    row("inputDeviceShowEvents", "checked", false);
    text("inputDeviceTestResult", "");
    row("inputDeviceTestResult", "enabled", false);
    text("inputDeviceRefreshButton", "Refresh list of input devices");

    // Layout tab.
    title("layoutBox", "Layout");
    row("layoutView", "verticalScrollBarPolicy", int(Qt::ScrollBarAlwaysOn));
    row("layoutView", "horizontalScrollBarPolicy", int(Qt::ScrollBarAlwaysOn));
    row("layoutView", "dragMode", int(QGraphicsView::RubberBandDrag));
    // These limits also bound what can be restored: loadBounds() stores a zoom of 50 and finds the
    // slider at 10.
    range("layoutZoomSlider", 1, 10, 1, 1);
    row("layoutZoomSlider", "pageStep", 1);
    row("layoutZoomSlider", "tickPosition", int(QSlider::TicksBelow));
    text("labelRPS", "00 r/s");
    title("previewBox", "Preview");
    row("instancePreview", "frameShape", int(QFrame::StyledPanel));
    row("instancePreview", "frameShadow", int(QFrame::Raised));
    title("instanceTreeBox", "Instances");
    row("instanceTreeView", "selectionMode", int(QAbstractItemView::ExtendedSelection));
    row("instanceTreeView", "selectionBehavior", int(QAbstractItemView::SelectRows));
    title("classTreeBox", "Classes");
    title("instanceGeneralBox", "General");
    text("instanceName", "");
    row("instancePosSize", "enabled", false);
    range("instanceDepth", 0, 99, 1, 0);
    text("instanceAlerts", "Alerts");
    title("groupBox_14", "Position and Size");
    // Measured against the scene of 320 by 240, this runs from one scene width left of the origin
    // to two widths right of it. The vertical offset below does the same with the height, from
    // -240 to 480.
    range("instanceXOffset", -320, 640, 1, 0);
    range("instanceYOffset", -240, 480, 1, 0);
    range("instanceWidthMod", -1000, 10000, 1, 0);
    range("instanceHeightMod", -1000, 10000, 1, 0);
    title("instanceSettingsBox", "Settings");
    row("instanceSettingsArea", "verticalScrollBarPolicy", int(Qt::ScrollBarAlwaysOn));
    row("instanceSettingsArea", "horizontalScrollBarPolicy", int(Qt::ScrollBarAsNeeded));
    row("instanceSettingsArea", "widgetResizable", true);

    // Log tab.
    row("logFileName", "enabled", false);
    row("logView", "readOnly", true);

    // Menus.
    title("menuFile", "&File");
    title("menuTools", "Tools");
    title("menuHelp", "Help");
}

// Builds a new window for each row, so no row depends on what another has done.
void tst_MainWindow::formObjects()
{
    QFETCH(QString, object);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);

    MainWindow w;
    QObject* obj = w.findChild<QObject*>(object);
    QVERIFY2(obj, qPrintable(object));
    // Asked first because property() gives just an invalid value for an unknown name, which would
    // blur a misspelled property with a wrong value.
    QVERIFY2(obj->metaObject()->indexOfProperty(property.toLatin1()) >= 0, qPrintable(property));
    const QVariant actual = normalised(obj->property(property.toLatin1()));
    // The row chooses the branch by the type it expects, not by the type the property has.
    // Strings, including shortcuts turned into text, and booleans take the other branch.
    if (expected.type() == QVariant::Int) {
        // Enumerations and flags compare by their numbers.
        QVERIFY(actual.canConvert<int>());
        QCOMPARE(actual.toInt(), expected.toInt());
    } else {
        QCOMPARE(actual, expected);
    }
}

void tst_MainWindow::comboItems_data()
{
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QStringList>("items");

    // Settings store a preset by its index, so the order is part of the format: 0 is "Automatic"
    // and 7 is "Custom". An entry put in between would change the meaning of stored selectors, and
    // loadBounds() expects 7 to be both the upper limit and the one that enables the rate box.
    const QStringList presets = {"Automatic", "LAN 1 Gbit/s", "LAN 100 Mbit/s", "Cable/Fiber 10 Mbit/s",
                                 "DSL/Cable 2 Mbit/s", "DSL 768 Kbit/s", "Modem 56 Kbit/s", "Custom"};
    // The index is stored here too. Both entries are valid indexes, 0 and 1, yet loading also
    // accepts a method 2 that has no entry; see the render rows of loadBounds_data().
    QTest::newRow("renderMethod") << "renderMethod" << QStringList{"Software", "Window system"};
    QTest::newRow("netMaxRateInComboBox") << "netMaxRateInComboBox" << presets;
    QTest::newRow("netMaxRateOutComboBox") << "netMaxRateOutComboBox" << presets;
    QTest::newRow("instanceXAlign") << "instanceXAlign" << QStringList{"left", "center", "right"};
    QTest::newRow("instanceXSide") << "instanceXSide" << QStringList{"left", "center", "right"};
    QTest::newRow("instanceYAlign") << "instanceYAlign" << QStringList{"top", "center", "bottom"};
    QTest::newRow("instanceYSide") << "instanceYSide" << QStringList{"top", "center", "bottom"};
    QTest::newRow("instanceWRef") << "instanceWRef" << QStringList{"Plugin", "Fixed", "Instance"};
    QTest::newRow("instanceHRef") << "instanceHRef" << QStringList{"Plugin", "Fixed", "Instance"};
    QTest::newRow("instanceWidthUnits") << "instanceWidthUnits"
                                        << QStringList{"adjust", "permille", "left", "right", "absolute"};
    QTest::newRow("instanceHeightUnits") << "instanceHeightUnits"
                                         << QStringList{"adjust", "permille", "top", "bottom", "absolute"};
    // These lists are empty in a window just constructed. The interface list, for one, has three
    // entries once start-up is over.
    for (const char* empty : {"netInterface", "instanceParent", "instanceClass", "instanceXRef", "instanceYRef"})
        QTest::newRow(empty) << empty << QStringList();
}

void tst_MainWindow::comboItems()
{
    QFETCH(QString, combo);
    QFETCH(QStringList, items);
    MainWindow w;
    auto* box = w.findChild<QComboBox*>(combo);
    QVERIFY(box);
    // The items are gathered into one list, so that a missing, extra or misplaced entry fails the
    // same comparison.
    QStringList actual;
    for (int i = 0; i < box->count(); ++i)
        actual << box->itemText(i);
    QCOMPARE(actual, items);
}

// Checks order as well as presence, for pages, menus and menu entries.
void tst_MainWindow::tabsAndMenus()
{
    MainWindow w;
    Ui_MainWindowClass* ui = w.form();
    // The position of a page is what "windows/tab/index" stores: roundTrip() writes 3, which here
    // is "inputTab". Moving a page would make stored indexes open another one.
    const QStringList pages = {"systemTab", "pluginsTab", "outputTab", "inputTab", "layoutTab", "logTab"};
    const QStringList texts = {"System", "Plugins", "Output", "Input", "Layout", "Log"};
    QCOMPARE(ui->tabWidget->count(), 6);
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(ui->tabWidget->widget(i)->objectName(), pages.at(i));
        QCOMPARE(ui->tabWidget->tabText(i), texts.at(i));
    }
    QCOMPARE(ui->tabWidget->currentIndex(), 0);

    QList<QAction*> bar = w.menuBar()->actions();
    QCOMPARE(bar.size(), 3);
    QCOMPARE(bar.at(0)->menu(), ui->menuFile);
    QCOMPARE(bar.at(1)->menu(), ui->menuTools);
    QCOMPARE(bar.at(2)->menu(), ui->menuHelp);

    // Turns a menu into a list of object names. A separator appears as "|", so its place is
    // compared along with the entries.
    auto names = [](QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions())
            out << (a->isSeparator() ? QStringLiteral("|") : a->objectName());
        return out;
    };
    QCOMPARE(names(ui->menuFile), QStringList({"actionNew", "actionReload", "actionOpen", "actionSave",
                                               "actionSave_As", "|", "actionExit"}));
    // There are three entries because no settings were loaded here. The Debug entry that
    // toolsMenuDebugEntry() looks for comes with loadSettings().
    QCOMPARE(names(ui->menuTools), QStringList({"actionScreenshot", "actionClean_layout", "actionUpdates"}));
    QCOMPARE(names(ui->menuHelp), QStringList({"actionAbout", "actionWelcome"}));

    // All fourteen actions belong to the window.
    int actions = 0;
    // Limited to direct children, so actions owned by widgets inside the window stay out. The name
    // prefix leaves out actions without a name of this form, such as separators.
    for (QAction* a : w.findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly))
        actions += a->objectName().startsWith(QLatin1String("action")) ? 1 : 0;
    // Six actions from the File menu, three from Tools and two from Help make 11; the three whose
    // names begin with "actionSystray" are in none of these menus and bring it to 14.
    QCOMPARE(actions, 14);
}

// The class name comes from the object's meta-object, so it is the class really constructed and
// not the one a pointer is declared with. A plain Qt widget in one of these places would report
// its Qt name and fail.
void tst_MainWindow::promotedClasses()
{
    MainWindow w;
    const QList<QPair<QString, QString>> table = {
        {"layoutView", "AppGraphicsView"},   {"instancePreview", "AppInstancePreview"},
        {"instanceTreeView", "AppTreeView"}, {"classTreeView", "AppTreeView"},
        {"inputDeviceList", "AppListView"},  {"instanceDepth", "AppSpinBox"},
        {"instanceXOffset", "AppSpinBox"},   {"instanceYOffset", "AppSpinBox"},
    };
    for (const auto& entry : table) {
        QObject* obj = w.findChild<QObject*>(entry.first);
        QVERIFY2(obj, qPrintable(entry.first));
        QCOMPARE(QString::fromLatin1(obj->metaObject()->className()), entry.second);
    }
}

// The Input tab's hint under the device details, word for word.
void tst_MainWindow::inputHintText()
{
    MainWindow w;
    // Collects each matching label instead of stopping at the first, so the comparison with a list
    // of one also fails when the hint is there twice.
    QStringList hints;
    for (const QLabel* label : w.form()->groupBox_5->findChildren<QLabel*>()) {
        if (label->text().startsWith(QLatin1String("To enable")))
            hints << label->text();
    }
    QCOMPARE(hints, QStringList{QStringLiteral(
                        "To enable an input device, mark the checkbox to the left of its name. Please note that "
                        "enabling some input devices, mice in particular, will cause Vistrum to use noticably more "
                        "CPU processing power when the device is sending events.")});
}

// Covers what the constructor alone sets up. The two trees and the scene already exist and belong
// to the window, so they are deleted with it.
void tst_MainWindow::windowSetup()
{
    MainWindow w;
    QCOMPARE(w.objectName(), QStringLiteral("MainWindowClass"));
    QCOMPARE(w.size(), QSize(1003, 642));
    QCOMPARE(w.contextMenuPolicy(), Qt::PreventContextMenu);
    QCOMPARE(w.windowTitle(), QStringLiteral("Vistrum"));
    QCOMPARE(w.centralWidget(), w.form()->centralWidget);
    QCOMPARE(w.menuBar(), w.form()->menuBar);
    QVERIFY(w.instanceTree());
    QVERIFY(w.classTree());
    QVERIFY(w.scene());
    // An item model's parent(index) hides the accessor of QObject, so the base class is named in
    // the call.
    QCOMPARE(w.instanceTree()->QObject::parent(), &w);
    QCOMPARE(w.classTree()->parent(), &w);
    QCOMPARE(w.scene()->parent(), &w);
    // Both are still null here; emptySettingsDefaults() finds them set after start-up. Code that
    // runs before then has to allow for that.
    QVERIFY(!w.pluginRoot());
    QVERIFY(!w.appState());
    QVERIFY(!w.trayDisabled);
}

void tst_MainWindow::noUnmatchedSlots()
{
    // Cleared before the window is constructed, because building the form is what connects slots
    // by their names and would log a mismatch.
    g_messages.clear();
    {
        // The window lives in a block of its own, so messages from its destruction are in the list
        // when the counts are taken.
        MainWindow w;
        w.loadSettings();
        startToRunning(w);
        // windowTitle() gives the text as it was set. The "[*]" is Qt's place for the modified
        // mark, which is drawn in the title bar but not put into this string.
        QCOMPARE(w.windowTitle(), QStringLiteral("<new layout>[*] - Vistrum"));
    }
    // A wrong name in such a connection compiles and shows up just as a warning at run time, so
    // the test for it is that no such warning was logged.
    QCOMPARE(countMessages(QStringLiteral("connectSlotsByName")), 0);
    QCOMPARE(countMessages(QStringLiteral("No matching signal")), 0);
    QCOMPARE(countMessages(QStringLiteral("QObject::connect")), 0);
}

// setupUi() gives the window a name if it has none yet and leaves an existing name alone. Both
// cases use a plain QMainWindow, so that the name can be set, or left empty, before the form is
// applied.
void tst_MainWindow::namedWindowKeepsName()
{
    QMainWindow named;
    named.setObjectName(QStringLiteral("mine"));
    Ui_MainWindowClass form;
    form.setupUi(&named);
    QCOMPARE(named.objectName(), QStringLiteral("mine"));

    QMainWindow plain;
    Ui_MainWindowClass form2;
    form2.setupUi(&plain);
    QCOMPARE(plain.objectName(), QStringLiteral("MainWindowClass"));
}

// A step does not change the number in the box. It is sent out as stepping() with the count of
// steps, and the value stays at 7 until someone calls setValue().
void tst_MainWindow::spinBoxStepping()
{
    MainWindow w;
    AppSpinBox* box = w.form()->instanceXOffset;
    box->setValue(7);
    // Attached after setValue(), so the counts below belong to the key presses alone.
    QSignalSpy spy(box, &AppSpinBox::stepping);
    QTest::keyClick(box, Qt::Key_Up);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 1);
    QCOMPARE(box->value(), 7);
    QTest::keyClick(box, Qt::Key_PageUp);
    QCOMPARE(spy.count(), 2);
    // Page Up asks for ten steps at once and Down for minus one, so the sign carries the
    // direction.
    QCOMPARE(spy.at(1).at(0).toInt(), 10);
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(spy.at(2).at(0).toInt(), -1);
    QCOMPARE(box->value(), 7);

    // The layer box's text field takes no typing once init has run.
    w.loadSettings();
    startToRunning(w);
    // The text field is a child that the spin box makes for itself. It is looked up this way
    // because the accessor for it is protected.
    QLineEdit* edit = w.form()->instanceDepth->findChild<QLineEdit*>();
    QVERIFY(edit);
    QVERIFY(edit->isReadOnly());
}

// Each slider is tied to the box beside it from construction on. The memory and network rates are
// changed in the box and read from the slider, the CPU rate the other way round.
void tst_MainWindow::coupledRates()
{
    MainWindow w;
    Ui_MainWindowClass* ui = w.form();
    // Zero is the lowest value, so the box shows "Off" instead of a number while the slider still
    // goes to 0.
    ui->memRefreshRate->setValue(0);
    QCOMPARE(ui->memRefreshRate->text(), QStringLiteral("Off"));
    QCOMPARE(ui->horizontalSlider_2->value(), 0);
    ui->horizontalSlider->setValue(30);
    QCOMPARE(ui->cpuRefreshRate->value(), 30);
    ui->netRefreshRate->setValue(17);
    QCOMPARE(ui->horizontalSlider_3->value(), 17);
}

// Three is the number of fixed entries, four adds the Debug entry at the end. The invalid value in
// the first row means that the key is not stored at all.
void tst_MainWindow::toolsMenuDebugEntry_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("entries");
    // Without the key, only a debug build offers the entry.
    QTest::newRow("absent") << QVariant() << (BuildInfo::debugEntryByDefault() ? 4 : 3);
    QTest::newRow("true") << QVariant(true) << 4;
    QTest::newRow("false") << QVariant(false) << 3;
}

void tst_MainWindow::toolsMenuDebugEntry()
{
    QFETCH(QVariant, stored);
    QFETCH(int, entries);
    // Written before loadSettings(), which decides about the entry. Leaving the key out differs
    // from storing false, since the default depends on the build.
    if (stored.isValid())
        QSettings().setValue(QStringLiteral("windows/main/debug"), stored);
    MainWindow w;
    w.loadSettings();
    const QList<QAction*> tools = w.form()->menuTools->actions();
    QCOMPARE(tools.size(), entries);
    if (entries == 4) {
        QCOMPARE(tools.last()->text(), QStringLiteral("Debug"));
        QVERIFY(tools.last()->shortcut().isEmpty());
    }
    w.saveSettings();
    // The program never writes the key.
    QCOMPARE(QSettings().value(QStringLiteral("windows/main/debug")), stored);
}

// Works in two stages: first what loading gives with nothing stored, then what start-up adds to
// it.
void tst_MainWindow::emptySettingsDefaults()
{
    MainWindow w;
    w.loadSettings();
    Ui_MainWindowClass* ui = w.form();
    // The form itself starts at index 0, as formObjects() checks, so the 1 comes from loading and
    // is the default for a missing key. Member and list have to agree on it.
    QCOMPARE(w.renderMethod(), 1);
    QCOMPARE(ui->renderMethod->currentIndex(), 1);
    QVERIFY(ui->AutoVerifyCheckbox->isChecked());
    QVERIFY(ui->AutoLoadCheckbox->isChecked());
    QCOMPARE(ui->tabWidget->currentIndex(), 0);
    QVERIFY(ui->tabWidget->isEnabled());
    QCOMPARE(ui->layoutZoomSlider->value(), 1);
    QCOMPARE(ui->cpuRefreshRate->value(), 10);
    QCOMPARE(ui->memRefreshRate->value(), 1);
    QCOMPARE(ui->netRefreshRate->value(), 5);
    QCOMPARE(ui->fpsLimit->value(), 30);
    QCOMPARE(ui->netMaxRateInComboBox->currentIndex(), 0);
    QCOMPARE(ui->netMaxRateOutComboBox->currentIndex(), 0);
    QVERIFY(!ui->netMaxRateIn->isEnabled());
    QCOMPARE(ui->netMaxRateIn->value(), 1048576);
    QVERIFY(w.webAutoCheck());
    QVERIFY(w.webAutoUpdate());
    QCOMPARE(w.webCheckInterval(), 24);
    // This flag is shared by the whole program and not held by the window. A test that depends on
    // it has to load settings first, because an earlier test may have left another value.
    QVERIFY(verboseLoadLogging.load());
    // Loading does not invent a layout: path and name stay empty until start-up sees that none was
    // stored and fills in the default below.
    QVERIFY(w.layoutPath().isEmpty());
    QVERIFY(w.layoutName().isEmpty());

    startToRunning(w);
    // The path ends with a slash, so the file name can be appended as it is. Start-up also creates
    // the folder.
    const QString folder = tmp->path() + QStringLiteral("/data/layouts/g19-default/");
    QCOMPARE(w.layoutPath(), folder);
    QCOMPARE(w.layoutName(), QStringLiteral("g19-default.xml"));
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(w.zoomFactor(), 1);
    QVERIFY(w.appState());
    QCOMPARE(AppState::instance(), w.appState());
    QCOMPARE(w.appState()->parent(), &w);
    QVERIFY(w.pluginRoot());
    QCOMPARE(w.pluginRoot()->objectName(), QStringLiteral("plugins"));
    QCOMPARE(w.pluginRoot()->parent(), &w);
    // The Qt version and the word size are taken from the build of the test, so a newer Qt or
    // another word size needs no change here.
    QCOMPARE(w.form()->myVersion->text(),
             QStringLiteral("Vistrum version 0.0.37 (Qt %1, %2 bits)").arg(QT_VERSION_STR).arg(QSysInfo::WordSize));
    QVERIFY(!w.form()->osVersion->text().isEmpty());
    QCOMPARE(w.form()->cpuCount->text(), QStringLiteral("6"));
    // One entry for all adapters and two from TwoAdapters make 3, and the adapters keep their
    // order behind it.
    QCOMPARE(w.form()->netInterface->count(), 3);
    QCOMPARE(w.form()->netInterface->itemText(0), QStringLiteral("All available"));
    QCOMPARE(w.form()->netInterface->itemText(2), QStringLiteral("wlan0"));
    QCOMPARE(w.form()->netInterface->currentIndex(), 0);
    QCOMPARE(w.scene()->sceneRect(), QRectF(0, 0, 320, 240));
    // The cast gives both arguments the same pointer type, which QCOMPARE needs to compile.
    QCOMPARE(w.form()->layoutView->scene(), static_cast<QGraphicsScene*>(w.scene()));
    // No object of the layout is selected yet, so there is nothing whose position or size could be
    // edited.
    QVERIFY(!w.form()->instancePositionBox->isEnabled());
    QVERIFY(!w.form()->instanceSizeBox->isEnabled());
    QCOMPARE(w.form()->classTreeView->dragDropMode(), QAbstractItemView::DragDrop);
    QCOMPARE(w.form()->instanceTreeView->model(), static_cast<QAbstractItemModel*>(w.instanceTree()));
    QCOMPARE(w.form()->classTreeView->model(), static_cast<QAbstractItemModel*>(w.classTree()));
    // Exactly one since init() emptied the list, so a report repeated during loading or start-up
    // fails as well.
    QCOMPARE(countMessages(QStringLiteral("changeset 471")), 1);
}

// At the first start's size, the Layout tab's object panel shows every field
// whole: each gets its size hint, unless it lies in an area that scrolls.
void tst_MainWindow::layoutPanelFitsFirstStart()
{
    MainWindow w;
    // Nothing is loaded here, so the window keeps the size the form gives it, which is checked
    // again after it is shown.
    startToRunning(w);
    Ui_MainWindowClass* ui = w.form();
    // The page has to be the current one: widgets on a page behind it are not shown, and their
    // sizes would say nothing.
    ui->tabWidget->setCurrentWidget(ui->layoutTab);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.size(), QSize(1003, 642));
    // As a selected instance shows it.
    ui->instancePosSize->setText(QStringLiteral("2,2 1x1"));
    // A changed text asks for a new layout through a posted event. It has to be processed before
    // sizes are measured.
    QCoreApplication::processEvents();

    int checked = 0;
    // The cast makes both list entries plain widget pointers, as a list in a range loop needs a
    // single type. The search below each area goes through all levels, not just direct children.
    for (QWidget* area : {ui->instanceGeometryArea, static_cast<QWidget*>(ui->instanceSettingsBox)}) {
        for (QWidget* field : area->findChildren<QWidget*>()) {
            // Judges the kinds of widgets that hold text or values for the user. Others, such as
            // plain containers and scroll bars, are passed over.
            if (!qobject_cast<QLineEdit*>(field) && !qobject_cast<QComboBox*>(field)
                && !qobject_cast<QAbstractSpinBox*>(field) && !qobject_cast<QCheckBox*>(field)
                && !qobject_cast<QLabel*>(field) && !qobject_cast<QGroupBox*>(field))
                continue;
            // The editors inside spin and combo boxes are sized by their boxes.
            QWidget* owner = field->parentWidget();
            if (!field->isVisibleTo(&w) || qobject_cast<QAbstractSpinBox*>(owner) || qobject_cast<QComboBox*>(owner))
                continue;
            bool scrolls = false;
            // Climbs from the field's parent up to the area and stops there, leaving the area
            // itself out. A field inside a scroll area on that way may be cut off, as it can be
            // scrolled into view, but a scroll area around the whole panel excuses nothing.
            for (QWidget* p = owner; p && p != area && !scrolls; p = p->parentWidget())
                scrolls = qobject_cast<QScrollArea*>(p);
            if (scrolls)
                continue;
            const QSize hint = field->sizeHint();
            QVERIFY2(field->width() >= hint.width() && field->height() >= hint.height(),
                     qPrintable(QStringLiteral("%1 (%2) is %3x%4, its hint %5x%6")
                                    .arg(field->objectName(), QLatin1String(field->metaObject()->className()))
                                    .arg(field->width()).arg(field->height()).arg(hint.width()).arg(hint.height())));
            ++checked;
        }
    }
    // Without this the loop would also pass if it had skipped each widget. At least 21 fields have
    // to be measured.
    QVERIFY(checked > 20);
    // The page scrolls up and down at most.
    auto* page = w.findChild<QScrollArea*>(QStringLiteral("layoutScroll"));
    QVERIFY(page && page->isVisible());
    // The maximum is how far the content can be moved sideways, so 0 means that it is no wider
    // than the view.
    QCOMPARE(page->horizontalScrollBar()->maximum(), 0);
}

// Start-up puts in the default layout just when none is stored. A stored folder is kept, and
// created if it does not exist yet, as is the case here.
void tst_MainWindow::storedLayoutKeptByInit()
{
    const QString folder = tmp->path() + QStringLiteral("/mine/");
    {
        // The block ends the store's life before the window is constructed, so the values are
        // written by the time they are read.
        QSettings s;
        s.setValue(QStringLiteral("layoutPath"), folder);
        s.setValue(QStringLiteral("layoutName"), QStringLiteral("own.xml"));
    }
    MainWindow w;
    w.loadSettings();
    startToRunning(w);
    QCOMPARE(w.layoutPath(), folder);
    QCOMPARE(w.layoutName(), QStringLiteral("own.xml"));
    QVERIFY(QFileInfo(folder).isDir());
}

// Each row stores one raw value, and its probe names where loadBounds() looks for the result. A
// new probe name needs a branch there.
void tst_MainWindow::loadBounds_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<int>("expected");

    // The interval is held between 6 and 99: a stored 3 becomes 6 and a stored 150 becomes 99.
    QTest::newRow("interval 3") << "settings/webcheckinterval" << QVariant(3) << "interval" << 6;
    QTest::newRow("interval 5") << "settings/webcheckinterval" << QVariant(5) << "interval" << 6;
    QTest::newRow("interval 6") << "settings/webcheckinterval" << QVariant(6) << "interval" << 6;
    QTest::newRow("interval 99") << "settings/webcheckinterval" << QVariant(99) << "interval" << 99;
    QTest::newRow("interval 150") << "settings/webcheckinterval" << QVariant(150) << "interval" << 99;
    // Text that is no number ends at the lower limit of 6, not at the 24 that a missing key gives.
    QTest::newRow("interval text") << "settings/webcheckinterval" << QVariant("abc") << "interval" << 6;
    // The next rows end at the limits of their widgets: 1 to 30 for both rates and 10 as the
    // highest zoom.
    QTest::newRow("fps 0") << "windows/devices/fpslimit" << QVariant(0) << "fps" << 1;
    QTest::newRow("fps 100") << "windows/devices/fpslimit" << QVariant(100) << "fps" << 30;
    QTest::newRow("cpu 0") << "windows/devices/cpurefresh" << QVariant(0) << "cpu" << 1;
    QTest::newRow("zoom 50") << "windows/layout/zoom" << QVariant(50) << "zoom" << 10;
    // Index 7 is "Custom", the last preset, and enables the rate box; the preset at 3 leaves it
    // disabled. The rows with 20 and -4 show that an index outside the list moves to its nearer
    // end.
    QTest::newRow("selector 7 enables") << "windows/devices/netinselector" << QVariant(7) << "inEnabled" << 1;
    QTest::newRow("selector 3 disables") << "windows/devices/netinselector" << QVariant(3) << "inEnabled" << 0;
    QTest::newRow("out selector 7") << "windows/devices/netoutselector" << QVariant(7) << "outEnabled" << 1;
    QTest::newRow("selector 20 limited") << "windows/devices/netinselector" << QVariant(20) << "inSelector" << 7;
    QTest::newRow("selector -4 limited") << "windows/devices/netinselector" << QVariant(-4) << "inSelector" << 0;
    // Method 2 is valid but has no entry in the list. The member keeps 2, the list shows index 0,
    // and saving writes 2 back, so the stored choice has to come from the member and not from the
    // list.
    QTest::newRow("render 2 member") << "windows/main/renderMethod" << QVariant(2) << "renderMember" << 2;
    QTest::newRow("render 2 combo") << "windows/main/renderMethod" << QVariant(2) << "renderCombo" << 0;
    QTest::newRow("render 2 saved") << "windows/main/renderMethod" << QVariant(2) << "renderSaved" << 2;
    QTest::newRow("render 0 combo") << "windows/main/renderMethod" << QVariant(0) << "renderCombo" << 0;
    QTest::newRow("render 0 member") << "windows/main/renderMethod" << QVariant(0) << "renderMember" << 0;
    // A method that is not known falls back to 1, the same value that a missing key gives.
    QTest::newRow("render 7 member") << "windows/main/renderMethod" << QVariant(7) << "renderMember" << 1;
    // Stored booleans may be text. Qt reads an empty text, "0" and "false" as false and other
    // text, such as "yes", as true.
    QTest::newRow("bool text 0") << "settings/webautocheck" << QVariant("0") << "autoCheck" << 0;
    QTest::newRow("bool text empty") << "settings/webautocheck" << QVariant("") << "autoCheck" << 0;
    QTest::newRow("bool text yes") << "settings/webautocheck" << QVariant("yes") << "autoCheck" << 1;
    QTest::newRow("fps saved limited") << "windows/devices/fpslimit" << QVariant(100) << "fpsSaved" << 30;
    // Loading corrects the value in the window but leaves the store as it was, so 3 is still
    // there. Saving then writes the corrected 6, as the next row checks.
    QTest::newRow("interval store kept") << "settings/webcheckinterval" << QVariant(3) << "intervalStored" << 3;
    QTest::newRow("interval saved") << "settings/webcheckinterval" << QVariant(3) << "intervalSaved" << 6;
}

void tst_MainWindow::loadBounds()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, probe);
    QFETCH(int, expected);

    // The temporary object writes its value out when it goes, before the window is constructed.
    QSettings().setValue(key, stored);
    MainWindow w;
    w.loadSettings();
    Ui_MainWindowClass* ui = w.form();

    // No row expects this number, so a probe name without a branch fails instead of passing by
    // chance.
    int actual = -999;
    // Enabled states and other booleans turn into 0 or 1 here, which is how the table gives them.
    if (probe == "interval") actual = w.webCheckInterval();
    else if (probe == "intervalStored") actual = QSettings().value(key).toInt();
    else if (probe == "fps") actual = ui->fpsLimit->value();
    else if (probe == "cpu") actual = ui->cpuRefreshRate->value();
    else if (probe == "zoom") actual = ui->layoutZoomSlider->value();
    else if (probe == "inEnabled") actual = ui->netMaxRateIn->isEnabled();
    else if (probe == "outEnabled") actual = ui->netMaxRateOut->isEnabled();
    else if (probe == "inSelector") actual = ui->netMaxRateInComboBox->currentIndex();
    else if (probe == "renderMember") actual = w.renderMethod();
    else if (probe == "renderCombo") actual = ui->renderMethod->currentIndex();
    else if (probe == "autoCheck") actual = w.webAutoCheck();
    else if (probe.endsWith("Saved")) {
        // Serves the three probes that end in "Saved". The same key is read back after a save, so
        // the result is what the next start would load.
        w.saveSettings();
        actual = QSettings().value(key).toInt();
    }
    QCOMPARE(actual, expected);
}

// One stored value lies above the range and one below it. The results are compared with the bars'
// own limits, since these depend on the size of the view.
void tst_MainWindow::scrollValueLimitedToBar()
{
    {
        QSettings s;
        s.setValue(QStringLiteral("windows/layout/hscroll"), 99999);
        s.setValue(QStringLiteral("windows/layout/vscroll"), -5);
    }
    MainWindow w;
    w.loadSettings();
    QScrollBar* h = w.form()->layoutView->horizontalScrollBar();
    QScrollBar* v = w.form()->layoutView->verticalScrollBar();
    QCOMPARE(h->value(), h->maximum());
    QCOMPARE(v->value(), v->minimum());
}

// Follows the settings through a complete cycle: a filled store, a first window that reads it, a
// shut-down into an empty second store, and a second window that reads that one.
void tst_MainWindow::roundTrip()
{
    const QString layoutFolder = tmp->path() + QStringLiteral("/layouts/");
    // The list is used twice, to fill the first store and to check the second. Values such as a
    // CPU rate of 20 against the default 10, or an interval of 48 against 24, make sure that a
    // default cannot pass for a restored value.
    const QList<QPair<QString, QVariant>> keys = {
        {"windows/main/renderMethod", 0},
        {"windows/main/systrayWarning", true},
        {"windows/main/autoVerify", false},
        {"windows/main/autoLoad", false},
        {"windows/tab/index", 3},
        {"windows/layout/zoom", 4},
        {"windows/layout/hscroll", 0},
        {"windows/layout/vscroll", 0},
        {"windows/devices/cpurefresh", 20},
        {"windows/devices/memrefresh", 0},
        {"windows/devices/netrefresh", 12},
        {"windows/devices/netinterface", 2},
        {"windows/devices/netinselector", 7},
        {"windows/devices/netoutselector", 3},
        {"windows/devices/netinmax", 4096},
        {"windows/devices/netoutmax", 10240},
        {"windows/devices/netautoin", 555},
        {"windows/devices/netautoout", 777},
        {"windows/devices/fpslimit", 12},
        {"windows/devices/output", QStringLiteral("G19-LCD#1")},
        {"windows/debug/logLoad", false},
        {"settings/webautocheck", false},
        {"settings/webautoupdate", false},
        {"settings/webcheckinterval", 48},
    };
    {
        QSettings s;
        for (const auto& k : keys)
            s.setValue(k.first, k.second);
        // These are kept out of the list above because shut-down must not write them back, which
        // is checked further down.
        s.setValue(QStringLiteral("layoutPath"), layoutFolder);
        s.setValue(QStringLiteral("layoutName"), QStringLiteral("mine.xml"));
        s.setValue(QStringLiteral("dontShowWelcome"), true);
        s.setValue(QStringLiteral("windows/main/debug"), false);
    }

    // The first run: read, start, restore widgets; the splitters get sizes of their own.
    QByteArray splitterState;
    {
        MainWindow w;
        w.loadSettings();
        startToRunning(w);
        Ui_MainWindowClass* ui = w.form();
        QCOMPARE(w.renderMethod(), 0);
        QVERIFY(!ui->AutoVerifyCheckbox->isChecked());
        QCOMPARE(ui->tabWidget->currentIndex(), 3);
        QCOMPARE(ui->layoutZoomSlider->value(), 4);
        QCOMPARE(w.zoomFactor(), 4); // init follows the restored slider
        QCOMPARE(ui->horizontalSlider->value(), 20);
        QCOMPARE(ui->memRefreshRate->text(), QStringLiteral("Off"));
        QCOMPARE(ui->netInterface->currentText(), QStringLiteral("wlan0"));
        // The two selectors were stored differently: 7 is "Custom" and enables the incoming rate,
        // while 3 is a preset and leaves the outgoing one disabled.
        QVERIFY(ui->netMaxRateIn->isEnabled());
        QVERIFY(!ui->netMaxRateOut->isEnabled());
        QCOMPARE(ui->netMaxRateIn->value(), 4096);
        QCOMPARE(ui->fpsLimit->value(), 12);
        QCOMPARE(w.webCheckInterval(), 48);
        QVERIFY(!w.webAutoCheck());
        QVERIFY(!w.webAutoUpdate());
        QVERIFY(!verboseLoadLogging.load());
        QCOMPARE(w.layoutPath(), layoutFolder);
        QCOMPARE(w.layoutName(), QStringLiteral("mine.xml"));
        QCOMPARE(ui->menuTools->actions().size(), 3);

        // A splitter fits the sizes it is given to the space it has, so the state is taken from
        // the splitter afterwards and not worked out from 70 and 30.
        ui->splitterHMid->setSizes({70, 30});
        splitterState = ui->splitterHMid->saveState();

        // Shut-down saves into a fresh store.
        useSettingsDir(tmp->path() + QStringLiteral("/config2"));
        // Shuts down within the call, so the state and the deleted application state can be
        // checked in the next lines without waiting.
        w.term();
        QCOMPARE(w.runStateValue(), int(MainWindow::RunQuit));
        QVERIFY(!w.appState());
        QCOMPARE(AppState::instance(), static_cast<AppState*>(nullptr));
    }

    {
        QSettings saved;
        // Compared as text because the store may give numbers and booleans back as strings.
        for (const auto& k : keys)
            QVERIFY2(saved.value(k.first).toString() == k.second.toString(), qPrintable(k.first));
        // The second store began empty, so finding one of these keys would mean that shut-down
        // wrote it.
        for (const char* notSaved : {"layoutPath", "layoutName", "dontShowWelcome", "windows/main/debug"})
            QVERIFY2(!saved.contains(QLatin1String(notSaved)), notSaved);
        // The input model existed: its (empty) monitored list is stored.
        QVERIFY(saved.contains(QStringLiteral("windows/devices/inputs")));
        // The content of these depends on Qt and the window, so it is enough that they are not
        // empty. The one splitter that was given sizes is compared byte for byte after the loop.
        for (const char* blob : {"windows/main/state", "windows/main/geometry", "windows/splitters/VLeft",
                                 "windows/splitters/VRight", "windows/splitters/HLeft", "windows/splitters/HMid",
                                 "windows/splitters/HRight", "windows/splitters/Plugins",
                                 "windows/splitters/Output", "windows/splitters/PluginsDescSettings",
                                 "windows/instanceTree/state"})
            QVERIFY2(!saved.value(QLatin1String(blob)).toByteArray().isEmpty(), blob);
        QCOMPARE(saved.value(QStringLiteral("windows/splitters/HMid")).toByteArray(), splitterState);
    }

    // The second run reads what the first wrote and hands the blobs back unchanged.
    MainWindow again;
    // The settings folder still points to the second store. Loading alone brings the splitter
    // back, with no start-up needed.
    again.loadSettings();
    QCOMPARE(again.form()->splitterHMid->saveState(), splitterState);
    QCOMPARE(again.form()->fpsLimit->value(), 12);
}

void tst_MainWindow::failedSaveWarns()
{
    MainWindow w;
    w.loadSettings();
    // A save into the usable folder comes first and must stay silent, so the single box counted
    // later belongs to the failing one.
    w.saveSettings();
    QCOMPARE(g_boxes.size(), 0);

    // The store's file cannot be written: a folder sits in its place.
    const QString dir = tmp->path() + QStringLiteral("/broken");
    useSettingsDir(dir);
    // Repeats the names set in initTestCase(), as that is where the store's file would be. A
    // folder of that name cannot be opened for writing as a file, which makes the save fail.
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/Quellmark/Vistrum.conf")));
    w.saveSettings();
    QCOMPARE(g_boxes.size(), 1);
    QCOMPARE(g_boxes.at(0).title, QStringLiteral("Failed to save settings"));
    QCOMPARE(g_boxes.at(0).text, QStringLiteral("Vistrum failed to store the settings."));
    QCOMPARE(g_boxes.at(0).icon, QMessageBox::Warning);
    QCOMPARE(g_boxes.at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(g_boxes.at(0).parent, static_cast<QWidget*>(&w));
}

void tst_MainWindow::unhandledEvent()
{
    MainWindow w;
    g_messages.clear();
    // No library answers to the id: the start request ends as unhandled.
    QCoreApplication::postEvent(&w, new EventLibraryStart(4711));
    // This one must pass without a complaint, although no setup with that number is under way. The
    // total of one below covers both events, so a second complaint would fail there.
    QCoreApplication::postEvent(&w, new EventSetupComplete(99));
    // Delivers the waiting events for this window before it returns, so their messages can be
    // counted straight away. The events were made with new because the queue takes ownership of
    // them.
    QCoreApplication::sendPostedEvents(&w);
    QCOMPARE(countMessages(QStringLiteral("MainWindow::event() unhandled user event \"EventLibraryStart\"")), 1);
    QCOMPARE(countMessages(QStringLiteral("unhandled")), 1);

    // The event that follows is reported in a text of its own, so the count starts again.
    g_messages.clear();
    QCoreApplication::postEvent(&w, new EventClearTimeout(QStringLiteral("VX_Gone")));
    QCoreApplication::sendPostedEvents(&w);
    QCOMPARE(countMessages(QStringLiteral("MainWindow::event(): Unhandled EventClearTimeout for \"VX_Gone\"")), 1);
}

namespace {

// Notes the run timer's ticks that reach the window through its filters.
struct TickWatch : QObject
{
    // Points to the timer instead of keeping its id, because each start gives the timer a new id
    // and the test starts it again while this filter is installed.
    const QBasicTimer* timer = nullptr;
    int ticks = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The cast is valid because the type is checked first. The result is false for each event,
        // so the filter counts but keeps nothing from the window.
        if (event->type() == QEvent::Timer && static_cast<QTimerEvent*>(event)->timerId() == timer->timerId())
            ++ticks;
        return false;
    }
};

} // namespace

void tst_MainWindow::runningTicksSkipWindowFilters()
{
    MainWindow w;
    w.loadSettings();
    startToRunning(w);
    TickWatch watch;
    watch.timer = &w.runTimer;
    // Installed after start-up, since those ticks do go to the window and would be counted.
    w.installEventFilter(&watch);
    QSignalSpy seconds(&w, &MainWindow::onceASecond);
    // The tick goes on at its rates, on an object of its own.
    QTRY_VERIFY_WITH_TIMEOUT(seconds.count() >= 2, 10000);
    // The timer is still active and seconds go by, yet the filter saw no tick, so the ticks have
    // another receiver. Otherwise each one would pass through the window's event filters.
    QVERIFY(w.runTimer.isActive());
    QCOMPARE(watch.ticks, 0);
    // A tick handed to the window itself (as at start-up) still runs.
    const int before = seconds.count();
    // Starting an active timer again replaces it, here with the window as receiver. The filter
    // then has to see at least one tick, and the count of seconds has to go on growing.
    w.runTimer.start(0, &w);
    QTRY_VERIFY(watch.ticks >= 1);
    QTRY_VERIFY_WITH_TIMEOUT(seconds.count() > before, 10000);
    w.removeEventFilter(&watch);
}

void tst_MainWindow::devicesFoundOnceASecond()
{
    // The HID thread has no timer of its own here: the running tick's
    // once-a-second step looks for devices coming and going.
    VX_HidTestBackend backend;
    // Declared before the window, the backend outlives it. With its own refresh off, a device can
    // be found just through the window's tick.
    backend.setAutoRefresh(false);
    MainWindow w;
    w.loadSettings();
    startToRunning(w);
    // Looks at the online state as well as the path, so it does not matter whether a removed
    // device leaves the list or stays in it as offline.
    const auto online = [](const QString& path) {
        for (VX_HidDevice* d : VX_HidDevice::devices()) {
            if (d->online() && d->path() == path)
                return true;
        }
        return false;
    };
    const QString path = backend.addDevice(0x046D, 0xC227, QStringLiteral("G19"), QStringLiteral("S1"));
    // The device shows up at the next once-a-second step and not when it is added, so the test has
    // to wait; ten seconds leave room for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(online(path), 10000);
    backend.removeDevice(path);
    QTRY_VERIFY_WITH_TIMEOUT(!online(path), 10000);
}

void tst_MainWindow::exitRunsShutDown()
{
    MainWindow w;
    w.loadSettings();
    startToRunning(w);
    w.form()->actionExit->trigger();
    // The action runs its slot before trigger() returns, so shut-down has begun by now. The states
    // are ordered numbers, and the comparison allows one that is already further on.
    QVERIFY(w.runStateValue() >= int(MainWindow::RunSaveAndClear));
    QTRY_COMPARE_WITH_TIMEOUT(w.runStateValue(), int(MainWindow::RunQuit), 10000);
    QTRY_VERIFY(!w.runTimer.isActive());
    QVERIFY(!w.appState());
    // The store was empty at the start of the test, so this key shows that shut-down saved the
    // settings.
    QVERIFY(QSettings().contains(QStringLiteral("windows/devices/cpurefresh")));
    // A second Exit during shut-down changes nothing.
    w.form()->actionExit->trigger();
    QCOMPARE(w.runStateValue(), int(MainWindow::RunQuit));
}

// Creates the QApplication that widgets need and runs the tests. The generated file is included
// after it because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
