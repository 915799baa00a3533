#include "MainWindow.h"

#include "AppFileDialog.h"
#include "AppGlobals.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppMessageBox.h"
#include "AppState.h"

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// A missing folder gives the empty text, as does a missing one on the other side.
QString canonicalFolder(const QString& folder)
{
    return QFileInfo(folder.isEmpty() ? QDir::currentPath() : folder).canonicalFilePath();
}

// The folder part of a chosen file path, "/" or "." where it has none.
QString folderOf(const QString& filePath)
{
    const int slash = filePath.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? filePath.left(slash) : slash == 0 ? QStringLiteral("/") : QStringLiteral(".");
}

QString nameOf(const QString& filePath)
{
    return filePath.mid(filePath.lastIndexOf(QLatin1Char('/')) + 1);
}

QString titleFor(const QString& filePath)
{
    return QFileInfo(filePath).baseName() + QStringLiteral("[*] - Vistrum");
}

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

// The data folder's default layout folder.
QString MainWindow::defaultLayoutPath() const
{
    const AppState* state = appState_ ? appState_ : AppState::instance();
    if (!state)
        return QString();
    return state->dirData() + QStringLiteral("layouts/g19-default/");
}

QString MainWindow::defaultLayoutName() const
{
    return QStringLiteral("g19-default.xml");
}

void MainWindow::clearLayout()
{
    // All at once: one instance at a time, each removal renumbers the
    // siblings after it and each end searches the lists of the ones left.
    if (!instanceTree_)
        return;
    const BusyCursor busy;
    instanceTree_->clear();
}

QString MainWindow::layoutFilePath() const
{
    return QFileInfo(QDir(layoutPath_), layoutName_).filePath();
}

bool MainWindow::loadLayout()
{
    BusyCursor busy;
    const AppState* state = appState_ ? appState_ : AppState::instance();
    QString filePath = layoutFilePath();
    const QString requested = filePath;

    if (!QFileInfo::exists(filePath)) {
        const QString here = canonicalFolder(layoutPath_);
        const QString last = canonicalFolder(state ? state->dirLayout() : QString());
        if (here != last) {
            qDebug() << filePath << "doesn't exist, trying default layout directory";
            const QString dataDir = state ? state->dirData() : QString();
            const QString fallbackDir = dataDir + QStringLiteral("layouts");
            const QString fallback = QFileInfo(QDir(fallbackDir), layoutName_).filePath();
            // The shipped layouts lie one level deeper, in their own folders.
            const QString shippedDir = defaultLayoutPath();
            const QString shipped = QFileInfo(QDir(shippedDir), layoutName_).filePath();
            if (QFileInfo::exists(fallback)) {
                layoutPath_ = fallbackDir;
                filePath = fallback;
            } else if (!shippedDir.isEmpty() && QFileInfo::exists(shipped)) {
                layoutPath_ = withoutTrailingSlash(shippedDir);
                filePath = shipped;
            } else {
                filePath = fallback;
            }
        }
    }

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
    setWindowTitle(titleFor(filePath));
    clearLayout();
    if (AppState* s = AppState::instance())
        s->setLayout(layoutPath_, layoutName_);

    bool result = false;
    QString reason = tr("not an XML layout file");
    if (QFileInfo(filePath).suffix().compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0 && instanceTree_) {
        QXmlStreamReader reader(&file);
        result = instanceTree_->load(reader);
        if (result) {
            setWindowModified(false);
            layoutFile_ = layoutFilePath();
        } else if (reader.hasError())
            reason = tr("line %1: %2").arg(reader.lineNumber()).arg(reader.errorString());
        else
            reason = tr("no layout in the file");
    }
    if (!result) {
        qWarning() << "can't load layout" << filePath << reason;
        QString text = tr("Failed to load layout '%1'\n%2").arg(filePath, reason);
        if (filePath != requested)
            text += QLatin1Char('\n') + tr("(read in place of '%1')").arg(requested);
        busy.release();
        AppMessageBox::warning(this, tr("Error"), text, QMessageBox::Ok);
        clearLayout();
        // What is shown is not the file: a later Save asks for a name
        // instead of writing the empty layout over it.
        layoutName_.clear();
        layoutFile_.clear();
        setWindowTitle(QStringLiteral("unnamed[*] - Vistrum"));
    }
    const AppState* now = AppState::instance();
    emit layoutChanged(now ? now->dirLayout() : QString(), now ? now->layoutFile() : QString());
    return result;
}

