#include "MainWindow.h"

#include "AppFileDialog.h"
#include "AppGlobals.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLayoutDocument.h"
#include "AppMessageBox.h"
#include "AppState.h"
#include "HeapRelease.h"

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>

namespace {

// The busy cursor while a layout is read, written or emptied, which can take
// seconds; put back when the work ends, however it ends, and before a box
// asks the user anything.
class BusyCursor
{
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { release(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
    void release()
    {
        if (!active_)
            return;
        active_ = false;
        QApplication::restoreOverrideCursor();
    }

private:
    bool active_ = true;
};

} // namespace

QString MainWindow::defaultLayoutPath() const
{
    return AppLayoutDocument::defaultFolder(appState_ ? appState_ : AppState::instance());
}

QString MainWindow::defaultLayoutName() const
{
    return AppLayoutDocument::defaultName();
}

void MainWindow::clearLayout()
{
    // All at once: one instance at a time, each removal renumbers the
    // siblings after it and each end searches the lists of the ones left.
    if (!instanceTree_)
        return;
    const BusyCursor busy;
    const HeapRelease::Scope release(AppId::appObjectCount());
    instanceTree_->clear();
}

bool MainWindow::loadLayout()
{
    BusyCursor busy;
    const QString requested = layout_.filePath();
    const QString filePath = layout_.readPath(appState_ ? appState_ : AppState::instance());

    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "can't load from" << filePath << file.errorString();
        QString text = tr("Failed to open layout '%1'\n%2").arg(filePath, file.errorString());
        if (filePath != requested)
            text += QLatin1Char('\n') + tr("(tried in place of '%1')").arg(requested);
        busy.release();
        AppMessageBox::warning(this, tr("Error"), text, QMessageBox::Ok);
        return false;
    }
    qDebug() << "loading layout" << filePath;
    setWindowTitle(AppLayoutDocument::title(filePath));
    clearLayout();
    if (AppState* s = AppState::instance())
        s->setLayout(layout_.folder(), layout_.name());

