#include "MainWindow.h"
#include "ui_MainWindow.h"

#include <QDebug>

#include <QPointer>

#include "AppDevice.h"
#include "AppFrameRenderer.h"
#include "AppGlobals.h"
#include "AppGraphicsScene.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppState.h"
#include "EventBase.h"
#include "Events.h"
#include "SystemFigureText.h"
#include "vx_api5plugin.h"

namespace {

// Set while a tick runs: should anything in it process events, a timer tick
// delivered then must not start a second, nested tick.
bool g_tickBusy = false;

// The figures are written every second, mostly unchanged: a line edit given
// its own text again lays it out and repaints it, with the group box under it.
void showText(QLineEdit* field, const QString& text)
{
    if (field->text() != text)
        field->setText(text);
}

void showValue(QSpinBox* field, int value)
{
    if (field->value() != value)
        field->setValue(value);
}

} // namespace

void MainWindow::setNextTimer()
{
    if (!ui || g_tickBusy)
        return;
    // UTC: the grid is the same (zones differ by whole minutes), and UTC
    // date-times compare and add without a time-zone look-up each time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!now.isValid()) {
        qDebug("QDateTime::currentDateTime() was invalid\n");
        return;
    }
    g_tickBusy = true;

    instancePanel_->refreshIfDirty();

    int mask = sampleSystem(schedule_.samplesDue(now, ui->cpuRefreshRate->value(), ui->memRefreshRate->value(),
                                                 ui->netRefreshRate->value()));

    if (schedule_.secondDue(now)) {
        mask |= VX_NOTE_SECOND;
        if (appState_)
            appState_->refresh();
        showSystemFigures();
        if (appState_)
            ui->labelRPS->setText(QString::number(appState_->rendersPerSecond()) + tr(" r/s"));
        instanceRenderCount = 0;
        if (webAutoCheck_
            && (lastWebCheck.isNull() || lastWebCheck.addSecs(qint64(webCheckInterval_) * 3600) < now)) {
            lastWebCheck = now;
            webUpdateCheck();
        }
        emit onceASecond();
    }

    if (mask != 0) {
        AppId::notifyAll(mask, 0);
        if (mask & VX_NOTE_SECOND)
            runWatchdog();
    }

    // The due test comes first, so the frame's due time moves on at every tick.
    if (schedule_.frameDue(now, ui->fpsLimit->value()) && sceneChangeCount != 0)
        composeFrame();

    g_tickBusy = false;
    // The shut-down may have stopped the timer while the watchdog waited.
    // While the scene is unchanged no frame can be due: the frame's slot is
    // left out, and sceneChanged() brings the tick forward when it changes.
    if (runState == RunRunning) {
        // A change that cannot be shown yet (no device, empty layout) waits
        // for the next tick of another kind rather than waking every slot.
        const bool showable =
            sceneChangeCount != 0 && AppDevice::current()->isUsable() && instanceTree_ && !instanceTree_->isEmpty();
        runTimer.start(schedule_.plan(QDateTime::currentDateTimeUtc(), showable), tickTarget());
    }
}

void MainWindow::runWatchdog()
{
    // Never waits: a library that does not answer is given up on and left
    // to end by itself, and the others go on.
    for (AppLibrary* lib : libraries())
        lib->watchdogSecond();
}

void MainWindow::composeFrame()
{
    AppDevice* device = AppDevice::current();
    // The change stays pending until there is something to show it on.
    if (!device->isUsable() || !instanceTree_ || instanceTree_->isEmpty())
        return;
    if (renderMethod_ == 0 || renderMethod_ == 1) {
        const QImage frame = renderLayout(device, Qt::KeepAspectRatio, renderMethod_ == 1);
        if (!frame.isNull()) {
            if (appState_)
                appState_->countFrame();
            device->id.postLibEvent(new EventRender(device->id, frame), EventRender::priority());
        }
    }
    sceneChangeCount = 0;
}

QImage MainWindow::renderLayout(const AppDevice* device, Qt::AspectRatioMode mode, bool viaPixmap)
{
    return AppFrameRenderer(scene_, instanceTree_ ? instanceTree_->root() : nullptr)
        .render(device->width, device->height, device->depth, mode, viaPixmap);
}

