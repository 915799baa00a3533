#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QBasicTimer>
#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QModelIndex>
#include "UpdateTransferManager.h"
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

#include "AppHost.h"
#include "AppDeviceChoice.h"
#include "AppHidRunner.h"
#include "AppId.h"
#include "AppInstancePanel.h"
#include "AppLayoutDocument.h"
#include "AppLayoutRead.h"
#include "AppLibraryShutdown.h"
#include "AppSystemTab.h"
#include "AppPluginScan.h"
#include "AppUpdateInstaller.h"
#include "LogPaneText.h"
#include "TickSchedule.h"
#include "AppVersionCache.h"
#include "VX_LoggerEvent.h"

class AppClassTree;
class QProgressBar;
class AppDevice;
class AppGraphicsScene;
class AppInstance;
class AppInstanceTree;
class AppLibrary;
class NoFollowSaveFile;
class PluginInfo;
class AppObject;
class AppState;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QSettings;
class QTimerEvent;
class Ui_MainWindowClass;

// The one main window: owner of the form, the layout's scene and models, the
// plug-in root, the system state and the run state machine. Its work is spread
// over the MainWindow*.cpp files of this folder, one file per area; the
// instance panel (AppInstancePanel) and the System tab (AppSystemTab) are
// views of their own that it owns and wires.
class MainWindow : public QMainWindow, public AppHost
{
    Q_OBJECT

public:
    enum RunState {
        RunInit = 0,
        RunLogSetup = 1,
        RunSampleSystem = 2,
        RunStartHid = 3,
        RunSystray = 4,
        RunLoadPlugins = 5,
        RunLoadLayout = 6,
        RunWelcome = 7,
        RunRunning = 8,
        RunSaveAndClear = 9,
        RunQuitLibraries = 10,
        RunAbortLibraries = 11,
        RunWaitLibraries = 12,
        RunDeleteLibraries = 13,
        RunCheckAllEnded = 14,
        RunDeleteSystray = 15,
        RunStopHid = 16,
        RunReleaseDevices = 17,
        RunDeleteState = 18,
        RunWaitObjects = 19,
        RunQuit = 20
    };

    explicit MainWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~MainWindow() override;

    // The host side of the lower layers (MainWindow.cpp).
    QObject* eventTarget() override { return this; }
    void setLayoutModified() override { setWindowModified(true); }
    bool openRequestedLayout(const QString& folder, const QString& fileName) override;
    void attachLibrary(AppLibrary* library) override;
    QWidget* dialogParent() override { return this; }
    QString layoutFolder() const override { return layout_.folder(); }

    // Settings (MainWindowSettings.cpp).
    void loadSettings();
    void saveSettings();
    // A first start, with no geometry kept, on a screen too small for the
    // form's size: the window opens maximised, inside the free area.
    void fitFirstStart();
    // The program's end after a plug-in crashed inside the dynamic loader:
    // the line, its crash counted and its automatic start taken back, an
    // unsaved layout kept, the settings written; then the process leaves
    // (MainWindowRunStates.cpp).
    [[noreturn]] void endAfterLoaderCrash(const QString& library, int sig, bool inLoader);

    // Accessors for the rest of the program.
    Ui_MainWindowClass* form() const { return ui; }
    AppInstanceTree* instanceTree() const override { return instanceTree_; }
    AppGraphicsScene* scene() const override { return scene_; }
    AppClassTree* classTree() const override { return classTree_; }
    AppObject* pluginRoot() const override { return pluginRoot_; }
    AppState* appState() const { return appState_; }
    int zoomFactor() const override { return zoomFactor_; }
    int renderMethod() const override { return renderMethod_; }
    void countInstanceRender() override { ++instanceRenderCount; }
    void countInstanceRenders(int count) override { instanceRenderCount += count; }
    QString layoutPath() const { return layout_.folder(); }
    QString layoutName() const { return layout_.name(); }
    void setLayoutPath(const QString& path) { layout_.setFolder(path); }
    void setLayoutName(const QString& name) { layout_.setName(name); }
    bool webAutoCheck() const override { return webAutoCheck_; }
    void setWebAutoCheck(bool on) override { webAutoCheck_ = on; }
    bool webAutoUpdate() const override { return webAutoUpdate_; }
    void setWebAutoUpdate(bool on) override { webAutoUpdate_ = on; }
    int webCheckInterval() const override { return webCheckInterval_; }
    void setWebCheckInterval(int hours) override { webCheckInterval_ = hours; }
    bool trayActive() const;
    AppInstance* previewInstance() const;
    QString previewClassId() const;
    int runStateValue() const { return runState; }

