/*
 * Feeds the input panel from the shared AppRawInput model: its rows fill the device list, and the
 * current or changed row fills the detail fields. A model reset renews the text shown for an empty
 * list. Live events reach the result label only through a connection that the show-events button
 * makes and breaks. The methods that need the model fetch it anew and do nothing when there is
 * none.
 */
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "AppListView.h"
#include "AppRawInput.h"
#include "AppRawInputDialog.h"
#include "RawInputDevice.h"

// Input panel: the input devices, the shown device's details, the live event
// display and the mouse capture key. Inputs are only shown here, never logged.

void MainWindow::initInputPanel()
{
    AppRawInput* model = AppRawInput::instance();
    if (!model)
        return;
    model->refresh();
    ui->inputDeviceList->setModel(model);
    // An empty list says why it is empty.
    const auto showWhyEmpty = [this, model] {
        ui->inputDeviceList->setEmptyText(tr("No input device was found.") + QLatin1Char('\n')
                                          + model->emptyReason());
    };
    // The refresh above ran before the reset signal was connected, so the text is set once by
    // hand.
    showWhyEmpty();
    connect(model, &QAbstractItemModel::modelReset, this, showWhyEmpty);
    connect(ui->inputDeviceList, &AppListView::currentIndexChanged, this,
            qOverload<QModelIndex>(&MainWindow::refreshInputDeviceDetails));
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex&) { refreshInputDeviceDetails(first); });
}

void MainWindow::refreshInputDeviceDetails(QModelIndex index)
{
    // An invalid index means the list's current row. If that is invalid too, row -1 goes to
    // deviceAt, and its result fills the fields in the same way.
    if (!index.isValid())
        index = ui->inputDeviceList->currentIndex();
    AppRawInput* model = AppRawInput::instance();
    if (!model)
        return;
    const RawInputDevice device = model->deviceAt(index.isValid() ? index.row() : -1);
    ui->inputDeviceName->setText(device.name);
    ui->inputDeviceType->setText(device.typeName());
    ui->inputDeviceId->setText(device.devidText());
    ui->inputDeviceError->setText(device.error.isEmpty() ? tr("None") : device.error);
    ui->inputDeviceButtonsCount->setText(QString::number(device.buttons));
    ui->inputDeviceValuesCount->setText(QString::number(device.values));
}

void MainWindow::refreshInputDeviceDetails()
{
    refreshInputDeviceDetails(QModelIndex());
}

void MainWindow::rawInput(QByteArray devid, QString control, int item, int val, int flags)
{
    if (AppRawInput* model = AppRawInput::instance())
        ui->inputDeviceTestResult->setText(model->describeInput(devid, control, item, val, flags));
}

void MainWindow::on_inputDeviceMouseKeyButton_clicked()
{
    const AppRawInputDialog::Choice choice = AppRawInputDialog::choose();
    // A dialog that was not accepted leaves both the label and mouseCaptureControl as they were,
    // so the two stay in step.
    if (!choice.accepted)
        return;
    ui->inputDeviceMouseKey->setText(choice.text);
    mouseCaptureControl = choice.control;
}

void MainWindow::on_inputDeviceShowEvents_clicked(bool checked)
{
    AppRawInput* model = AppRawInput::instance();
    if (!model)
        return;
    // Dropping the old connection first keeps at most one alive; two connections would handle each
    // event twice. Disconnecting an empty handle does nothing.
    disconnect(inputEventsConnection);
    inputEventsConnection = QMetaObject::Connection();
    if (checked) {
        inputEventsConnection = connect(model, &AppRawInput::rawInput, this, &MainWindow::rawInput);
        ui->inputDeviceTestResult->setText(tr("Waiting for an event"));
    } else {
        ui->inputDeviceTestResult->clear();
    }
}

void MainWindow::on_inputDeviceRefreshButton_clicked()
{
    if (AppRawInput* model = AppRawInput::instance())
        model->refresh();
}
