#include "MainWindow.h"
#include "ui_MainWindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFont>
#include <QListWidgetItem>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QSignalBlocker>

#include "AppDevice.h"
#include "AppDeviceChoice.h"
#include "AppGraphicsScene.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppLibraryThread.h"
#include "AppMessageBox.h"
#include "AppSetupItemWidgets.h"
#include "EventBase.h"
#include "Events.h"

// Output device panel and screenshots.

namespace {

AppDevice* deviceOfRow(const QListWidgetItem* item)
{
    if (!item)
        return nullptr;
    return qobject_cast<AppDevice*>(AppId(item->data(Qt::UserRole).toInt()).appObject());
}

} // namespace

void MainWindow::refreshDeviceList()
{
    if (!ui)
        return;
    QListWidget* list = ui->outputDeviceList;
    // The rows' check boxes are set here, not by the user.
    const QSignalBlocker quiet(list);
    list->clear();

    const QList<AppDevice*> devices = AppDeviceChoice::offered(libraries());
    for (const AppDevice* device : devices) {
        QListWidgetItem* item = new QListWidgetItem(device->name, list);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setData(Qt::UserRole, device->id.toInt());
        item->setToolTip(device->id.toString());
    }

    const int row = chooseDevice(devices, outputDevice);
    // Whatever happens below, the current device's row carries the mark.
    struct MarkCurrent
    {
        QListWidget* list;
        ~MarkCurrent() { markCurrentDeviceRow(list); }
    } mark{list};
    if (row < 0)
        return;
    AppDevice* chosen = devices.at(row);
    AppDevice* current = AppDevice::current();
    if (current->isUsable() && current->id == chosen->id)
        return;
    // A new object for the device already current changes nothing.
    if (!chosen->isUsable() || chosen->devid == current->devid)
        return;

    if (!AppDevice::setCurrent(chosen))
        return;

    const int w = chosen->width;
    const int h = chosen->height;
    scene_->setSceneRect(0, 0, w, h);
    if (instanceTree_)
        instanceTree_->fitRootToDevice();
    // The root takes the device's name, which the panel's boxes show.
    refreshInstanceDetails();
    AppGraphicsView* view = ui->layoutView;
    // The splitter keeps the panels as wide as they are now: a smaller
    // device area would otherwise let them take the canvas's width back.
    // Not laid out yet (not shown), its sizes are no widths to keep.
    if (ui->splitterVLeft->isVisible())
        ui->splitterVLeft->setSizes(ui->splitterVLeft->sizes());
    view->setMinimumForArea(w, h);
    view->setSceneRect(-w, -h, 3 * w, 3 * h);
    view->centerOn(w / 2, h / 2);
    ui->outputDeviceSettings->setWidget(AppSetupItemWidgets::setupPanel(chosen, ui->outputDeviceSettings));

    qDebug() << "Device changed to" << chosen->id.toString();
    for (AppLibrary* lib : libraries())
        lib->id.postLibEvent(new EventDeviceChanged(w, h, chosen->depth), EventDeviceChanged::priority());
    // The new device shows nothing until it is sent a frame: the layout as
    // it is now is one, whether or not anything in it changes.
    sceneChanged({scene_->sceneRect()});
}

// The current device's row is bold and checked, every other row plain.
void MainWindow::markCurrentDeviceRow(QListWidget* list)
{
    const QSignalBlocker quiet(list);
    const AppDevice* current = AppDevice::current();
    const int currentId = current->isUsable() ? current->id.toInt() : 0;
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        const bool isCurrent = currentId != 0 && item->data(Qt::UserRole).toInt() == currentId;
        QFont font = item->font();
        font.setWeight(isCurrent ? 75 : QFont::Normal);
        item->setFont(font);
        item->setCheckState(isCurrent ? Qt::Checked : Qt::Unchecked);
    }
}

