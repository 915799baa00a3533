#include "MainWindow.h"
#include "ui_MainWindow.h"

#include <QDebug>
#include <QRect>

#include <cstring>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

#include "AppDevice.h"
#include "AppGlobals.h"
#include "AppGraphicsScene.h"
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

bool MainWindow::isDue(int rate, const QDateTime& now, QDateTime& due)
{
    if (rate <= 0) {
        due = now.addMSecs(1000);
        return false;
    }
    // At least 1 ms, so rates above 1000 per second cannot divide by zero.
    const int period = qMax(1, 1000 / rate);
    int delay = period - now.time().msec() % period;
    bool answer;
    if (!due.isValid()) {
        answer = false;
    } else if (now >= due) {
        answer = true;
    } else if (msecsBetween(now, due) <= 10) {
        answer = true;
        delay += period;
    } else {
        answer = false;
    }
    due = now.addMSecs(delay);
    return answer;
}

int MainWindow::nextTickInterval(const QDateTime& now, const QList<QDateTime>& dues)
{
    int next = 2000;
    for (const QDateTime& due : dues)
        next = qMin(next, msecsBetween(now, due));
    return qBound(10, next, 2000);
}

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

    if (detailsDirty)
        doRefreshInstanceDetails();

    int due = 0;
    if (isDue(ui->cpuRefreshRate->value(), now, cpuDue))
        due |= VX_NOTE_CPU;
    if (isDue(ui->memRefreshRate->value(), now, memDue))
        due |= VX_NOTE_MEM;
    if (isDue(ui->netRefreshRate->value(), now, netDue))
        due |= VX_NOTE_NET;
    int mask = sampleSystem(due);

    if (isDue(1, now, secondDue)) {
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
    if (isDue(ui->fpsLimit->value(), now, frameDue) && sceneChangeCount != 0)
        composeFrame();

    g_tickBusy = false;
    // The shut-down may have stopped the timer while the watchdog waited.
    // While the scene is unchanged no frame can be due: the frame's slot is
    // left out, and sceneChanged() brings the tick forward when it changes.
    if (runState == RunRunning) {
        const QDateTime after = QDateTime::currentDateTimeUtc();
        QList<QDateTime> dues{cpuDue, memDue, netDue, secondDue};
        // A change that cannot be shown yet (no device, empty layout) waits
        // for the next tick of another kind rather than waking every slot.
        if (sceneChangeCount != 0 && AppDevice::current()->isUsable() && instanceTree_ && !instanceTree_->isEmpty())
            dues.append(frameDue);
        const int interval = nextTickInterval(after, dues);
        nextTickAt = after.toMSecsSinceEpoch() + interval;
        runTimer.start(interval, tickTarget());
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
    const int w = device->width;
    const int h = device->height;
    QImage image;
    // A device without pixels gets nothing to paint on.
    if (w <= 0 || h <= 0)
        return image;
    if (viaPixmap) {
        QPixmap pixmap(w, h);
        {
            QPainter painter(&pixmap);
            scene_->renderFrame(&painter, instanceTree_ ? instanceTree_->root() : nullptr, mode);
        }
        image = pixmap.toImage();
    } else if (device->depth == 1) {
        image = renderMonoFrame(w, h, mode);
    } else {
        image = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        scene_->renderFrame(&painter, instanceTree_ ? instanceTree_->root() : nullptr, mode);
    }
    return image;
}

namespace {

// What painting into a two-colour image stores for a pixel: the nearer of
// the two colours (by their red, green and blue), the second on a tie.
inline bool nearerToSecond(QRgb pixel, QRgb first, QRgb second)
{
    const QRgb p = qUnpremultiply(pixel);
    const auto dist = [p](QRgb c) {
        const int r = qRed(p) - qRed(c);
        const int g = qGreen(p) - qGreen(c);
        const int b = qBlue(p) - qBlue(c);
        return r * r + g * g + b * b;
    };
    return !(dist(first) < dist(second));
}

} // namespace

QImage MainWindow::renderMonoFrame(int w, int h, Qt::AspectRatioMode mode)
{
    AppInstance* root = instanceTree_ ? instanceTree_->root() : nullptr;
    QImage mono(w, h, QImage::Format_Mono);
    // Painting into the 1-bit image goes pixel by pixel through its colour
    // table. The same frame comes faster from a 32-bit one in which every
    // instance's pixels are brought back to the two colours once it is
    // drawn (what the 1-bit image holds when the next one is drawn over
    // it), packed at the end.
    if (mono.colorCount() == 2) {
        const QRgb c0 = mono.color(0);
        const QRgb c1 = mono.color(1);
        const QRgb p0 = qPremultiply(c0);
        const QRgb p1 = qPremultiply(c1);
        QImage argb(w, h, QImage::Format_ARGB32_Premultiplied);
        const QRect frame(0, 0, w, h);
        auto snap = [&](const QRect& area) {
            const QRect r = area & frame;
            for (int y = r.top(); y <= r.bottom(); ++y) {
                QRgb* line = reinterpret_cast<QRgb*>(argb.scanLine(y));
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QRgb v = line[x];
                    if (v != p0 && v != p1)
                        line[x] = nearerToSecond(v, c0, c1) ? p1 : p0;
                }
            }
        };
        bool byInstance;
        {
            QPainter painter(&argb);
            byInstance = scene_->renderFrame(&painter, root, mode, snap);
        }
        if (byInstance) {
            // Packed; the ground between the instances is taken the same way.
            for (int y = 0; y < h; ++y) {
                const QRgb* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
                uchar* out = mono.scanLine(y);
                std::memset(out, 0, size_t(mono.bytesPerLine()));
                for (int x = 0; x < w; ++x) {
                    const QRgb v = in[x];
                    if (v == p1 || (v != p0 && nearerToSecond(v, c0, c1)))
                        out[x >> 3] |= uchar(0x80u >> (x & 7));
                }
            }
            return mono;
        }
        // Drawn some other way: painted again the slow way below.
    }
    QPainter painter(&mono);
    scene_->renderFrame(&painter, root, mode);
    return mono;
}

