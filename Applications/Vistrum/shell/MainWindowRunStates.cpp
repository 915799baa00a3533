#include "MainWindow.h"
#include "ui_MainWindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QThread>
#include <QTimerEvent>

#include "AppDevice.h"
#include "AppInstancePreview.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppRawInput.h"
#include "AppState.h"
#include "AppWelcomeDialog.h"
#include "LibObject.h"
#include "VX_HidThread.h"
#include "VX_Logger.h"

namespace {

// One main window per process: set while a step runs, so that the waits
// inside a step (a library abort processes events) start no second step.
bool g_runBusy = false;

struct RunGuard
{
    RunGuard() { g_runBusy = true; }
    ~RunGuard() { g_runBusy = false; }
};

// Every library below the plug-in root, found afresh; entries go null when
// a library is deleted during a wait.
QList<QPointer<AppLibrary>> allLibraries(QObject* root)
{
    QList<QPointer<AppLibrary>> list;
    if (root) {
        for (AppLibrary* lib : root->findChildren<AppLibrary*>())
            list.append(lib);
    }
    return list;
}

} // namespace

class MainWindow::TickTarget : public QObject
{
public:
    explicit TickTarget(MainWindow* window)
        : QObject(window)
        , window_(window)
    {
    }

protected:
    void timerEvent(QTimerEvent* event) override
    {
        if (event->timerId() == window_->runTimer.timerId())
            window_->run();
    }

private:
    MainWindow* window_;
};

QObject* MainWindow::tickTarget()
{
    if (!tickTarget_)
        tickTarget_ = new TickTarget(this);
    return tickTarget_;
}

void MainWindow::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == runTimer.timerId())
        run();
    else if (event->timerId() == logFlushTimer_.timerId())
        flushLogPane();
}

// One step of the start-up and shut-down sequence.
void MainWindow::run()
{
    if (g_runBusy)
        return;
    RunGuard guard;

    switch (runState) {
    case RunInit:
        runInit();
        break;
    case RunLogSetup:
        runLogSetup();
        break;
    case RunSampleSystem:
        runSampleSystem();
        break;
    case RunStartHid:
        runStartHid();
        break;
    case RunSystray:
        runSystray();
        break;
    case RunLoadPlugins:
        runLoadPlugins();
        break;
    case RunLoadLayout:
        runLoadLayout();
        break;
    case RunWelcome:
        runWelcome();
        break;
    case RunRunning:
        setNextTimer();
        return;
    case RunSaveAndClear:
        runSaveAndClear();
        break;
    case RunQuitLibraries:
        runQuitLibraries();
        break;
    case RunAbortLibraries:
        runAbortLibraries();
        break;
    case RunWaitLibraries:
        runWaitLibraries();
        break;
    case RunDeleteLibraries:
        runDeleteLibraries();
        break;
    case RunCheckUnloaded:
        runCheckUnloaded();
        break;
    case RunDeleteSystray:
        runDeleteSystray();
        break;
    case RunStopHid:
        runStopHid();
        break;
    case RunReleaseDevices:
        runReleaseDevices();
        break;
    case RunDeleteState:
        runDeleteState();
        break;
    case RunWaitObjects:
        runWaitObjects();
        break;
    case RunQuit:
        runTimer.stop();
        QCoreApplication::quit();
        return;
    default:
        break;
    }

    if (runTimer.isActive())
        runTimer.start(0, tickTarget());
    else
        QThread::yieldCurrentThread();
}

void MainWindow::runInit()
{
    init();
    runState = RunLogSetup;
}

void MainWindow::runLogSetup()
{
    ui->logView->setMaximumBlockCount(1000);
    ui->logView->setTabStopDistance(20);
    QString logFile = VX_Logger::logPath();
    if (VX_Logger* logger = VX_Logger::lock()) {
        logFile = logger->fileName();
        VX_Logger::unlock();
    }
    ui->logFileName->setText(logFile);
    runState = RunSampleSystem;
}

void MainWindow::runSampleSystem()
{
    if (AppState* state = AppState::instance()) {
        state->sampleCpu();
        state->sampleMemory();
        state->sampleNetwork(QString());
    }
    runState = RunStartHid;
}

void MainWindow::runStartHid()
{
    hidThread = new VX_HidThread(this);
    // The devices are looked at in the tick's once-a-second step, which
    // is awake anyway: the HID thread wakes only to walk a changed list.
    hidThread->setPollInterval(0);
    connect(this, &MainWindow::onceASecond, hidThread, &VX_HidThread::poll);
    hidThread->start(QThread::InheritPriority);
    runState = RunSystray;
}

void MainWindow::runSystray()
{
    if (!trayDisabled) {
        if (!systrayStartup())
            show();
        qDebug("System tray icon is %savailable", trayIconVisible() ? "" : "not ");
    }
    runState = RunLoadPlugins;
}

void MainWindow::runLoadPlugins()
{
    if (!loadPlugin()) {
        qDebug("All plugins loaded");
        runState = RunLoadLayout;
    }
}

void MainWindow::runLoadLayout()
{
    loadLayout();
    runState = RunWelcome;
}

void MainWindow::runWelcome()
{
    if (!dontShowWelcome)
        new AppWelcomeDialog(this);
    runState = RunRunning;
}

void MainWindow::runSaveAndClear()
{
    saveSettings();
    clearLayout();
    if (instanceTree_)
        instanceTree_->term();
    if (ui->instancePreview)
        ui->instancePreview->term();
    runState = RunQuitLibraries;
}