// A row's check box chooses its device as activating the row does; the
// current device's box cannot be cleared (choosing none is not offered).
void MainWindow::on_outputDeviceList_itemChanged(QListWidgetItem* item)
{
    if (!item)
        return;
    AppDevice* device = deviceOfRow(item);
    const bool isCurrent = device && device == AppDevice::current() && device->isUsable();
    if (item->checkState() == Qt::Checked && device && !isCurrent) {
        // Later: the list is rebuilt, and the item goes with it.
        QPointer<AppDevice> chosen(device);
        QMetaObject::invokeMethod(
            this,
            [this, chosen] {
                if (!chosen)
                    return;
                outputDevice = AppDeviceChoice::devidText(chosen->devid);
                refreshDeviceList();
            },
            Qt::QueuedConnection);
        return;
    }
    markCurrentDeviceRow(ui->outputDeviceList);
}

void MainWindow::on_outputDeviceList_itemActivated(QListWidgetItem* item)
{
    AppDevice* device = deviceOfRow(item);
    if (!device)
        return;
    outputDevice = AppDeviceChoice::devidText(device->devid);
    refreshDeviceList();
}

void MainWindow::on_outputDeviceList_currentItemChanged(QListWidgetItem* current, QListWidgetItem*)
{
    AppDevice* device = deviceOfRow(current);
    AppLibrary* lib = device && device->isUsable() ? qobject_cast<AppLibrary*>(device->parent()) : nullptr;
    if (lib) {
        ui->outputDeviceName->setText(device->name);
        ui->outputDeviceResolution->setText(
            QStringLiteral("%1x%2, %3 bpp").arg(device->width).arg(device->height).arg(device->depth));
        ui->outputDeviceButtons->setText(QStringLiteral("?"));
        ui->outputDeviceLogo->setPixmap(QPixmap::fromImage(device->logo));
        ui->outputDriverName->setText(lib->pluginInfo.id());
        ui->outputDriverFile->setText(lib->objectName());
        ui->outputDriverDescription->setText(lib->pluginInfo.shortDesc());
        ui->outputDriverHomepage->setText(lib->pluginInfo.homepageUrl());
        ui->outputDriverAuthor->setText(lib->pluginInfo.author());
        const unsigned crashes = lib->crashCount;
        ui->outputDriverCrashes->setText(crashes == 0 ? tr("None") : QString::number(crashes));
        ui->outputDriverLogo->setPixmap(QPixmap());
        ui->outputDeviceSettings->setWidget(AppSetupItemWidgets::setupPanel(device, ui->outputDeviceSettings));
        return;
    }
    const QString none = QStringLiteral("-");
    for (QLabel* label : {ui->outputDeviceName, ui->outputDeviceResolution, ui->outputDeviceButtons,
                          ui->outputDriverName, ui->outputDriverFile, ui->outputDriverDescription,
                          ui->outputDriverHomepage, ui->outputDriverAuthor, ui->outputDriverVerifyURL})
        label->setText(none);
    ui->outputDriverCrashes->setText(tr("None"));
    ui->outputDeviceLogo->clear();
    ui->outputDriverLogo->clear();
    delete ui->outputDeviceSettings->takeWidget();
}

void MainWindow::on_outputRefresh_clicked()
{
    ui->outputRefresh->setEnabled(false);
    // Each starts again once its thread has ended; nothing here waits for that.
    for (AppLibrary* lib : libraries()) {
        const AppLibraryThread* thread = lib->libThread();
        if (thread && thread->libLibrary() && (!lib->hasClasses || lib->hasDevices))
            lib->request(AppLibrary::Restart);
    }
    ui->outputRefresh->setEnabled(true);
}

QString MainWindow::screenshotFileName(const QString& folder)
{
    // The first free number, however many are taken: none is written over.
    for (qint64 n = 0;; ++n) {
        const QString name = QStringLiteral("%1/screenshot-%2.png").arg(folder).arg(n, 2, 10, QLatin1Char('0'));
        if (!QFile::exists(name))
            return name;
    }
}

void MainWindow::screenShot()
{
    const AppDevice* device = AppDevice::current();
    if (!device->isUsable())
        return;
    const QImage image = renderLayout(device, Qt::IgnoreAspectRatio);
    const QString name = screenshotFileName(layout_.folder());
    if (!image.save(name)) {
        qWarning() << "Failed to save screenshot" << name;
        AppMessageBox::warning(this, tr("Screenshot"), tr("Failed to save %1").arg(name));
    }
}

void MainWindow::on_actionScreenshot_triggered()
{
    screenShot();
}
