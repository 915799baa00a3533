#include "SealwrightWindow.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>

#include "AppFileDialog.h"
#include "AppMessageBox.h"
#include "LibrarySuffix.h"
#include "PluginInfo.h"
#include "ui_SealwrightWindow.h"

namespace {

QSettings* openSettings(QObject* parent)
{
    return new QSettings(QStringLiteral("Quellmark"), QStringLiteral("Sealwright"), parent);
}

QString folderOf(const QString& path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).path();
}

} // namespace

SealwrightWindow::SealwrightWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui_SealwrightWindow)
{
    ui->setupUi(this);
    ui->buttonBox->addButton(new QPushButton(tr("&Read sig"), ui->buttonBox), QDialogButtonBox::ActionRole);
    ui->buttonBox->addButton(new QPushButton(tr("&Write sig"), ui->buttonBox), QDialogButtonBox::AcceptRole);

    QScopedPointer<QSettings> settings(openSettings(nullptr));
    ui->dllFileName->setText(settings->value(QStringLiteral("sharedlib")).toString());
    ui->privateKeyFileName->setText(settings->value(QStringLiteral("privatekey")).toString());
    ui->publicKeyURL->setText(settings->value(QStringLiteral("publicurl")).toString());
}

SealwrightWindow::~SealwrightWindow()
{
    delete ui;
}

QString SealwrightWindow::setDllFileName(const QString& fileName)
{
    const QFileInfo info(fileName);
    QString shown = fileName;
    if (!(info.isFile() && fileName.endsWith(QLatin1String(kLibrarySuffix))))
        shown = fileName + QLatin1String(kLibrarySuffix);
    ui->dllFileName->setText(shown);
    return shown;
}

void SealwrightWindow::setPrivateKeyFileName(const QString& fileName)
{
    ui->privateKeyFileName->setText(fileName);
}

void SealwrightWindow::setPublicKeyURL(const QString& url)
{
    ui->publicKeyURL->setText(url);
}

void SealwrightWindow::closeEvent(QCloseEvent* event)
{
    QScopedPointer<QSettings> settings(openSettings(nullptr));
    settings->setValue(QStringLiteral("sharedlib"), ui->dllFileName->text());
    settings->setValue(QStringLiteral("privatekey"), ui->privateKeyFileName->text());
    settings->setValue(QStringLiteral("publicurl"), ui->publicKeyURL->text());
    settings->sync();
    QMainWindow::closeEvent(event);
}

void SealwrightWindow::on_buttonBox_clicked(QAbstractButton* button)
{
    if (ui->buttonBox->buttonRole(button) == QDialogButtonBox::ActionRole)
        readSignature();
}

void SealwrightWindow::on_buttonBox_rejected()
{
    close();
}

void SealwrightWindow::on_buttonBox_accepted()
{
    writeSignature();
}

void SealwrightWindow::on_generateKeysButton_clicked()
{
    // The signature area is an unkeyed digest: there are no keys to make.
}

void SealwrightWindow::on_selectDLLButton_clicked()
{
    const QString filter = tr("Dynamic libraries (%1)").arg(QLatin1Char('*') + QLatin1String(kLibrarySuffix));
    ui->dllFileName->setText(AppFileDialog::getOpenFileName(this, tr("Select DLL to sign"),
                                                            folderOf(ui->dllFileName->text()), filter));
}

void SealwrightWindow::on_selectPrivateKeyFileButton_clicked()
{
    ui->privateKeyFileName->setText(AppFileDialog::getOpenFileName(this, tr("Select private keyfile"),
                                                                   folderOf(ui->privateKeyFileName->text()),
                                                                   tr("Keyfiles (*.pem *.der)")));
}

void SealwrightWindow::showStatus(const QString& text)
{
    ui->statusBar->showMessage(text);
}

void SealwrightWindow::clearStatus()
{
    ui->statusBar->clearMessage();
}

void SealwrightWindow::readSignature()
{
    showStatus(tr("Verifying library"));
    PluginInfo info;
    info.read(QFileInfo(ui->dllFileName->text()));
    const QString result = info.verify();
    clearStatus();
    if (!result.isEmpty())
        AppMessageBox::critical(this, tr("Failed"), tr("The library could not be verified\n") + result);
    else
        AppMessageBox::information(this, tr("Success"), tr("The library verified successfully!"));
}

void SealwrightWindow::writeSignature()
{
    const QFileInfo file(ui->dllFileName->text());
    showStatus(tr("Reading shared library"));
    PluginInfo info;
    QString result = info.read(file);
    clearStatus();
    if (!result.isEmpty()) {
        AppMessageBox::critical(this, tr("Error reading library"), result);
        return;
    }
    if (info.signatureState() == PluginInfo::NoSignature) {
        AppMessageBox::critical(this, tr("The library doesn't have a signature area."), QString());
        return;
    }
    if (info.signatureState() != PluginInfo::BlankSignature
        && AppMessageBox::question(this, tr("Proceed?"), tr("The signature isn't blank. Continue anyway?"),
                                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               != QMessageBox::Yes)
        return;

    showStatus(tr("Creating signature"));
    result = info.buildSignature();
    clearStatus();
    if (!result.isEmpty()) {
        AppMessageBox::critical(this, tr("Error"), tr("Error creating signature\n%1").arg(result));
        return;
    }

    showStatus(tr("Writing signature"));
    result = info.writeSignature();
    clearStatus();
    if (!result.isEmpty()) {
        AppMessageBox::critical(this, tr("Error"), tr("Can't write signature to library\n%1").arg(result));
        return;
    }

    // What counts is what the file now holds: read it again and verify that.
    showStatus(tr("Verifying signature"));
    PluginInfo written;
    result = written.read(file);
    if (result.isEmpty())
        result = written.verify();
    clearStatus();
    if (!result.isEmpty()) {
        if (AppMessageBox::question(this, tr("Warning!"),
                                    tr("That combination didn't verify successfully.\n%1\nDo you want to clear the "
                                       "signature?")
                                        .arg(result),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes) {
            const QString cleared = info.writeBlankSignature();
            if (!cleared.isEmpty())
                AppMessageBox::critical(this, tr("Error"), tr("Can't write signature to library\n%1").arg(cleared));
        }
        return;
    }
    AppMessageBox::information(this, tr("Success"), tr("The plugin has been signed."));
}
