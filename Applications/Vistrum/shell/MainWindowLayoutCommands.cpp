#include "MainWindow.h"

#include "AppFileDialog.h"
#include "AppGlobals.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLayoutDocument.h"
#include "AppMessageBox.h"
#include "AppState.h"
#include "HeapRelease.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProgressBar>
#include <QSettings>
#include <QStatusBar>
#include <QXmlStreamReader>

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
    // A read under way goes first: what it made is part of what is cleared.
    cancelLayoutRead();
    // All at once: one instance at a time, each removal renumbers the
    // siblings after it and each end searches the lists of the ones left.
    if (!instanceTree_)
        return;
    const BusyCursor busy;
    const HeapRelease::Scope release(AppId::appObjectCount());
    instanceTree_->clear();
}

bool MainWindow::beginLayoutRead()
{
    cancelLayoutRead();
    readRequested_ = layout_.filePath();
    readPath_ = layout_.readPath(appState_ ? appState_ : AppState::instance());

    auto file = std::make_unique<QFile>(readPath_);
    if (!file->open(QIODevice::ReadOnly)) {
        qWarning() << "can't load from" << readPath_ << file->errorString();
        QString text = tr("Failed to open layout '%1'\n%2").arg(readPath_, file->errorString());
        if (readPath_ != readRequested_)
            text += QLatin1Char('\n') + tr("(tried in place of '%1')").arg(readRequested_);
        AppMessageBox::warning(this, tr("Error"), text, QMessageBox::Ok);
        return false;
    }
    qDebug() << "loading layout" << readPath_;
    setWindowTitle(AppLayoutDocument::title(readPath_));
    clearLayout();
    if (AppState* s = AppState::instance())
        s->setLayout(layout_.folder(), layout_.name());
    layoutRead_ = layout_.beginRead(std::move(file), instanceTree_, &readFailure_);
    return true;
}

bool MainWindow::endLayoutRead()
{
    // Those told of the new layout may take a while too.
    BusyCursor busy;
    const bool result = layout_.endRead(layoutRead_.get(), &readFailure_);
    layoutRead_.reset();
    showLayoutReadProgress(-1);
    if (result)
        setWindowModified(false);
    else {
        qWarning() << "can't load layout" << readPath_ << readFailure_;
        QString text = tr("Failed to load layout '%1'\n%2").arg(readPath_, readFailure_);
        if (readPath_ != readRequested_)
            text += QLatin1Char('\n') + tr("(read in place of '%1')").arg(readRequested_);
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

bool MainWindow::loadLayout()
{
    if (!beginLayoutRead())
        return false;
    if (layoutRead_) {
        const BusyCursor busy;
        layoutRead_->run();
    }
    return endLayoutRead();
}

void MainWindow::readLayoutInSteps(bool remember)
{
    if (!beginLayoutRead())
        return;
    rememberRead_ = remember;
    // A small file (some hundred instances) is read at once, in a few ms.
    constexpr qint64 smallLayout = 64 * 1024;
    const QIODevice* device = layoutRead_ ? layoutRead_->reader().device() : nullptr;
    if (device && device->size() <= smallLayout)
        layoutRead_->run();
    else if (layoutRead_)
        showLayoutReadProgress(0);
    readLayoutStep();
}

void MainWindow::readLayoutStep()
{
    // Short steps: a key or paint waits for one step at most, and the
    // plug-in's answers to what the step made are handled between them.
    constexpr std::chrono::milliseconds slice(10);
    if (layoutRead_ && layoutRead_->step(slice) == AppLayoutRead::Status::Reading) {
        showLayoutReadProgress(layoutRead_->percent());
        layoutReadTimer_.start(0);
        return;
    }
    if (endLayoutRead() && rememberRead_)
        layout_.remember(defaultLayoutPath());
}

void MainWindow::cancelLayoutRead()
{
    if (!layoutRead_)
        return;
    layoutReadTimer_.stop();
    qDebug() << "reading layout" << readPath_ << "cancelled";
    layoutRead_->cancel();
    layoutRead_.reset();
    // What is left is not that file's layout: a save asks for a name.
    layout_.startUnnamed(layout_.name());
    showLayoutReadProgress(-1);
}

bool MainWindow::isReadingLayout() const
{
    return layoutRead_ != nullptr;
}

void MainWindow::showLayoutReadProgress(int percent)
{
    const bool reading = percent >= 0;
    // The layout stays untouched by hand, and unsaved, until it is whole.
    ui->layoutTab->setEnabled(!reading);
    ui->actionSave->setEnabled(!reading);
    ui->actionSave_As->setEnabled(!reading);
    ui->actionClean_layout->setEnabled(!reading);
    if (!reading && !readProgress_)
        return;
    if (!readProgress_) {
        readProgress_ = new QProgressBar(this);
        readProgress_->setRange(0, 100);
        readProgress_->setMaximumWidth(fontMetrics().averageCharWidth() * 30);
        statusBar()->addPermanentWidget(readProgress_);
    }
    // Shown only while a layout is read: at rest the window has no use for it.
    statusBar()->setVisible(reading);
    if (!reading) {
        statusBar()->clearMessage();
        return;
    }
    readProgress_->setValue(percent);
    statusBar()->showMessage(tr("Reading layout %1...").arg(QFileInfo(readPath_).fileName()));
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
    readLayoutInSteps(false);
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
    if (chosen.isEmpty())
        return;
    // Read in steps: a large layout takes seconds, and the window answers meanwhile.
    layout_.take(chosen);
    readLayoutInSteps(true);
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
