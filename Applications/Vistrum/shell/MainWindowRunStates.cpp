/*
 * Takes the main window from start-up to quitting as a state machine. Each timer tick calls run(),
 * which looks up the step for runState in a table; the step does its work and sets the next state,
 * or leaves runState alone to be called again. RunRunning is the resting state between the
 * start-up and shut-down halves, and on_actionExit_triggered moves on from there by setting
 * runState. term() drives the same shut-down steps in a loop without the timer, while
 * endAfterLoaderCrash leaves the sequence and ends the process directly.
 */
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMenu>
#include <QThread>
#include <QTimerEvent>

#include <cstdlib>
#include <unistd.h>

#include "AppDevice.h"
#include "AppInstancePreview.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppLibraryShutdown.h"
#include "AppRawInput.h"
#include "AppState.h"
#include "CrashGuard.h"
#include "AppWelcomeDialog.h"
#include "VX_Logger.h"

namespace {

// One main window per process: set while a step runs, so that the waits
// inside a step (a library abort processes events) start no second step.
bool g_runBusy = false;

// Clears the flag on every return from run(), the early ones for RunRunning and RunQuit included.
struct RunGuard
{
    RunGuard() { g_runBusy = true; }
    ~RunGuard() { g_runBusy = false; }
};

} // namespace

// Receives the ticks of runTimer when it is started on this object. Being a child of the window,
// it is deleted with it.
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
    // A timer's events go to the object given to start(): logFlushTimer_ is started on the window,
    // so its ticks arrive here. flushLogPane stops that timer, which makes it fire once per start.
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

    // The steps by state; RunRunning and RunQuit are no steps of their own.
    using Step = void (MainWindow::*)();
    // Indexed by runState, so the order must match the enum; the null entry holds the place of
    // RunRunning, which returns before the lookup.
    static const Step steps[] = {
        &MainWindow::runInit,
        &MainWindow::runLogSetup,
        &MainWindow::runSampleSystem,
        &MainWindow::runStartHid,
        &MainWindow::runSystray,
        &MainWindow::runLoadPlugins,
        &MainWindow::runLoadLayout,
        &MainWindow::runWelcome,
        nullptr,
        &MainWindow::runSaveAndClear,
        &MainWindow::runQuitLibraries,
        &MainWindow::runAbortLibraries,
        &MainWindow::runWaitLibraries,
        &MainWindow::runDeleteLibraries,
        &MainWindow::runCheckAllEnded,
        &MainWindow::runDeleteSystray,
        &MainWindow::runStopHid,
        &MainWindow::runReleaseDevices,
        &MainWindow::runDeleteState,
        &MainWindow::runWaitObjects,
    };
    // Checks the number of entries only: two swapped steps would still compile.
    static_assert(sizeof(steps) / sizeof(steps[0]) == RunQuit, "one step for each state before RunQuit");
    if (runState == RunRunning) {
        setNextTimer();
        return;
    }
    if (runState == RunQuit) {
        runTimer.stop();
        QCoreApplication::quit();
        return;
    }
    if (runState >= 0 && runState < RunQuit)
        (this->*steps[runState])();

    // An interval of 0 brings the next step once pending events are handled. With the timer
    // stopped, as in term(), the caller's loop repeats the step and the thread only yields.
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
    // queueLogLines and flushLogPane read this limit back; at 0, queueLogLines would not trim
    // lines for a hidden pane.
    ui->logView->setMaximumBlockCount(1000);
    ui->logView->setTabStopDistance(20);
    QString logFile = VX_Logger::logPath();
    // Unlocked only when lock() returned a logger; otherwise the path from logPath() is shown.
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
    hid_.start(this);
    connect(this, &MainWindow::onceASecond, this, [this] { hid_.poll(); });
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
    // One scan step per tick: if loadPlugin returns true three times and then false, this state
    // lasts four ticks, with events handled in between.
    if (!loadPlugin()) {
        qDebug("All plugins loaded");
        runState = RunLoadLayout;
    }
}

void MainWindow::runLoadLayout()
{
    loadLayout();
    offerKeptLayout();
    runState = RunWelcome;
}

void MainWindow::runWelcome()
{
    if (!dontShowWelcome)
        new AppWelcomeDialog(this);
    runState = RunRunning;
}

void MainWindow::endAfterLoaderCrash(const QString& library, int sig, bool inLoader)
{
    const char* text = inLoader ? CrashGuard::loaderCrashText() : CrashGuard::threadCrashText();
    qCritical().noquote() << QStringLiteral("\"%1\" %2 (signal %3); the settings are written")
                                 .arg(library, QLatin1String(text))
                                 .arg(sig);
    if (AppLibrary* lib = AppLibrary::fromId(library))
        lib->recordFatalCrash();
    // Past RunSaveAndClear the layout is cleared: what was saved there holds.
    if (runState <= RunSaveAndClear) {
        // Plain file work: nothing of it needs the loader, whose lock stays held.
        keepUnsavedLayout();
        saveSettings();
    }
    // Every line is in the log file already: it is written unbuffered. No
    // library can be unloaded any more, nor anything loaded: nothing of the
    // ordinary end can run.
    _exit(EXIT_FAILURE);
}

void MainWindow::runSaveAndClear()
{
    // Must come before clearLayout, while the layout is still in place.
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
    libraryShutdown_.requestUnload();
    runState = RunAbortLibraries;
}

void MainWindow::runAbortLibraries()
{
    libraryShutdown_.waitForThreads();
    runState = RunWaitLibraries;
}

void MainWindow::runWaitLibraries()
{
    // While waitStep returns false the state stays, so no library is deleted before the wait is
    // over.
    if (libraryShutdown_.waitStep())
        runState = RunDeleteLibraries;
}

void MainWindow::runDeleteLibraries()
{
    libraryShutdown_.deleteStopped();
    runState = RunCheckAllEnded;
}

void MainWindow::runCheckAllEnded()
{
    libraryShutdown_.checkAllEnded();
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
    // Repeated until stopStep returns true; only then are the devices released.
    if (hid_.stopStep())
        runState = RunReleaseDevices;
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
    AppLibraryShutdown::reportLiveObjects();
    runState = RunQuit;
}

void MainWindow::term()
{
    // A step is under way (this came from inside its wait): it goes on.
    if (runState == RunQuit || g_runBusy)
        return;
    // Keeps run() from starting the timer again after each step.
    runTimer.stop();
    quitUnattended_ = true;
    if (runState <= RunRunning) {
        // Nobody is asked: the edits go where the next start offers them.
        keepUnsavedLayout();
        runState = RunSaveAndClear;
    }
    // The busy check above matters here: run() returns at once while a step is under way, so
    // runState would not change and this loop would not end. It stops on reaching RunQuit, without
    // the quit() call in run().
    while (runState != RunQuit)
        run();
}

void MainWindow::on_actionExit_triggered()
{
    if (runState > RunRunning)
        return;
    // A true result from promptSave keeps the program running. Before RunRunning there is no
    // question.
    if (runState == RunRunning && promptSave())
        return;
    runState = RunSaveAndClear;
}
