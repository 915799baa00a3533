/*
 * Keeps a layout's folder and name apart from the path the shown layout belongs to, and moves
 * layouts between disk and the instance tree. A load goes through readPath(), which may switch the
 * folder, then beginRead(), whose reader the caller runs, then endRead(), which adopts the path.
 * Folder and name must therefore stay unchanged from readPath() to endRead(). Both kinds of save
 * share writeTo(), but only write() changes which file the layout belongs to.
 */
#include "AppLayoutDocument.h"

#include "AppLayoutRead.h"

#include "AppInstanceTree.h"
#include "AppState.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// The size check keeps the root folder: "/a//" becomes "/a", while "/" stays as it is.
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
    // "/x/a.xml" gives "/x", "/a.xml" has its slash at 0 and gives "/", and "a.xml" gives ".".
    return slash > 0 ? filePath.left(slash) : slash == 0 ? QStringLiteral("/") : QStringLiteral(".");
}

QString nameOf(const QString& filePath)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole text.
    return filePath.mid(filePath.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

QString AppLayoutDocument::filePath() const
{
    return QFileInfo(QDir(folder_), name_).filePath();
}

void AppLayoutDocument::startUnnamed(const QString& name)
{
    // The name may match a file on disk; clearing file_ is what keeps isOwnFile() false for it.
    name_ = name;
    file_.clear();
}

void AppLayoutDocument::forget()
{
    name_.clear();
    file_.clear();
}

QString AppLayoutDocument::defaultFolder(const AppState* state)
{
    if (!state)
        return QString();
    return state->dirData() + QStringLiteral("layouts/g19-default/");
}

QString AppLayoutDocument::defaultName()
{
    return QStringLiteral("g19-default.xml");
}

QString AppLayoutDocument::title(const QString& filePath)
{
    // Qt shows "[*]" as the modified mark of a window title. baseName() stops at the first dot, so
    // "a.b.xml" is titled "a".
    return QFileInfo(filePath).baseName() + QStringLiteral("[*] - Vistrum");
}

QString AppLayoutDocument::readPath(const AppState* state)
{
    const QString filePath = this->filePath();
    if (QFileInfo::exists(filePath))
        return filePath;
    const QString here = canonicalFolder(folder_);
    const QString last = canonicalFolder(state ? state->dirLayout() : QString());
    // Two missing folders also compare equal here, both being empty, and then no other folder is
    // searched.
    if (here == last)
        return filePath;
    qDebug() << filePath << "doesn't exist, trying default layout directory";
    const QString dataDir = state ? state->dirData() : QString();
    const QString fallbackDir = dataDir + QStringLiteral("layouts");
    const QString fallback = QFileInfo(QDir(fallbackDir), name_).filePath();
    // The shipped layouts lie one level deeper, in their own folders.
    const QString shippedDir = defaultFolder(state);
    const QString shipped = QFileInfo(QDir(shippedDir), name_).filePath();
    if (QFileInfo::exists(fallback)) {
        folder_ = fallbackDir;
        return fallback;
    }
    // An empty folder would make QDir look in the current directory, hence the check before the
    // file test.
    if (!shippedDir.isEmpty() && QFileInfo::exists(shipped)) {
        folder_ = withoutTrailingSlash(shippedDir);
        return shipped;
    }
    // Nothing was found: folder_ is unchanged, so the path returned can differ from filePath().
    return fallback;
}

std::unique_ptr<AppLayoutRead> AppLayoutDocument::beginRead(std::unique_ptr<QFile> file, AppInstanceTree* tree,
                                                            QString* reason)
{
    *reason = tr("not an XML layout file");
    // The reason is already filled in at this point and stays so on success; only the returned
    // pointer tells the outcome.
    if (QFileInfo(file->fileName()).suffix().compare(QLatin1String("xml"), Qt::CaseInsensitive) != 0 || !tree)
        return nullptr;
    return std::make_unique<AppLayoutRead>(tree, std::move(file));
}

bool AppLayoutDocument::endRead(const AppLayoutRead* read, QString* reason)
{
    // The reason is left alone, so the text beginRead() gave for its null result survives.
    if (!read)
        return false;
    if (read->status() == AppLayoutRead::Status::Done) {
        // A failed read never gets here and leaves file_ as it was; forget() is the call that
        // clears it.
        file_ = filePath();
        return true;
    }
    const QXmlStreamReader& reader = read->reader();
    if (reader.hasError())
        *reason = tr("line %1: %2").arg(reader.lineNumber()).arg(reader.errorString());
    else
        *reason = tr("no layout in the file");
    return false;
}

bool AppLayoutDocument::writeAll(QSaveFile& file, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        // Zero counts as failure too, since the loop would otherwise never advance.
        if (n <= 0)
            return false;
        done += n;
    }
    // Flushing brings out errors of buffered data while the caller can still read the error text.
    return file.flush();
}

