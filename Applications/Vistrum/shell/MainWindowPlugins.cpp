#include "MainWindow.h"
#include "ui_MainWindow.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QPushButton>

#include <algorithm>

#include "AppLibrary.h"
#include "AppState.h"
#include "PluginInfo.h"

// Plug-in scan and loading, and the plug-in panel.

namespace {

bool libraryLessThan(const AppLibrary* a, const AppLibrary* b)
{
    if (!a || !b)
        return false;
    return a->pluginInfo.id < b->pluginInfo.id;
}

bool isTrusted(const PluginInfo& info)
{
    return !info.trustHash.isEmpty() && info.trustHash == info.calculatedHash;
}

// The start test: enabled, a description with an id, API 5.0.
bool passesStartTest(const PluginInfo& info)
{
    return info.enabled && info.xmlOffset >= 0 && !info.id.isEmpty() && info.apiMajor == 5 && info.apiMinor <= 0;
}

} // namespace

QList<AppLibrary*> MainWindow::libraries() const
{
    if (!pluginRoot_)
        return QList<AppLibrary*>();
    QList<AppLibrary*> list = pluginRoot_->findChildren<AppLibrary*>(QString(), Qt::FindDirectChildrenOnly);
    std::sort(list.begin(), list.end(), libraryLessThan);
    return list;
}

// One scan step: every new file up to the first library that passes the
// start test, which is started; true when there was one.
bool MainWindow::loadPlugin()
{
    const AppState* state = AppState::instance();
    if (!state || !pluginRoot_)
        return false;

    QList<AppLibrary*> known = libraries();
    const QFileInfoList entries =
        QDir(state->dirPlugins()).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (!QLibrary::isLibrary(entry.fileName()))
            continue;
        const bool isKnown = std::any_of(known.cbegin(), known.cend(), [&entry](const AppLibrary* lib) {
            return lib->pluginInfo.fileInfo == entry;
        });
        if (isKnown)
            continue;

        PluginInfo info;
        QString error = info.read(entry);
        if (info.xmlOffset < 0)
            continue;
        const QString base = entry.completeBaseName();
        if (info.id.isEmpty()) {
            qWarning() << base << "has incorrectly formatted plugin data";
            continue;
        }
        if (info.apiMajor != 5) {
            qWarning() << base << "uses API" << info.apiMajor << "while this Vistrum requires API" << 5;
            continue;
        }
        if (info.signatureState == PluginInfo::Signed)
            error = info.verify();

        bool listOnly = false;
        switch (info.signatureState) {
        case PluginInfo::Verified:
            break;
        case PluginInfo::NoSignature:
        case PluginInfo::BlankSignature:
        case PluginInfo::Signed:
            if (!isTrusted(info)) {
                qWarning() << "untrusted plugin" << entry.fileName() << ":" << error;
                // Listed, stopped, so the user can trust it in the plug-in panel.
                listOnly = true;
            }
            break;
        case PluginInfo::BadSignature:
            qWarning() << base << "is corrupted:" << error;
            continue;
        default:
            qWarning() << "failed to examine" << entry.fileName() << ":" << error;
            continue;
        }

        AppLibrary* lib = new AppLibrary(info, pluginRoot_);
        lib->init();
        known.append(lib);

        if (listOnly || !passesStartTest(lib->pluginInfo)) {
            lib->stop();
            continue;
        }
        lib->crashCount = 0;
        if (lib->mayStart())
            lib->start();
        refreshPluginList();
        refreshPluginDetails();
        return true;
    }
    refreshPluginList();
    refreshPluginDetails();
    return false;
}

void MainWindow::stateChanged(AppId id)
{
    AppLibrary* lib = qobject_cast<AppLibrary*>(id.appObject());
    if (!lib)
        return;
    if (lib->state() == AppLibrary::Running)
        lib->layoutChanged(layoutPath_, layoutName_);
    refreshPluginList();
    emit libraryStateChanged(id);
}

void MainWindow::refreshPluginList()
{
}

void MainWindow::refreshPluginDetails()
{
}

void MainWindow::on_AutoVerifyCheckbox_clicked(bool)
{
}

void MainWindow::on_pluginList_activated(QModelIndex)
{
}

void MainWindow::on_TrustCheckBox_clicked(bool)
{
}

void MainWindow::on_VerifyButton_clicked()
{
}

void MainWindow::on_LoadButton_clicked()
{
}

void MainWindow::on_checkForPluginsButton_clicked()
{
    ui->checkForPluginsButton->setEnabled(false);
    loadPlugin();
    ui->checkForPluginsButton->setEnabled(true);
}
