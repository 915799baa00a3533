#include "MainWindow.h"
#include "ui_MainWindow.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimerEvent>

#include "AppState.h"

void MainWindow::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == runTimer.timerId())
        run();
}

// One step of the start-up and shut-down sequence. States whose work comes
// with later parts of the program only pass on to the next state for now.
void MainWindow::run()
{
    switch (runState) {
    case RunInit:
        init();
        runState = RunLogSetup;
        break;
    case RunLogSetup:
        runState = RunSampleSystem;
        break;
    case RunSampleSystem:
        if (AppState* state = AppState::instance()) {
            state->sampleCpu();
            state->sampleMemory();
            state->sampleNetwork(QString());
        }
        runState = RunStartHid;
        break;
    case RunStartHid:
        runState = RunSystray;
        break;
    case RunSystray:
        runState = RunLoadPlugins;
        break;
    case RunLoadPlugins:
        if (!loadPlugin())
            runState = RunLoadLayout;
        break;
    case RunLoadLayout:
        loadLayout();
        runState = RunWelcome;
        break;
    case RunWelcome:
        runState = RunRunning;
        break;
    case RunRunning:
        setNextTimer();
        return;
    case RunSaveAndClear:
        saveSettings();
        clearLayout();
        runState = RunQuitLibraries;
        break;
    case RunQuitLibraries:
    case RunAbortLibraries:
    case RunWaitLibraries:
    case RunDeleteLibraries:
    case RunCheckUnloaded:
    case RunDeleteSystray:
    case RunStopHid:
    case RunReleaseDevices:
        ++runState;
        break;
    case RunDeleteState:
        delete appState_;
        appState_ = nullptr;
        runState = RunWaitObjects;
        break;
    case RunWaitObjects:
        runState = RunQuit;
        break;
    case RunQuit:
        runTimer.stop();
        QCoreApplication::quit();
        return;
    default:
        break;
    }

    if (runTimer.isActive())
        runTimer.start(0, this);
    else
        QThread::yieldCurrentThread();
}

void MainWindow::term()
{
    if (runState == RunQuit)
        return;
    runTimer.stop();
    if (runState <= RunRunning)
        runState = RunSaveAndClear;
    while (runState != RunQuit)
        run();
}

void MainWindow::on_actionExit_triggered()
{
    if (runState > RunRunning)
        return;
    if (runState == RunRunning && !promptSave())
        return;
    runState = RunSaveAndClear;
}
