#include "MainWindow.h"
#include "ui_MainWindow.h"

#include <QGraphicsItem>
#include <QSpinBox>
#include <QTransform>

#include "AppObject.h"
#include "AppAboutDialog.h"
#include "AppDebugDialog.h"
#include "AppDevice.h"
#include "AppGraphicsScene.h"
#include "AppLibrary.h"
#include "AppWelcomeDialog.h"
#include "LogHtml.h"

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

void MainWindow::appendLogLine(const QDateTime& time, int msgtype, const QString& text)
{
    QString tag;
    QString colour;
    switch (msgtype) {
    case QtWarningMsg:
        tag = QStringLiteral("WRN");
        colour = QStringLiteral("orange");
        break;
    case QtCriticalMsg:
        tag = QStringLiteral("ERR");
        colour = QStringLiteral("red");
        break;
    case QtFatalMsg:
        tag = QStringLiteral("FAT");
        colour = QStringLiteral("red");
        break;
    default:
        tag = QStringLiteral("DBG");
        colour = QStringLiteral("green");
        break;
    }

    const bool markup = LogHtml::take(text);
    QString line = text;
    while (!line.isEmpty() && line.at(line.size() - 1).isSpace())
        line.chop(1);
    if (line.endsWith(QLatin1String("FIXME!"))) {
        line.chop(6);
        if (fixmeSeen.contains(line))
            return;
        fixmeSeen.insert(line);
        tag = QStringLiteral("FIX");
        colour = QStringLiteral("blue");
    }

    if (!ui || !ui->logView)
        return;
    ui->logView->appendHtml(time.toString(QStringLiteral("yyyy-MM-dd'&nbsp;'hh:mm:ss"))
                            + QStringLiteral("&nbsp;&nbsp;<tt style='color:") + colour + QStringLiteral("'>")
                            + tag + QStringLiteral("</tt>&nbsp;&nbsp;")
                            + (markup ? line : line.toHtmlEscaped()));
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
    return object ? object->createSetupWidget(parent) : new QWidget(parent);
}
