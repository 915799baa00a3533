#include "MainWindow.h"
#include "ui_MainWindow.h"

#include <QFontDatabase>
#include <QGraphicsItem>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QShortcut>
#include <QSpinBox>
#include <QTransform>
#include <QVector>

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

namespace {

// The spin box values of the maximum-rate presets, kbit/s; index 0 is the
// highest rate seen, 7 the user's own value.
const int NetPresets[] = {0, 1048576, 102400, 10240, 2048, 768, 56};

void applyNetPreset(QSpinBox* box, int index, int automatic)
{
    box->setEnabled(index == 7);
    if (index == 0)
        box->setValue(automatic);
    else if (index > 0 && index < 7)
        box->setValue(NetPresets[index]);
}

} // namespace

// The pane's HTML of one line; false when the line is not shown (a FIXME
// line seen before).
bool MainWindow::composeLogLine(const QDateTime& time, int msgtype, const QString& text, bool markup, QString* html,
                                bool seen)
{
    QLatin1String tag("DBG");
    QLatin1String colour("green");
    switch (msgtype) {
    case QtWarningMsg:
        tag = QLatin1String("WRN");
        colour = QLatin1String("orange");
        break;
    case QtCriticalMsg:
        tag = QLatin1String("ERR");
        colour = QLatin1String("red");
        break;
    case QtFatalMsg:
        tag = QLatin1String("FAT");
        colour = QLatin1String("red");
        break;
    default:
        break;
    }

    int end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    QString line = end == text.size() ? text : text.left(end);
    if (line.endsWith(QLatin1String("FIXME!"))) {
        line.chop(6);
        if (seen) {
            if (fixmeSeen.contains(line))
                return false;
            fixmeSeen.insert(line);
        }
        tag = QLatin1String("FIX");
        colour = QLatin1String("blue");
    }

    // The HTML reader asks the platform for its fixed-pitch font at every
    // <tt>, which costs more than the rest of the line; a span naming that
    // font's family, looked up once, formats the text the same.
    if (fixedFontSpan_.isNull()) {
        const QString family = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        fixedFontSpan_ = family.isEmpty() || family.contains(QRegularExpression(QStringLiteral("[\"'<>&;\\\\]")))
                             ? QString(QLatin1String(""))
                             : QStringLiteral("<span style=\"font-family:'%1'; ").arg(family);
    }
    const bool spans = !fixedFontSpan_.isEmpty();
    const QString body = markup ? line : line.toHtmlEscaped();
    QString out;
    out.reserve(body.size() + 120);
    if (time != stampTime_ || stampText_.isNull()) {
        stampTime_ = time;
        stampText_ = time.toString(QStringLiteral("yyyy-MM-dd'&nbsp;'hh:mm:ss"));
    }
    out += stampText_;
    if (spans) {
        out += QLatin1String("&nbsp;&nbsp;") + fixedFontSpan_ + QLatin1String("color:") + colour + QLatin1String("\">")
               + tag + QLatin1String("</span>&nbsp;&nbsp;");
    } else {
        out += QLatin1String("&nbsp;&nbsp;<tt style='color:") + colour + QLatin1String("'>") + tag
               + QLatin1String("</tt>&nbsp;&nbsp;");
    }
    if (markup && spans && body.contains(QLatin1String("<tt"))
        && body.count(QLatin1String("<tt")) == body.count(QLatin1String("<tt>"))) {
        const QString open = fixedFontSpan_.left(fixedFontSpan_.size() - 1) + QLatin1String("\">");
        QString swapped = body;
        swapped.replace(QLatin1String("<tt>"), open);
        swapped.replace(QLatin1String("</tt>"), QLatin1String("</span>"));
        out += swapped;
    } else {
        out += body;
    }
    *html = out;
    return true;
}

void MainWindow::appendLogLine(const QDateTime& time, int msgtype, const QString& text, bool markup)
{
    flushLogPane();
    QString html;
    if (!composeLogLine(time, msgtype, text, markup, &html))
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
    // Which lines are shown is known before any is composed: only the last
    // ones the pane keeps are.
    QVector<int> shownAt;
    shownAt.reserve(int(lines.size()));
    for (int i = 0; i < int(lines.size()); ++i) {
        if (firstShowing(lines.at(i).msgtext))
            shownAt.append(i);
    }
    if (!ui || !ui->logView || shownAt.isEmpty())
        return;
    // Lines that the pane's block limit would drop at once are not laid out.
    const int limit = ui->logView->maximumBlockCount();
    const int from = limit > 0 && shownAt.size() > limit ? shownAt.size() - limit : 0;
    QStringList shown;
    shown.reserve(shownAt.size() - from);
    // One date-time per second of lines.
    qint64 at = -1;
    QDateTime time;
    for (int k = from; k < shownAt.size(); ++k) {
        const VX_LoggerEvent::Line& l = lines.at(shownAt.at(k));
        if (l.msgtime != at) {
            at = l.msgtime;
            time = QDateTime::fromSecsSinceEpoch(at);
        }
        QString html;
        if (composeLogLine(time, l.msgtype, l.msgtext, l.markup, &html, false))
            shown.append(html);
    }
    // One block per line, as a line appended alone makes it.
    QString joined;
    int size = 0;
    for (const QString& html : shown)
        size += html.size() + 11;
    joined.reserve(size);
    for (const QString& html : shown)
        joined += QLatin1String("<div>") + html + QLatin1String("</div>");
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
        if (int(pendingLog_.size()) > 2 * limit) {
            const int drop = int(pendingLog_.size()) - limit;
            for (int i = 0; i < drop; ++i)
                firstShowing(pendingLog_.at(i).msgtext);
            pendingLog_.erase(pendingLog_.begin(), pendingLog_.begin() + drop);
        }
        return;
    }
    if (!logFlushTimer_.isActive()) {
        const qint64 since = sinceLogFlush_.isValid() ? sinceLogFlush_.elapsed() : logFlushInterval;
        logFlushTimer_.start(int(qBound<qint64>(0, logFlushInterval - since, logFlushInterval)), this);
    }
}

bool MainWindow::firstShowing(const QString& text)
{
    int end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    const QStringRef line = text.leftRef(end);
    if (!line.endsWith(QLatin1String("FIXME!")))
        return true;
    const QString key = line.left(line.size() - 6).toString();
    if (fixmeSeen.contains(key))
        return false;
    fixmeSeen.insert(key);
    return true;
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
        showStaleSystemTexts();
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
    applyNetPreset(ui->netMaxRateOut, index, netAutoOut);
}

void MainWindow::on_netMaxRateInComboBox_activated(int index)
{
    applyNetPreset(ui->netMaxRateIn, index, netAutoIn);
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

// The object's own setup panel; an empty one while nothing is selected.
QWidget* MainWindow::setupPanelFor(AppObject* object, QWidget* parent)
{
    return object ? AppSetupItemWidgets::setupPanel(object, parent) : new QWidget(parent);
}