void MainWindow::runQuitLibraries()
{
    // Every one with a thread is asked: one still binding ends once it
    // can; one on its way out already says so in the log.
    for (const QPointer<AppLibrary>& lib : allLibraries(pluginRoot_)) {
        if (lib && lib->libThread())
            lib->request(AppLibrary::Unload);
    }
    runState = RunAbortLibraries;
}

void MainWindow::runAbortLibraries()
{
    waitForLibraryThreads();
    libraryWaitCount = 0;
    runState = RunWaitLibraries;
}

void MainWindow::runWaitLibraries()
{
    const QList<QPointer<AppLibrary>> libs = allLibraries(pluginRoot_);
    if (libraryWaitCount > 9 || libs.isEmpty()) {
        runState = RunDeleteLibraries;
        return;
    }
    bool waiting = false;
    for (const QPointer<AppLibrary>& lib : libs) {
        if (!lib)
            continue;
        if (lib->state() == AppLibrary::Running) {
            qDebug() << "Waiting for" << lib->id;
            ++libraryWaitCount;
            waiting = true;
        } else {
            lib->term();
        }
    }
    if (!waiting)
        runState = RunDeleteLibraries;
}

void MainWindow::runDeleteLibraries()
{
    for (const QPointer<AppLibrary>& lib : allLibraries(pluginRoot_)) {
        if (lib && lib->state() != AppLibrary::Running)
            delete lib.data();
    }
    runState = RunCheckUnloaded;
}

void MainWindow::runCheckUnloaded()
{
    const QList<QPointer<AppLibrary>> libs = allLibraries(pluginRoot_);
    if (libs.isEmpty()) {
        qDebug("All plugins unloaded\n");
    } else {
        qWarning("%d plugins still loaded:\n", libs.size());
        for (const QPointer<AppLibrary>& lib : libs) {
            if (!lib)
                continue;
            qWarning() << lib->id << "still loaded";
            lib->term();
        }
    }
    runState = RunDeleteSystray;
}

void MainWindow::runDeleteSystray()
{
    delete trayIcon;
    trayIcon = nullptr;
    delete trayMenu;
    trayMenu = nullptr;
    runState = RunStopHid;
}

void MainWindow::runStopHid()
{
    if (!hidThread) {
        runState = RunReleaseDevices;
        return;
    }
    if (hidWaitCount > 19) {
        qWarning("Timed out waiting for HID thread to die\n");
        // Given up on: deleting the window must not wait for it after all.
        disconnect(this, &MainWindow::onceASecond, hidThread, &VX_HidThread::poll);
        VX_HidThread::leave(hidThread);
        hidThread = nullptr;
        runState = RunReleaseDevices;
        return;
    }
    if (hidWaitCount == 0)
        hidThread->quit();
    ++hidWaitCount;
    if (hidThread->wait(100)) {
        delete hidThread;
        hidThread = nullptr;
        runState = RunReleaseDevices;
    }
}

void MainWindow::runReleaseDevices()
{
    AppDevice::setCurrent(nullptr);
    if (AppRawInput* model = AppRawInput::instance())
        model->clear();
    AppRawInput::destroyInstance();
    runState = RunDeleteState;
}

void MainWindow::runDeleteState()
{
    delete appState_;
    appState_ = nullptr;
    runState = RunWaitObjects;
}

void MainWindow::runWaitObjects()
{
    QElapsedTimer watch;
    watch.start();
    while (watch.elapsed() <= 999 && AppId::appObjectCount() != 0)
        QThread::yieldCurrentThread();
    for (AppObject* obj : AppId::appObjects()) {
        const QObject* parent = obj->parent();
        qWarning() << obj->metaObject()->className() << obj->id << "still alive"
                   << (parent ? parent->metaObject()->className() : "(no parent)");
    }
    watch.restart();
    while (watch.elapsed() <= 999 && AppId::libObjectCount() != 0)
        QThread::yieldCurrentThread();
    for (LibObject* obj : AppId::libObjects()) {
        const QObject* parent = obj->parent();
        qWarning() << obj->metaObject()->className() << obj->id << "still alive"
                   << (parent ? parent->metaObject()->className() : "(no parent)");
    }
    runState = RunQuit;
}

void MainWindow::term()
{
    // A step is under way (this came from inside its wait): it goes on.
    if (runState == RunQuit || g_runBusy)
        return;
    runTimer.stop();
    quitUnattended_ = true;
    if (runState <= RunRunning)
        runState = RunSaveAndClear;
    while (runState != RunQuit)
        run();
}

void MainWindow::on_actionExit_triggered()
{
    if (runState > RunRunning)
        return;
    if (runState == RunRunning && promptSave())
        return;
    runState = RunSaveAndClear;
}

// One wait for all library threads, at most AppLibrary::hangLimitMs in all;
// those still running then are left to themselves, so the program can end.
void MainWindow::waitForLibraryThreads()
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QList<QPointer<AppLibrary>> busy;
        for (const QPointer<AppLibrary>& lib : allLibraries(pluginRoot_)) {
            if (lib && lib->libThread())
                busy.append(lib);
        }
        const qint64 left = AppLibrary::hangLimitMs - clock.elapsed();
        if (busy.isEmpty())
            return;
        if (left <= 0) {
            for (const QPointer<AppLibrary>& lib : qAsConst(busy)) {
                if (lib)
                    lib->leaveThread();
            }
            return;
        }
        // Short waits on each in turn; ended threads are taken in by their owners.
        const int slice = int(qMax<qint64>(1, qMin<qint64>(left / busy.size(), 50)));
        for (const QPointer<AppLibrary>& lib : qAsConst(busy)) {
            if (lib && !lib->waitForThread(slice) && clock.elapsed() >= AppLibrary::hangLimitMs)
                break;
        }
    }
}