    // Layout commands (MainWindowLayoutCommands.cpp).
    QString defaultLayoutPath() const;
    QString defaultLayoutName() const;
    bool promptSave();
    void clearLayout();
    bool loadLayout();
    void openLayout(const QString& filePath);
    // Open and Reload read the layout in steps of the event loop, with the
    // progress in the status bar; New, another read or the end cancel it.
    void readLayoutInSteps(bool remember);
    bool isReadingLayout() const;
    // False when the file could not be written (the user was told).
    bool saveLayout();
    // Asks for the layout's file name and folder; false when cancelled.
    bool chooseLayoutName();
    // Before an end that cannot wait for the user: a modified layout is
    // written beside its file and named in the settings for the next start.
    void keepUnsavedLayout();
    // At the start: a layout kept that way is named to the user, who may open it.
    void offerKeptLayout();
    // The offer of the kept layout at path is answered.
    static void forgetKeptLayout(const QString& path);

    // Plug-ins (MainWindowPlugins.cpp).
    bool loadPlugin();
    // The libraries below the plug-in root, by plug-in id.
    QList<AppLibrary*> libraries() const override;
    QList<QObject*> libraryObjects() const override;

    // Tray (MainWindowTray.cpp).
    bool systrayStartup();
    bool trayIconVisible() const;

    // Panels (MainWindowPanels.cpp). appendLogLine shows one line at once
    // (after the lines still queued); the logger's lines are queued and shown
    // together, a few times a second while the pane is in view and when it
    // comes into view, or now by flushLogPane. Only the program's own HTML
    // is shown as markup; any other text as the characters it holds.
    void appendLogLine(const QDateTime& time, int msgtype, const QString& text, bool markup = false);
    void flushLogPane();

    // Plug-in panel (MainWindowPlugins.cpp): the list's picture for a library state.
    static QPixmap statusPixmap(int state);
    // Why the revision the feed offers (or the last one) was refused here,
    // while no newer one is offered; empty otherwise.
    QString refusalShown(const AppLibrary* lib) const;

    // Web checks (MainWindowWebChecks.cpp).
    // Downloads the update the feed announced for a plug-in id (the Update button's way).
    void webUpdatePlugin(const QString& pluginId) override;
    void webUpdateCompare();
    // Installs a plug-in update whose signature passed, when its file is
    // the announced id and revision (and, when automatic, newer than the
    // installed one); the installer reports its end.
    // The archive is the downloaded file, not yet named.
    void webUpdatePluginData(AppLibrary* lib, const QByteArray& disposition,
                             const std::shared_ptr<NoFollowSaveFile>& archive, const AppPluginVersion& announced,
                             bool automatic);
    QString userAgent() const override;
    // The newest valid revision the feeds announced for a plug-in id, else 0.
    int announcedRevision(const QString& pluginId) const;
    AppVersionCache& versionCache() override { return versionCache_; }
    UpdateTransferManager* networkManager() override { return &networkManager_; }
    AppUpdateInstaller& updateInstaller() { return updateInstaller_; }

    // Running tick (MainWindowRunningTick.cpp). isDue: whether an item of
    // the given rate per second is due now; moves its due time on the grid.
    static bool isDue(int rate, const QDateTime& now, QDateTime& due) { return TickSchedule::isDue(rate, now, due); }
    // Milliseconds to the earliest due time, clamped to 10..2000.
    static int nextTickInterval(const QDateTime& now, const QList<QDateTime>& dues)
    {
        return TickSchedule::nextInterval(now, dues);
    }

    // Output devices and screenshots (MainWindowDevices.cpp). The row the
    // device list chooses among the devices in list order: the remembered
    // devid (any case) first, else the first of the largest area; -1 = none.
    static int chooseDevice(const QList<AppDevice*>& devices, const QString& remembered)
    {
        return AppDeviceChoice::choose(devices, remembered);
    }
    // The first free "<folder>/screenshot-NN.png" (at least two digits).
    static QString screenshotFileName(const QString& folder);
    // The layout rendered at the device's size (Format_Mono for depth 1, or
    // through a pixmap), without editing marks, on the canvas' white ground.
    QImage renderLayout(const AppDevice* device, Qt::AspectRatioMode mode, bool viaPixmap = false);