void MainWindow::sceneChanged(QList<QRectF>)
{
    // The first change after a frame: the next tick comes by the frame's slot.
    if (sceneChangeCount++ == 0 && runState == RunRunning && !g_tickBusy && runTimer.isActive()) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const int interval = nextTickInterval(now, {frameDue});
        if (now.toMSecsSinceEpoch() + interval < nextTickAt) {
            nextTickAt = now.toMSecsSinceEpoch() + interval;
            runTimer.start(interval, tickTarget());
        }
    }
}

// --- System sampling -------------------------------------------------------

namespace {

QString megabytes(quint64 bytes)
{
    return QStringLiteral("%1 MB").arg(bytes / 1048576);
}

// A load in 1/100 % as its whole and two-digit fraction parts.
QString percentWhole(int hundredths)
{
    return (hundredths < 0 ? QStringLiteral("-") : QString()) + QString::number(qAbs(qint64(hundredths)) / 100);
}

QString percentFraction(int hundredths)
{
    return QStringLiteral("%1").arg(qAbs(qint64(hundredths)) % 100, 2, 10, QLatin1Char('0'));
}

// Bytes per second as tenths of a megabit (of 1048576 bits).
QString megabits(int bytesPerSecond)
{
    const qint64 tenths = qint64(bytesPerSecond) * 80 / 1048576;
    return QStringLiteral("%1.%2 Mbit/s").arg(tenths / 10).arg(qAbs(tenths % 10));
}

// The spin boxes' kbit/s as bytes per second, at least 1024.
int maxRate(int kbits)
{
    return qMax(1024, (kbits / 8) * 1024);
}

} // namespace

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
        state->setNetMaxIn(maxRate(ui->netMaxRateIn->value()));
        state->setNetMaxOut(maxRate(ui->netMaxRateOut->value()));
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
    showText(ui->memPhysFree, megabytes(mem.free_phys));
    showText(ui->memPhysTotal, megabytes(mem.tot_phys));
    showText(ui->memVirtFree, megabytes(mem.free_page));
    showText(ui->memVirtTotal, megabytes(mem.tot_page));
}

void MainWindow::showSecondTexts()
{
    AppState* state = appState_;
    if (!state || !ui)
        return;
    secondTextsStale_ = false;
    showText(ui->cpuCount, QString::number(state->cpuCount()));
    const int load = state->cpuLoad();
    showText(ui->cpuAverageLoad, QStringLiteral("%1.%2%").arg(percentWhole(load), percentFraction(load)));
    const int now = state->cpuSelfNow();
    const int avg = state->cpuSelfAvg();
    showText(ui->cpuSelfUsage, tr("%1.%2% (%3.%4% avg)")
                                   .arg(percentWhole(now), percentFraction(now), percentWhole(avg),
                                        percentFraction(avg)));
    showText(ui->netInbound, megabits(state->netRateIn()));
    showText(ui->netOutbound, megabits(state->netRateOut()));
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

    const int rateIn = state->netRateIn();
    const int rateOut = state->netRateOut();
    netAutoIn = qMax(netAutoIn, rateIn / 128);
    netAutoOut = qMax(netAutoOut, rateOut / 128);
    // Another adapter's peaks are not this one's (the very first sample keeps them).
    const qint64 source = state->netData().source;
    if (source != qint64(netSourceSeen)) {
        if (netSourceSeen != -1) {
            netAutoIn = 0;
            netAutoOut = 0;
        }
        netSourceSeen = int(source);
    }
    if (ui->netMaxRateOutComboBox->currentIndex() == 0)
        showValue(ui->netMaxRateOut, netAutoOut);
    if (ui->netMaxRateInComboBox->currentIndex() == 0)
        showValue(ui->netMaxRateIn, netAutoIn);
}
