/*
 * Shows the host's update settings in a modeless dialog that opens itself, and passes each change
 * on at once, so there is nothing to confirm or cancel.
 */
#include "AppUpdateDialog.h"
#include "ui_AppUpdateDialog.h"

#include "AppHost.h"

AppUpdateDialog::AppUpdateDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowFlags())
    , ui(new Ui_AppUpdateDialog)
{
    ui->setupUi(this);
    AppHost* host = appHost();
    if (host) {
        ui->autoCheckForUpdatesCheckbox->setChecked(host->webAutoCheck());
        ui->autoInstallUpdatedPluginsCheckbox->setChecked(host->webAutoUpdate());
        // Unlike setChecked(), which emits no clicked(), this can emit valueChanged, and the slot
        // below then writes the number back to the host.
        ui->updateCheckInterval->setValue(host->webCheckInterval());
    }
    connect(ui->checkForUpdatesButton, &QPushButton::clicked, this, [] {
        if (AppHost* h = appHost())
            h->webUpdateCheck();
    });
    setModal(false);
    setWindowTitle(tr("Updates"));
    // The dialog must be created with new, and a pointer kept to it dangles once it is closed.
    setAttribute(Qt::WA_DeleteOnClose);
    show();
}

AppUpdateDialog::~AppUpdateDialog()
{
    delete ui;
}

void AppUpdateDialog::on_autoCheckForUpdatesCheckbox_clicked(bool checked)
{
    if (AppHost* host = appHost())
        host->setWebAutoCheck(checked);
}

void AppUpdateDialog::on_autoInstallUpdatedPluginsCheckbox_clicked(bool checked)
{
    if (AppHost* host = appHost())
        host->setWebAutoUpdate(checked);
}

void AppUpdateDialog::on_updateCheckInterval_valueChanged(int value)
{
    // The interval never goes below 1: both 0 and -5 are stored as 1.
    if (AppHost* host = appHost())
        host->setWebCheckInterval(value <= 0 ? 1 : value);
}