void MainWindow::openLayout(const QString& filePath)
{
    layoutName_ = nameOf(filePath);
    layoutPath_ = folderOf(filePath);
    if (!loadLayout())
        return;
    QSettings settings;
    if (withoutTrailingSlash(layoutPath_) == withoutTrailingSlash(defaultLayoutPath()))
        settings.remove(QStringLiteral("layoutPath"));
    else
        settings.setValue(QStringLiteral("layoutPath"), layoutPath_);
    if (layoutName_ == defaultLayoutName())
        settings.remove(QStringLiteral("layoutName"));
    else
        settings.setValue(QStringLiteral("layoutName"), layoutName_);
}

namespace {

// A short write carries no error of its own; the next one names the cause.
bool writeAll(QSaveFile& file, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return file.flush();
}

} // namespace

bool MainWindow::saveLayout()
{
    // A layout that is not the file its name points at (made after New, or
    // left by a failed load or open) would silently replace that file: the
    // name comes from the user.
    if ((layoutName_.isEmpty() || layoutFile_ != layoutFilePath()) && !chooseLayoutName())
        return false;
    const QString filePath = layoutFilePath();
    setWindowTitle(titleFor(filePath));
    BusyCursor busy;

    // Written beside the old file and put in its place only when complete:
    // a failed save leaves the user's layout as it was.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "can't save layout" << filePath << file.errorString();
        busy.release();
        AppMessageBox::warning(this, tr("Save failed"), tr("Failed to save %1:\n%2").arg(layoutName_, file.errorString()),
                               QMessageBox::Ok);
        return false;
    }
    qDebug() << "saving layout" << filePath;
    // Composed in memory and handed to the file in one write.
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    if (instanceTree_)
        instanceTree_->save(writer);
    // The reason is taken where the write fails: closing the file on the way
    // to the commit clears it.
    QString reason;
    if (writer.hasError())
        reason = tr("the layout could not be composed");
    else if (!writeAll(file, bytes))
        reason = file.errorString();
    if (!reason.isEmpty())
        file.cancelWriting();
    if (!file.commit()) {
        if (reason.isEmpty())
            reason = file.errorString();
        qWarning() << "can't save layout" << filePath << reason;
        busy.release();
        AppMessageBox::warning(this, tr("Save failed"), tr("Failed to save %1:\n%2").arg(layoutName_, reason),
                               QMessageBox::Ok);
        return false;
    }
    setWindowModified(false);
    layoutFile_ = filePath;
    emit layoutSaved(layoutPath_, layoutName_);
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
    setWindowTitle(QStringLiteral("unnamed[*] - Vistrum"));
    layoutName_ = QStringLiteral("unnamed.xml");
    layoutFile_.clear();
    // Nothing in the empty layout is the user's yet.
    setWindowModified(false);
}

void MainWindow::on_actionOpen_triggered()
{
    if (promptSave())
        return;
    const QString chosen =
        AppFileDialog::getOpenFileName(this, tr("Open layout..."), layoutPath_, QStringLiteral("Vistrum Layout (*.xml)"));
    if (!chosen.isEmpty())
        openLayout(chosen);
}

bool MainWindow::chooseLayoutName()
{
    // The current name is proposed in the layout's folder.
    const QString proposal = layoutName_.isEmpty() ? layoutPath_ : layoutFilePath();
    const QString chosen = AppFileDialog::getSaveFileName(this, QStringLiteral("Save layout as..."), proposal,
                                                          QStringLiteral("Vistrum XML layout (*.xml)"));
    if (chosen.isEmpty())
        return false;
    layoutName_ = nameOf(chosen);
    if (QFileInfo(layoutName_).suffix().isEmpty())
        layoutName_ += QStringLiteral(".xml");
    layoutPath_ = folderOf(chosen);
    // The user's choice: a later Save writes there without asking again.
    layoutFile_ = layoutFilePath();
    return true;
}

void MainWindow::on_actionSave_As_triggered()
{
    if (chooseLayoutName())
        on_actionSave_triggered();
}

void MainWindow::on_actionSave_triggered()
{
    if (!layoutName_.isEmpty())
        saveLayout();
    else
        on_actionSave_As_triggered();
}