    QString reason;
    const bool result = layout_.read(file, instanceTree_, &reason);
    if (result)
        setWindowModified(false);
    else {
        qWarning() << "can't load layout" << filePath << reason;
        QString text = tr("Failed to load layout '%1'\n%2").arg(filePath, reason);
        if (filePath != requested)
            text += QLatin1Char('\n') + tr("(read in place of '%1')").arg(requested);
        busy.release();
        AppMessageBox::warning(this, tr("Error"), text, QMessageBox::Ok);
        clearLayout();
        layout_.forget();
        setWindowTitle(QStringLiteral("unnamed[*] - Vistrum"));
    }
    const AppState* now = AppState::instance();
    emit layoutChanged(now ? now->dirLayout() : QString(), now ? now->layoutFile() : QString());
    return result;
}

void MainWindow::openLayout(const QString& filePath)
{
    layout_.take(filePath);
    if (loadLayout())
        layout_.remember(defaultLayoutPath());
}

bool MainWindow::saveLayout()
{
    if (!layout_.isOwnFile() && !chooseLayoutName())
        return false;
    setWindowTitle(AppLayoutDocument::title(layout_.filePath()));
    BusyCursor busy;
    QString reason;
    if (!layout_.write(instanceTree_, &reason)) {
        busy.release();
        AppMessageBox::warning(this, tr("Save failed"), tr("Failed to save %1:\n%2").arg(layout_.name(), reason),
                               QMessageBox::Ok);
        return false;
    }
    setWindowModified(false);
    // The kept edits, saved, are the user's layout now: the next start
    // opens them, not the file they were kept beside.
    if (!keptLayoutOpened_.isEmpty() && layout_.filePath() == keptLayoutOpened_)
        layout_.remember(defaultLayoutPath());
    emit layoutSaved(layout_.folder(), layout_.name());
    return true;
}

bool MainWindow::promptSave()
{
    if (!isWindowModified())
        return false;
    AppMessageBox::Request question{this,
                                    QMessageBox::NoIcon,
                                    QString(),
                                    tr("The layout has been modified."),
                                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                    QMessageBox::Save,
                                    tr("Do you want to save your changes?")};
    switch (AppMessageBox::show(question)) {
    case QMessageBox::Save:
        // A layout that could not be saved is not given up.
        return !saveLayout();
    case QMessageBox::Discard:
        return false;
    default:
        return true;
    }
}

void MainWindow::on_actionClean_layout_triggered()
{
    if (!instanceTree_ || !instanceTree_->root())
        return;
    const int removed = instanceTree_->root()->removeObsoleteSetupItems();
    AppMessageBox::Request box{this, QMessageBox::NoIcon, QString(), QString(), QMessageBox::NoButton,
                               QMessageBox::NoButton, QString()};
    if (removed > 0) {
        box.text = tr("Cleanup done");
        box.informativeText = tr("%1 obsolete setup items removed.").arg(removed);
        markLayoutModified();
    } else {
        box.text = tr("Nothing to do");
        box.informativeText = tr("There were no obsolete setup items to remove.");
    }
    AppMessageBox::show(box);
}

void MainWindow::on_actionReload_triggered()
{
    if (promptSave())
        return;
    loadLayout();
}

void MainWindow::on_actionNew_triggered()
{
    if (promptSave())
        return;
    clearLayout();
    // Titled as a start without a layout: the file name is only proposed.
    setWindowTitle(QStringLiteral("<new layout>[*] - Vistrum"));
    layout_.startUnnamed(QStringLiteral("unnamed.xml"));
    // Nothing in the empty layout is the user's yet.
    setWindowModified(false);
}

void MainWindow::on_actionOpen_triggered()
{
    if (promptSave())
        return;
    const QString chosen = AppFileDialog::getOpenFileName(this, tr("Open layout..."), layout_.folder(),
                                                          QStringLiteral("Vistrum Layout (*.xml)"));
    if (!chosen.isEmpty())
        openLayout(chosen);
}

bool MainWindow::chooseLayoutName()
{
    const QString chosen = AppFileDialog::getSaveFileName(this, QStringLiteral("Save layout as..."),
                                                          layout_.proposal(),
                                                          QStringLiteral("Vistrum XML layout (*.xml)"));
    if (chosen.isEmpty())
        return false;
    layout_.choose(chosen);
    return true;
}

void MainWindow::on_actionSave_As_triggered()
{
    if (chooseLayoutName())
        on_actionSave_triggered();
}

void MainWindow::on_actionSave_triggered()
{
    if (!layout_.name().isEmpty())
        saveLayout();
    else
        on_actionSave_As_triggered();
}

void MainWindow::keepUnsavedLayout()
{
    if (!isWindowModified() || !instanceTree_ || !instanceTree_->root())
        return;
    const QString path = layout_.recoveryPath();
    QString reason;
    if (!layout_.writeRecovery(path, instanceTree_, &reason)) {
        qCritical() << "the unsaved layout could not be kept in" << path << reason;
        return;
    }
    qCritical() << "the unsaved layout is kept in" << path;
    QSettings().setValue(AppLayoutDocument::recoveryKey(), path);
}

void MainWindow::offerKeptLayout()
{
    const QString path = QSettings().value(AppLayoutDocument::recoveryKey()).toString();
    if (path.isEmpty())
        return;
    if (!QFileInfo(path).isFile()) {
        qDebug() << "the layout kept at the last end is gone:" << path;
        QSettings().remove(AppLayoutDocument::recoveryKey());
        return;
    }
    qWarning() << "the unsaved layout of the last run was kept in" << path;
    AppMessageBox::Request offer{this,
                                 QMessageBox::Question,
                                 tr("Layout kept"),
                                 tr("Vistrum had to end with unsaved changes to its layout. They were kept in\n%1")
                                     .arg(QDir::toNativeSeparators(path)),
                                 QMessageBox::Open | QMessageBox::Ignore,
                                 QMessageBox::Open,
                                 tr("Do you want to open it now?")};
    const QPointer<MainWindow> self(this);
    // The offer stays in the settings until the user has answered it: a box
    // left open at the end, or closed without a button, is offered again.
    AppMessageBox::ask(offer, [self, path](QMessageBox::StandardButton answer) {
        if (!self || self->runState >= RunSaveAndClear)
            return;
        if (answer == QMessageBox::Ignore) {
            forgetKeptLayout(path);
            return;
        }
        // A layout of its own for this run: Save writes it, not the file it
        // came from. Kept for now when the user keeps the layout shown.
        if (answer != QMessageBox::Open || self->promptSave())
            return;
        forgetKeptLayout(path);
        self->layout_.take(path);
        if (self->loadLayout())
            self->keptLayoutOpened_ = path;
    });
}

void MainWindow::forgetKeptLayout(const QString& path)
{
    QSettings settings;
    // Only the offer answered: a later end may have named another.
    if (settings.value(AppLayoutDocument::recoveryKey()).toString() == path)
        settings.remove(AppLayoutDocument::recoveryKey());
}
