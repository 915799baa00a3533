#include "MainWindow.h"
#include "ui_MainWindow.h"

#include <QGraphicsItem>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTransform>

#include <algorithm>
#include <iterator>

#include "AppObject.h"
#include "AppAboutDialog.h"
#include "AppDebugDialog.h"
#include "AppDevice.h"
#include "AppGraphicsScene.h"
#include "AppLibrary.h"
#include "AppSetupItemWidgets.h"
#include "AppWelcomeDialog.h"

// System, log and layout-view panels, the about, welcome and debug dialogs.

void MainWindow::appendLogLine(const QDateTime& time, int msgtype, const QString& text, bool markup)
{
    flushLogPane();
    QString html;
    if (!logText_.compose(time, msgtype, text, markup, &html))
        return;
    if (!ui || !ui->logView)
        return;
    ui->logView->appendHtml(html);
}

void MainWindow::flushLogPane()
{
    logFlushTimer_.stop();
    if (pendingLog_.empty())
        return;
    sinceLogFlush_.start();
    VX_LoggerEvent::Lines lines;
    lines.swap(pendingLog_);
    const int limit = ui && ui->logView ? ui->logView->maximumBlockCount() : 0;
    const QString joined = logText_.composeBatch(lines, limit);
    if (!ui || !ui->logView || joined.isEmpty())
        return;
    ui->logView->appendHtml(joined);
}

void MainWindow::queueLogLines(VX_LoggerEvent::Lines&& lines)
{
    if (lines.empty())
        return;
    if (pendingLog_.empty())
        pendingLog_.swap(lines);
    else
        std::move(lines.begin(), lines.end(), std::back_inserter(pendingLog_));
    // While the pane is out of sight nothing is laid out: it keeps only the
    // newest lines, and those are shown once it comes into view. Older ones
    // still count as seen for the FIXME lines.
    const int limit = ui && ui->logView ? ui->logView->maximumBlockCount() : 0;
    if (limit > 0 && !ui->logView->isVisible()) {
        logText_.trim(pendingLog_, limit);
        return;
    }
    if (!logFlushTimer_.isActive()) {
        const qint64 since = sinceLogFlush_.isValid() ? sinceLogFlush_.elapsed() : logFlushInterval;
        logFlushTimer_.start(int(qBound<qint64>(0, logFlushInterval - since, logFlushInterval)), this);
    }
}

void MainWindow::wireTabKeys()
{
    // The window takes these keys before the widget with the focus does: the
    // canvas would keep them from the tab widget. Shift+Tab comes as Backtab.
    const QPair<QKeySequence, int> bindings[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1},
    };
    for (const auto& b : bindings) {
        auto* shortcut = new QShortcut(b.first, this);
        shortcut->setContext(Qt::WindowShortcut);
        const int step = b.second;
        connect(shortcut, &QShortcut::activated, this, [this, step] { stepTab(step); });
    }
}

// The next enabled tab in the direction of step, round the end.
void MainWindow::stepTab(int step)
{
    QTabWidget* tabs = ui->tabWidget;
    const int count = tabs->count();
    if (!tabs->isEnabled() || count < 2)
        return;
    int page = tabs->currentIndex();
    for (int pass = 1; pass < count; ++pass) {
        page = (page + step + count) % count;
        if (tabs->isTabEnabled(page)) {
            tabs->setCurrentIndex(page);
            return;
        }
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && ui
        && watched == ui->pluginList) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // X sends a held key as release and press pairs and Qt flags
            // only some of them as repeats; the two of a pair share their
            // time stamp, which two presses by hand never do. A stamp of 0
            // says no time is known (an event made by a program).
            if (event->type() == QEvent::KeyRelease) {
                enterReleasedAt_ = key->timestamp();
                enterReleaseSeen_ = key->timestamp() != 0;
                return false;
            }
            const bool repeat =
                key->isAutoRepeat() || (enterReleaseSeen_ && key->timestamp() == enterReleasedAt_);
            enterReleaseSeen_ = false;
            if (repeat)
                return true;
        }
    }
    if (event->type() == QEvent::Show && ui && watched == ui->logView && !pendingLog_.empty()
        && !logFlushTimer_.isActive())
        logFlushTimer_.start(0, this);
    if (event->type() == QEvent::Show && ui && watched == ui->systemTab)
        systemTab_.showStaleTexts(appState_);
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::logged(uint msgtime, int msgtype, QString msgtext)
{
    appendLogLine(QDateTime::fromSecsSinceEpoch(msgtime), msgtype, msgtext);
}

void MainWindow::zoom(int steps)
{
    const int factor = int(qBound<qint64>(1, qint64(zoomFactor_) + steps, 10));
    if (factor == zoomFactor_)
        return;
    if (ui->layoutZoomSlider->value() == factor)
        on_layoutZoomSlider_valueChanged(factor); // the slider would not signal
    else
        ui->layoutZoomSlider->setValue(factor);
}

void MainWindow::on_renderMethod_currentIndexChanged(int index)
{
    if (index < 0 || index > 2 || index == renderMethod_)
        return;
    renderMethod_ = index;
    if (index <= 1)
        ui->layoutView->setViewport(new QWidget);
}

// A new sampling rate must never let the watchdog abort a library. Also runs
// while loadSettings restores the rate, before init, when there are none.
void MainWindow::on_cpuRefreshRate_valueChanged(int)
{
    for (AppLibrary* library : libraries())
        library->missedSeconds = 0;
}

void MainWindow::on_netMaxRateOutComboBox_activated(int index)
{
    systemTab_.applyNetPreset(false, index);
}

void MainWindow::on_netMaxRateInComboBox_activated(int index)
{
    systemTab_.applyNetPreset(true, index);
}

void MainWindow::on_layoutZoomSlider_valueChanged(int value)
{
    zoomFactor_ = value;
    ui->layoutView->setTransform(QTransform::fromScale(value, value));

    QRectF selected;
    if (scene_) {
        for (QGraphicsItem* item : scene_->selectedItems())
            selected |= item->sceneBoundingRect();
    }
    if (selected.width() > 0 && selected.height() > 0)
        ui->layoutView->centerOn(selected.center());
    else if (const AppDevice* device = AppDevice::current())
        ui->layoutView->centerOn(QPointF(device->width / 2, device->height / 2));
}

void MainWindow::openDebugDialog()
{
    new AppDebugDialog(this);
}

void MainWindow::on_actionWelcome_triggered()
{
    new AppWelcomeDialog(this);
}

void MainWindow::on_actionAbout_triggered()
{
    new AppAboutDialog(this, Qt::WindowFlags());
}

