#include "MainWindow.h"
#include "ui_MainWindow.h"

#include <QDebug>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextDocument>

#include <algorithm>

#include "AppLibrary.h"
#include "AppMessageBox.h"
#include "AppPluginItemDelegate.h"
#include "AppSetupItemWidgets.h"
#include "AppState.h"
#include "HostFit.h"
#include "PluginFileCheck.h"
#include "PluginInfo.h"
#include "RefusedRevision.h"

// Plug-in scan and loading, and the plug-in panel.

namespace {

bool libraryLessThan(const AppLibrary* a, const AppLibrary* b)
{
    if (!a || !b)
        return false;
    return a->pluginInfo.id() < b->pluginInfo.id();
}

// A reason holds words from files and servers: a tool tip would take what
// looks like markup as markup.
QString plainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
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

QList<QObject*> MainWindow::libraryObjects() const
{
    QList<QObject*> objects;
    for (AppLibrary* lib : libraries())
        objects.append(lib);
    return objects;
}

// One scan step; the panel shows what it found.
bool MainWindow::loadPlugin()
{
    const AppState* state = AppState::instance();
    if (!state || !pluginRoot_)
        return false;
    const bool started = pluginScan_.step(pluginRoot_, state->dirPlugins(), libraries());
    refreshPluginList();
    refreshPluginDetails();
    return started;
}

void MainWindow::stateChanged(AppId id)
{
    AppLibrary* lib = qobject_cast<AppLibrary*>(id.appObject());
    if (!lib)
        return;
    if (lib->state() == AppLibrary::Running)
        lib->layoutChanged(layout_.folder(), layout_.name());
    refreshPluginList();
    emit libraryStateChanged(id);
}

void MainWindow::refreshPluginList()
{
    QListWidget* list = ui->pluginList;
    const QModelIndex current = list->currentIndex();
    const int currentRow = current.row();
    const bool hadCurrent = current.row() >= 0 && current.column() >= 0 && current.model();
    list->setUpdatesEnabled(false);
    list->clear();

    for (AppLibrary* lib : libraries()) {
        const int state = lib->state();
        // A library that failed to load stays listed with the loader's
        // reason; the scan does not try it again, the Load button may.
        if (state == AppLibrary::Orphanage)
            continue;

        auto* item = new QListWidgetItem(nullptr, QListWidgetItem::Type);
        item->setData(Qt::DecorationRole, statusPixmap(state));
        item->setData(Qt::DisplayRole, lib->pluginInfo.id());
        item->setData(AppPluginItemDelegate::LibraryNameRole, lib->objectName());
        item->setData(AppPluginItemDelegate::ShortDescRole, lib->pluginInfo.shortDesc());
        // What runs: an update may wait on disk for the next start.
        item->setData(AppPluginItemDelegate::VersionRole, lib->runningInfo().version());
        item->setData(AppPluginItemDelegate::RevisionRole, lib->runningInfo().revision());
        item->setData(AppPluginItemDelegate::AnnouncedRevisionRole, announcedRevision(lib->pluginInfo.id()));
        // The row says why a listed library cannot be loaded; the delegate
        // may cut the text, the tool tip keeps it whole.
        QString error = lib->error().isEmpty() ? AppPluginScan::untrustedReason(lib->pluginInfo) : lib->error();
        if (error.isEmpty())
            error = refusalShown(lib);
        item->setData(AppPluginItemDelegate::ErrorRole, error);
        item->setToolTip(plainToolTip(error));
        list->addItem(item);
    }

    if (hadCurrent)
        list->setCurrentRow(qMin(currentRow, list->count() - 1));
    else
        list->setCurrentRow(0);
    list->setUpdatesEnabled(true);
}

QString MainWindow::refusalShown(const AppLibrary* lib) const
{
    const int installed = lib->pluginInfo.revision();
    const int announced = announcedRevision(lib->pluginInfo.id());
    // The offered revision's own refusal, or without a newer offer the
    // last revision refused.
    if (announced > installed)
        return RefusedRevision::of(lib->pluginInfo.fileInfo(), announced).reason;
    return RefusedRevision::newestAbove(lib->pluginInfo.fileInfo(), installed).reason;
}

QPixmap MainWindow::statusPixmap(int state)
{
    switch (state) {
    case AppLibrary::Crashed:
        return QPixmap(QStringLiteral(":/vistrum/images/red16.png"));
    case AppLibrary::Running:
        return QPixmap(QStringLiteral(":/vistrum/images/green16.png"));
    default:
        return QPixmap(QStringLiteral(":/vistrum/images/gray16.png"));
    }
}

AppLibrary* MainWindow::libraryOfRow(const QListWidgetItem* item) const
{
    if (!item)
        return nullptr;
    return AppLibrary::fromId(item->data(AppPluginItemDelegate::LibraryNameRole).toString());
}

void MainWindow::refreshPluginDetails()
{
    const QList<QListWidgetItem*> selected = ui->pluginList->selectedItems();
    AppLibrary* lib = selected.isEmpty() ? nullptr : libraryOfRow(selected.first());
    QPushButton* update = ui->updatePluginButton;
    disconnect(update, &QPushButton::clicked, nullptr, nullptr);

    if (!lib) {
        update->hide();
        for (QLabel* label : {ui->NameValue, ui->VersionValue, ui->FileValue, ui->AuthorValue, ui->HomepageValue,
                              ui->PluginComments, ui->Logo, ui->VerifyURL, ui->CrashCounter, ui->Integrity})
            label->clear();
        ui->VerifyButton->setEnabled(false);
        ui->TrustCheckBox->setEnabled(false);
        ui->LoadButton->setEnabled(false);
        delete ui->pluginSettingsArea->takeWidget();
        return;
    }

    PluginInfo& info = lib->pluginInfo;

    // The feed is looked up by the plug-in's own id, the key its entries carry.
    const int announced = announcedRevision(info.id());
    // A revision refused here is fetched again only by hand, the reason
    // beside the button.
    if (announced > 0 && announced != info.revision()) {
        const RefusedRevision refused = RefusedRevision::of(info.fileInfo(), announced);
        if (refused.refuses(announced))
            update->setText(tr("Try revision %1 again").arg(announced));
        else
            update->setText(info.revision() < announced ? QStringLiteral("Update")
                                                      : tr("Downgrade to revision %1").arg(announced));
        update->setToolTip(plainToolTip(refused.reason));
        update->show();
        connect(update, &QPushButton::clicked, lib, &AppLibrary::requestWebUpdate);
    } else {
        update->hide();
    }

    ui->pluginSettingsArea->setWidget(AppSetupItemWidgets::setupPanel(lib, ui->pluginSettingsArea));

    ui->NameValue->setText(info.id());
    ui->VersionValue->setText(info.version());
    ui->FileValue->setText(info.fileInfo().fileName());
    ui->AuthorValue->setText(info.author());
    ui->HomepageValue->setText(info.homepageUrl());
    const QRegularExpression link(QStringLiteral("<a href=\"([^\"]*)\">"),
                                  QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = link.match(info.homepageUrl());
    ui->HomepageValue->setToolTip(match.hasMatch() ? match.captured(1) : QString());
    ui->PluginComments->setText(info.longDesc());
    ui->Logo->setPixmap(QPixmap());
    ui->CrashCounter->setText(lib->crashCount == 0 ? tr("None") : QString::number(lib->crashCount.load()));
    ui->TrustCheckBox->setChecked(lib->isTrusted());

    showIntegrity(info);
    showLoadButton(lib);
}

void MainWindow::showIntegrity(PluginInfo& info)
{
    // An integrity check only: the digest says the file is unchanged, not who made it.
    switch (info.signatureState()) {
    case PluginInfo::Verified:
        ui->Integrity->setText(QStringLiteral("<span style=\"color:green\">%1</span>").arg(tr("Verified")));
        ui->VerifyButton->setEnabled(true);
        ui->TrustCheckBox->setEnabled(true);
        break;
    case PluginInfo::BadSignature:
        ui->Integrity->setText(QStringLiteral("<span style=\"color:red\">%1</span>").arg(tr("Corrupted")));
        ui->VerifyButton->setEnabled(true);
        ui->TrustCheckBox->setChecked(false);
        ui->TrustCheckBox->setEnabled(false);
        info.setTrusted(false);
        break;
    case PluginInfo::Signed:
        ui->Integrity->setText(tr("Unverified"));
        ui->VerifyButton->setEnabled(true);
        ui->TrustCheckBox->setEnabled(true);
        break;
    default:
        ui->Integrity->setText(tr("Unknown"));
        ui->VerifyButton->setEnabled(false);
        ui->TrustCheckBox->setEnabled(true);
        break;
    }
}

void MainWindow::showLoadButton(const AppLibrary* lib)
{
    ui->LoadButton->setEnabled(AppPluginScan::mayLoadByHand(lib) && !HostFit::of(lib->pluginInfo).loaderRefuses());
    switch (lib->state()) {
    case AppLibrary::LoadFailed:
    case AppLibrary::Stopped:
        ui->LoadButton->setText(tr("Load"));
        break;
    case AppLibrary::Crashed:
        ui->LoadButton->setText(tr("Reload"));
        break;
    case AppLibrary::Running:
        ui->LoadButton->setText(tr("Unload"));
        break;
    default:
        break;
    }
}

void MainWindow::on_AutoVerifyCheckbox_clicked(bool checked)
{
    ui->AutoLoadCheckbox->setChecked(false);
    ui->AutoLoadCheckbox->setEnabled(checked);
}

void MainWindow::on_pluginList_activated(QModelIndex)
{
    on_LoadButton_clicked();
}

void MainWindow::on_TrustCheckBox_clicked(bool checked)
{
    AppLibrary* lib = libraryOfRow(ui->pluginList->currentItem());
    if (!lib)
        return;
    PluginInfo& info = lib->pluginInfo;
    if (!checked) {
        info.setTrusted(false);
        if (info.signatureState() != PluginInfo::Verified && lib->libThread() && lib->id.hasLibObject())
            lib->request(AppLibrary::Unload);
    } else if (info.signatureState() == PluginInfo::BadSignature) {
        const QMessageBox::StandardButton answer = AppMessageBox::warning(
            this, tr("WARNING"),
            tr("This plugin is either misrepresenting it's origin or it has been altered. It may be infected with a "
               "computer virus or it may be a trojan. You are strongly advised to NOT continue with this action.\n\n"
               "Do you wish to continue?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer == QMessageBox::Yes) {
            info.setTrusted(true);
        } else {
            ui->TrustCheckBox->setChecked(false);
            info.setTrusted(false);
        }
    } else {
        info.setTrusted(true);
    }
    // The row's reason why it cannot be loaded goes or comes with the trust.
    refreshPluginList();
    refreshPluginDetails();
}

void MainWindow::on_VerifyButton_clicked()
{
    AppLibrary* lib = libraryOfRow(ui->pluginList->currentItem());
    if (!lib)
        return;
    // The file as it is now, not as it was when it was listed.
    bool busy = false;
    const QString readError = PluginFileCheck::readAgain(lib->pluginInfo, &busy);
    if (busy) {
        // A copy still under way says nothing about the file it will be:
        // the setting and the row stay as they were.
        AppMessageBox::warning(this, tr("Failed to verify"), tr("The plugin wasn't verified:\n%1").arg(readError),
                               QMessageBox::Ok);
        return;
    }
    const PluginInfo::Check result = lib->pluginInfo.check();
    const QString problem = !readError.isEmpty() ? readError : PluginInfo::checkText(result);
    if (!problem.isEmpty()) {
        lib->pluginInfo.setEnabled(false);
        // The row says why at once, as a scan would: a corrupted file by
        // its check, an unsigned one by its trust.
        if (!readError.isEmpty() || lib->pluginInfo.signatureState() == PluginInfo::BadSignature)
            lib->setError(problem);
        AppMessageBox::warning(this, tr("Failed to verify"), tr("The plugin didn't pass verification:\n%1").arg(problem),
                               QMessageBox::Ok);
    } else {
        AppMessageBox::information(this, tr("Verified OK!"), tr("The plugin passed verification."),
                                   QMessageBox::Ok);
    }
    // The row says what the file says now, and stays the current one even
    // where the file's id, and so its place in the list, changed.
    refreshPluginList();
    for (int i = 0; i < ui->pluginList->count(); ++i) {
        if (libraryOfRow(ui->pluginList->item(i)) == lib)
            ui->pluginList->setCurrentRow(i);
    }
    refreshPluginDetails();
}

void MainWindow::on_LoadButton_clicked()
{
    AppLibrary* lib = libraryOfRow(ui->pluginList->currentItem());
    if (!lib)
        return;
    PluginInfo& info = lib->pluginInfo;
    if (lib->state() == AppLibrary::Running) {
        // Refused while its thread is still ending; the row says why.
        if (lib->request(AppLibrary::Unload))
            info.setEnabled(false);
        return;
    }
    if (PluginFileCheck::isBeingWritten(info.fileInfo().filePath())) {
        // Nothing is known of the file until it is whole: the setting stays.
        qWarning() << lib->objectName() << "is not started: its file is being written; try again once it is complete";
        return;
    }
    // Activating a row comes here too. Refused when its file changed into
    // one that may not start: the details then show the file as it is.
    if (!lib->request(AppLibrary::Load))
        refreshPluginDetails();
}

void MainWindow::on_checkForPluginsButton_clicked()
{
    ui->checkForPluginsButton->setEnabled(false);
    loadPlugin();
    ui->checkForPluginsButton->setEnabled(true);
}
