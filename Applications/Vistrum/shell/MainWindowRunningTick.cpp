#include "MainWindow.h"
#include "ui_MainWindow.h"

#include <QDebug>

#include "AppDevice.h"
#include "AppFrameRenderer.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppState.h"
#include "EventBase.h"
#include "Events.h"
#include "vx_api5plugin.h"

namespace {

// Set while a tick runs: should anything in it process events, a timer tick
// delivered then must not start a second, nested tick.
bool g_tickBusy = false;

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

    int mask = systemTab_.sample(appState_, schedule_.samplesDue(now, ui->cpuRefreshRate->value(),
                                                                 ui->memRefreshRate->value(),
                                                                 ui->netRefreshRate->value()));

    if (schedule_.secondDue(now)) {
        mask |= VX_NOTE_SECOND;
        if (appState_)
            appState_->refresh();
        systemTab_.showFigures(appState_);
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