    QBasicTimer runTimer;
    // Set by main from the command line before the settings are read.
    bool trayDisabled;

signals:
    void libraryStateChanged(AppId id);
    void layoutChanged(QString dir, QString name);
    void layoutSaved(QString dir, QString name);
    void onceASecond();

public slots:
    // System, log and layout-view panels.
    void logged(uint msgtime, int msgtype, QString msgtext);
    void zoom(int steps);
    void on_renderMethod_currentIndexChanged(int index);
    void on_cpuRefreshRate_valueChanged(int);
    void on_netMaxRateOutComboBox_activated(int index);
    void on_netMaxRateInComboBox_activated(int index);
    void on_layoutZoomSlider_valueChanged(int value);

    // Instance panel: refilled at the next tick, or at once.
    void refreshInstanceDetails() override { instancePanel_->markDirty(); }
    void doRefreshInstanceDetails() { instancePanel_->refresh(); }

    // Plug-in panel.
    void refreshPluginList();
    void refreshPluginDetails();
    void on_AutoVerifyCheckbox_clicked(bool checked);
    void on_pluginList_activated(QModelIndex index);
    void on_TrustCheckBox_clicked(bool checked);
    void on_VerifyButton_clicked();
    void on_LoadButton_clicked();
    void on_checkForPluginsButton_clicked();

    // Plug-in scan and loading.
    void stateChanged(AppId id);

    // Output device panel and screenshots.
    void refreshDeviceList();
    void screenShot();
    void on_actionScreenshot_triggered();
    void on_outputRefresh_clicked();
    void on_outputDeviceList_itemActivated(QListWidgetItem* item);
    void on_outputDeviceList_itemChanged(QListWidgetItem* item);
    void on_outputDeviceList_currentItemChanged(QListWidgetItem* current, QListWidgetItem* previous);

    // Input panel.
    void refreshInputDeviceDetails(QModelIndex);
    void refreshInputDeviceDetails();
    void rawInput(QByteArray, QString, int, int, int);
    void on_inputDeviceMouseKeyButton_clicked();
    void on_inputDeviceShowEvents_clicked(bool checked);
    void on_inputDeviceRefreshButton_clicked();

    // Running tick.
    void sceneChanged(QList<QRectF> region);

    // System tray.
    void systrayActivated(QSystemTrayIcon::ActivationReason);
    void on_actionSystrayRestore_triggered();
    void on_actionSystrayQuit_triggered();
    void on_actionSystrayOpen_triggered();

    // Run states.
    void term();
    void on_actionExit_triggered();

    // Web update checks and plug-in updates.
    void webUpdateCheck() override;
    void netGotPubkey();
    void netGotVersion();
    void netGotHeadReply();

    // Debug dialog.
    void openDebugDialog();

    // Layout commands.
    void on_actionClean_layout_triggered();
    void on_actionReload_triggered();
    void on_actionNew_triggered();
    void on_actionOpen_triggered();
    void on_actionSave_As_triggered();
    void on_actionSave_triggered();

    // About and welcome dialogs.
    void on_actionWelcome_triggered();
    void on_actionAbout_triggered();

    // Update settings dialog.
    void on_actionUpdates_triggered();

protected:
    void timerEvent(QTimerEvent* event) override;
    void customEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void init();
    // Named steps of init (MainWindow.cpp).
    void logVersions();
    void initTreeViews();
    void initLayoutView();
    void wrapSystemPage();
    void wrapLayoutPage();
    void initWholeControls();
    void run();
    // The steps of run() (MainWindowRunStates.cpp), one for each state.
    void runInit();
    void runLogSetup();
    void runSampleSystem();
    void runStartHid();
    void runSystray();
    void runLoadPlugins();
    void runLoadLayout();
    void runWelcome();
    void runSaveAndClear();
    void runQuitLibraries();
    void runAbortLibraries();
    void runWaitLibraries();
    void runDeleteLibraries();
    void runCheckAllEnded();
    void runDeleteSystray();
    void runStopHid();
    void runReleaseDevices();
    void runDeleteState();
    void runWaitObjects();
    QObject* tickTarget();
    void setNextTimer();
    void runWatchdog();
    static void markCurrentDeviceRow(QListWidget* list);
    void composeFrame();
    void applyHeldSettings();
    // The groups that loadSettings reads (MainWindowSettings.cpp).
    void loadMainSettings(QSettings& settings);
    void loadViewSettings(QSettings& settings);
    void loadDeviceSettings(QSettings& settings);
    void loadWebSettings(QSettings& settings);
    // Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PageDown and Ctrl+PageUp step through the
    // tabs from any widget of the window (MainWindowPanels.cpp).
    void wireTabKeys();
    void stepTab(int step);
    // Input panel (MainWindowInput.cpp): the model on the device list, its wiring.
    void initInputPanel();
    void registerOwnFeed();