bool AppLayoutDocument::write(const AppInstanceTree* tree, QString* reason)
{
    const QString filePath = this->filePath();
    if (!writeTo(filePath, tree, reason))
        return false;
    file_ = filePath;
    return true;
}

QString AppLayoutDocument::recoveryPath() const
{
    // The part before the suffix, so that a later open takes it for a layout.
    QString base = name_.isEmpty() ? QStringLiteral("layout") : QFileInfo(name_).completeBaseName();
    // A name such as ".xml" has nothing before its suffix.
    if (base.isEmpty())
        base = QStringLiteral("layout");
    // A free name: a file already there is the user's, or a layout kept
    // at an earlier end that may not have been opened yet.
    const QDir folder(folder_);
    QString path = folder.filePath(base + QStringLiteral("-recovered.xml"));
    // exists() follows links and is false for a dangling one, so links are tested separately. The
    // names tried run "a-recovered.xml", "a-recovered-2.xml", "a-recovered-3.xml".
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = folder.filePath(base + QStringLiteral("-recovered-%1.xml").arg(n));
    return path;
}

bool AppLayoutDocument::writeRecovery(const QString& path, const AppInstanceTree* tree, QString* reason) const
{
    return writeTo(path, tree, reason);
}

QString AppLayoutDocument::recoveryKey()
{
    return QStringLiteral("recoveredLayout");
}

bool AppLayoutDocument::writeTo(const QString& filePath, const AppInstanceTree* tree, QString* reason)
{
    // An empty reason means no failure so far in the steps below, so old text from the caller must
    // go.
    reason->clear();
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        *reason = file.errorString();
        qWarning() << "can't save layout" << filePath << *reason;
        return false;
    }
    qDebug() << "saving layout" << filePath;
    // Composed in memory and handed to the file in one write.
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    if (tree)
        tree->save(writer);
    // The reason is taken where the write fails: closing the file on the way
    // to the commit clears it.
    if (writer.hasError())
        *reason = tr("the layout could not be composed");
    else if (!writeAll(file, bytes))
        *reason = file.errorString();
    if (!reason->isEmpty())
        file.cancelWriting();
    // After cancelWriting() commit() returns false, so a failed composition or write ends in this
    // branch as well, with its earlier reason kept.
    if (!file.commit()) {
        if (reason->isEmpty())
            *reason = file.errorString();
        qWarning() << "can't save layout" << filePath << *reason;
        return false;
    }
    return true;
}

void AppLayoutDocument::take(const QString& chosen)
{
    // file_ waits for endRead(), as the chosen file may fail to load.
    name_ = nameOf(chosen);
    folder_ = folderOf(chosen);
}

void AppLayoutDocument::choose(const QString& chosen)
{
    name_ = nameOf(chosen);
    if (QFileInfo(name_).suffix().isEmpty())
        name_ += QStringLiteral(".xml");
    folder_ = folderOf(chosen);
    // Set before anything is written, so isOwnFile() holds from here on.
    file_ = filePath();
}

QString AppLayoutDocument::proposal() const
{
    return name_.isEmpty() ? folder_ : filePath();
}

void AppLayoutDocument::remember(const QString& defaultFolder) const
{
    QSettings settings;
    // defaultFolder() ends in a slash and folder_ often does not, so both are trimmed before
    // comparing.
    if (withoutTrailingSlash(folder_) == withoutTrailingSlash(defaultFolder))
        settings.remove(QStringLiteral("layoutPath"));
    else
        settings.setValue(QStringLiteral("layoutPath"), folder_);
    if (name_ == defaultName())
        settings.remove(QStringLiteral("layoutName"));
    else
        settings.setValue(QStringLiteral("layoutName"), name_);
}
