#include "ImageChoice.h"

#include "LoadedImage.h"
#include "PluginFileCheck.h"

#include <QDebug>
#include <QFileInfo>
#include <QLibrary>

#include <memory>

ImageChoice::Start ImageChoice::choose(const QString& name, const PluginInfo& file, PluginFileCheck& check)
{
    Start start;
    const QString path = file.fileInfo().absoluteFilePath();
    const QByteArray digest = file.calculatedHash();
    // Read before the descriptor may go to the thread.
    const QSet<QByteArray> unique = check.uniqueSymbols();
    const KeptImages::Image* image = nullptr;
    if (QLibrary* kept = KeptImages::reusable(path, digest)) {
        // Unchanged and it did not crash: its image runs again.
        start.outcome = Outcome::Reused;
        start.library = kept;
        image = KeptImages::fallback(path, digest);
    } else if (!KeptImages::any(path)) {
        // The first image of this file starts from a copy of the checked
        // bytes, so that a file put at its path since the check runs none
        // of its code. One the loader holds already under the path (a
        // holder of the process's own) maps nothing anew and is checked
        // to be the descriptor's, as is the file itself where no copy can
        // be made beside it.
        QString why;
        if (!LoadedImage::isMapped(path) && check.makeCopy(file, &start.copy, &start.loadFd, &why)) {
            start.outcome = Outcome::FreshCopy;
            start.library = new QLibrary(start.copy);
        } else {
            if (!why.isEmpty())
                qDebug().noquote() << QStringLiteral("\"%1\" loads by its path: %2").arg(name, why);
            start.outcome = Outcome::ByPath;
            start.library = new QLibrary(path);
            start.loadFd = check.release();
        }
    } else {
        QString why;
        if (KeptImages::wouldBind(path, unique))
            why = QStringLiteral("a new image of it would share the GNU unique symbols of the one still mapped");
        else if (check.makeCopy(file, &start.copy, &start.loadFd, &why)) {
            start.outcome = Outcome::FreshCopy;
            start.library = new QLibrary(start.copy);
        }
        if (!start.library) {
            image = KeptImages::fallback(path, digest);
            if (!image) {
                start.why = QStringLiteral("cannot start afresh after its crash (%1): the program must be "
                                           "restarted to start it again")
                                .arg(why);
                qWarning().noquote() << QStringLiteral("\"%1\" %2").arg(name, start.why);
                return start;
            }
            qDebug().noquote() << QStringLiteral("\"%1\" cannot be mapped afresh: %2").arg(name, why);
            start.outcome = Outcome::Fallback;
            start.library = image->library;
        }
    }
    noteImage(name, file, image);
    startUnique_ = image ? image->unique : unique;
    return start;
}

void ImageChoice::noteImage(const QString& name, const PluginInfo& file, const KeptImages::Image* image)
{
    int waiting = 0;
    if (!image) {
        startInfo_ = file;
    } else {
        startInfo_ = *image->info;
        qDebug() << name << "starts again in the image its last run left mapped, not afresh from its file";
        if (startInfo_.revision() != file.revision()) {
            waiting = file.revision();
            qWarning().noquote() << QStringLiteral("\"%1\" keeps running revision %2: the program must be restarted "
                                                   "to run revision %3")
                                        .arg(name)
                                        .arg(startInfo_.revision())
                                        .arg(waiting);
        }
    }
    revisionAfterRestart_ = waiting;
}

void ImageChoice::keep(QLibrary* library, const QString& path, bool crashed) const
{
    KeptImages::Image image;
    image.library = library;
    image.digest = startInfo_.calculatedHash();
    auto info = std::make_shared<PluginInfo>();
    *info = startInfo_;
    image.info = info;
    image.unique = startUnique_;
    KeptImages::add(path, image);
    if (crashed)
        KeptImages::markCrashed(library);
}

const PluginInfo& ImageChoice::runningInfo(const PluginInfo& file) const
{
    return revisionAfterRestart_ > 0 ? startInfo_ : file;
}

QString ImageChoice::rowText() const
{
    if (revisionAfterRestart_ > 0)
        return QStringLiteral("the program must be restarted to run revision %1").arg(revisionAfterRestart_);
    return QString();
}