void MainWindow::sceneChanged(QList<QRectF>)
{
    // The first change after a frame: the next tick comes by the frame's slot.
    if (sceneChangeCount++ == 0 && runState == RunRunning && !g_tickBusy && runTimer.isActive()) {
        if (const int interval = schedule_.bringForward(QDateTime::currentDateTimeUtc()))
            runTimer.start(interval, tickTarget());
    }
}

// --- System sampling -------------------------------------------------------

int MainWindow::sampleSystem(int due)
{
    AppState* state = appState_;
    if (!state || !ui)
        return 0;
    int mask = 0;
    if (due & VX_NOTE_CPU) {
        state->sampleCpu();
        mask |= VX_NOTE_CPU;
    }
    if (due & VX_NOTE_MEM) {
        mask |= VX_NOTE_MEM;
        state->sampleMemory();
        if (ui->systemTab->isVisible())
            showMemoryTexts();
        else
            memTextsStale_ = true;
    }
    if (due & VX_NOTE_NET) {
        mask |= VX_NOTE_NET;
        const QString adapter = ui->netInterface->currentIndex() != 0 ? ui->netInterface->currentText() : QString();
        state->sampleNetwork(adapter);
        state->setNetMaxIn(SystemFigureText::maxRate(ui->netMaxRateIn->value()));
        state->setNetMaxOut(SystemFigureText::maxRate(ui->netMaxRateOut->value()));
    }
    return mask;
}

void MainWindow::showMemoryTexts()
{
    AppState* state = appState_;
    if (!state || !ui)
        return;
    memTextsStale_ = false;
    const vx_memdata mem = state->memData();
    showText(ui->memPhysFree, SystemFigureText::megabytes(mem.free_phys));
    showText(ui->memPhysTotal, SystemFigureText::megabytes(mem.tot_phys));
    showText(ui->memVirtFree, SystemFigureText::megabytes(mem.free_page));
    showText(ui->memVirtTotal, SystemFigureText::megabytes(mem.tot_page));
}

void MainWindow::showSecondTexts()
{
    AppState* state = appState_;
    if (!state || !ui)
        return;
    secondTextsStale_ = false;
    showText(ui->cpuCount, QString::number(state->cpuCount()));
    const int load = state->cpuLoad();
    showText(ui->cpuAverageLoad, SystemFigureText::percent(load));
    const int now = state->cpuSelfNow();
    const int avg = state->cpuSelfAvg();
    showText(ui->cpuSelfUsage, tr("%1.%2% (%3.%4% avg)")
                                   .arg(SystemFigureText::percentWhole(now), SystemFigureText::percentFraction(now),
                                        SystemFigureText::percentWhole(avg), SystemFigureText::percentFraction(avg)));
    showText(ui->netInbound, SystemFigureText::megabits(state->netRateIn()));
    showText(ui->netOutbound, SystemFigureText::megabits(state->netRateOut()));
    showText(ui->rendersPerSecond, QString::number(state->rendersPerSecond()));
    // The placeholder "(no device)" carries an id too, but no library.
    showText(ui->framesPerSecond, AppDevice::current()->isUsable() ? QString::number(state->framesPerSecond())
                                                                   : tr("No output device selected"));
}

void MainWindow::showStaleSystemTexts()
{
    if (memTextsStale_)
        showMemoryTexts();
    if (secondTextsStale_)
        showSecondTexts();
}

void MainWindow::showSystemFigures()
{
    AppState* state = appState_;
    if (!state || !ui)
        return;
    // Texts no one sees are written when their tab is shown again.
    if (ui->systemTab->isVisible())
        showSecondTexts();
    else
        secondTextsStale_ = true;

    netPeaks_.take(state->netRateIn(), state->netRateOut(), state->netData().source);
    if (ui->netMaxRateOutComboBox->currentIndex() == 0)
        showValue(ui->netMaxRateOut, netPeaks_.out());
    if (ui->netMaxRateInComboBox->currentIndex() == 0)
        showValue(ui->netMaxRateIn, netPeaks_.in());
}