    // The time stamp of the last release of Enter on the plug-in list, by
    // which a press that the key's auto-repeat made is known.
    ulong enterReleasedAt_ = 0;
    bool enterReleaseSeen_ = false;
    // Plug-in panel: the library of a list row (null when it is gone). The
    // Load button's test (AppPluginScan::mayLoadByHand) holds for activating a row too.
    AppLibrary* libraryOfRow(const QListWidgetItem* item) const;
    // The integrity text with the Verify and Trust controls, and the Load
    // button, of the plug-in details.
    void showIntegrity(PluginInfo& info);
    void showLoadButton(const AppLibrary* lib);
    AppPluginScan pluginScan_;

    Ui_MainWindowClass* ui;
    std::unique_ptr<AppInstancePanel> instancePanel_;
    AppSystemTab systemTab_;
    AppClassTree* classTree_;
    AppInstanceTree* instanceTree_;
    AppGraphicsScene* scene_;
    QString outputDevice;
    bool dontShowWelcome;
    TickSchedule schedule_;
    int sceneChangeCount;
    // Where runTimer's own restarts deliver their ticks: a plain object, so a
    // tick skips the window's event filters (the menu bar's among them).
    class TickTarget;
    TickTarget* tickTarget_ = nullptr;
    UpdateTransferManager networkManager_;
    AppVersionCache versionCache_;
    AppUpdateInstaller updateInstaller_;
    QString mouseCaptureControl;
    QMetaObject::Connection inputEventsConnection;
    int renderMethod_;
    QMap<QString, QByteArray> publicKeyCache;
    QDateTime lastWebCheck;
    int webCheckInterval_;
    bool webAutoUpdate_;
    bool webAutoCheck_;
    // Set while the shut-down runs without a user to answer a box (a quit by
    // signal or through the remote-quit window).
    bool quitUnattended_ = false;
    // The kept layout the user opened from the start's offer, if any.
    QString keptLayoutOpened_;
    // The logger's lines not yet in the log pane, in arrival order.
    VX_LoggerEvent::Lines pendingLog_;
    // Shows the queued lines: at the next pass after a quiet spell, else
    // some time after the last showing, so that a burst of lines is laid
    // out as one (and only as many of them as the pane keeps).
    static constexpr int logFlushInterval = 250; // ms
    QBasicTimer logFlushTimer_;
    QElapsedTimer sinceLogFlush_;
    void queueLogLines(VX_LoggerEvent::Lines&& lines);
    // The pane's HTML of the lines, with the FIXME lines already shown.
    LogPaneText logText_;
    AppObject* pluginRoot_;
    int runState;
    AppLibraryShutdown libraryShutdown_;
    AppHidRunner hid_;
    QSystemTrayIcon* trayIcon;
    QMenu* trayMenu;
    bool systrayWarning;
    AppState* appState_;
    int zoomFactor_;
    int instanceRenderCount;
    // The layout file shown; a save to any other file asks for the name first.
    AppLayoutDocument layout_;
    // A layout read under way (MainWindowLayoutCommands.cpp).
    bool beginLayoutRead();
    bool endLayoutRead();
    void readLayoutStep();
    void cancelLayoutRead();
    void showLayoutReadProgress(int percent);
    std::unique_ptr<AppLayoutRead> layoutRead_;
    QTimer layoutReadTimer_;
    QString readRequested_;
    QString readPath_;
    QString readFailure_;
    bool rememberRead_ = false;
    QProgressBar* readProgress_ = nullptr;

    // Stored choices for widgets that init fills: applied once they are filled.
    int heldNetInterface;
    QStringList heldInputs;
};

#endif // MAINWINDOW_H
