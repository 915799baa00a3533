#include "ImageChoice.h"

#include "LoadedImage.h"
#include "PluginFileCheck.h"

#include <QDebug>
#include <QFileInfo>
#include <QLibrary>

#include <memory>

ImageChoice::Start ImageChoice::choose(const QString& name, const PluginInfo& file, PluginFileCheck& check)
{
    const QString path = file.fileInfo().absoluteFilePath();
    const QByteArray digest = file.calculatedHash();
    // Read before the descriptor may go to the thread.
    const QSet<QByteArray> unique = check.uniqueSymbols();
    Start start;
    QString why;
    if (QLibrary* again = KeptImages::reusable(path, digest)) {
        // Unchanged and it did not crash: its image runs again.
        start.outcome = Outcome::Reused;
        start.library = again;
        const KeptImages::Image* image = KeptImages::of(again);
        note_.clear();
        noteImage(name, file, image);
        startUnique_ = image->unique;
        copy_ = image->copy;
    } else if (fresh(name, file, check, &start, &why)) {
        note_.clear();
        // Bytes as these share nothing of another revision; the objects of
        // their own kind they share were made by the same code.
        if (KeptImages::sharesUnique(path, unique))
            note_ = QStringLiteral("started afresh, but sharing its GNU unique symbols with the image still mapped "
                                   "(a plug-in built with -fno-gnu-unique shares none)");
        noteImage(name, file, nullptr);
        startUnique_ = unique;
        copy_ = start.copy;
    } else {
        start = kept(name, file, why);
    }
    failed_ = false;
    return start;
}

// The file's first image, or a new one beside those kept.
bool ImageChoice::fresh(const QString& name, const PluginInfo& file, PluginFileCheck& check, Start* start,
                        QString* why)
{
    const QString path = file.fileInfo().absoluteFilePath();
    if (!KeptImages::any(path)) {
        // The first image of this file starts from a copy of the checked
        // bytes, so that a file put at its path since the check runs none
        // of its code. One the loader holds already under the path (a
        // holder of the process's own) maps nothing anew and is checked
        // to be the descriptor's, as is the file itself where no copy can
        // be made beside it.
        if (!LoadedImage::isMapped(path) && check.makeCopy(file, &start->copy, &start->loadFd, why)) {
            start->outcome = Outcome::FreshCopy;
            start->library = new QLibrary(start->copy);
            return true;
        }
        if (!why->isEmpty())
            qDebug().noquote() << QStringLiteral("\"%1\" loads by its path: %2").arg(name, *why);
        start->outcome = Outcome::ByPath;
        start->library = new QLibrary(path);
        start->loadFd = check.release();
        return true;
    }
    if (KeptImages::count(path) >= KeptImages::maxPerFile) {
        *why = QStringLiteral("%1 images of it are mapped, the most kept of one file").arg(KeptImages::maxPerFile);
        return false;
    }
    if (KeptImages::wouldBind(path, check.uniqueSymbols(), file.calculatedHash())) {
        *why = QStringLiteral("a new image of it would share the GNU unique symbols of an image of other bytes "
                              "still mapped");
        return false;
    }
    if (!check.makeCopy(file, &start->copy, &start->loadFd, why))
        return false;
    start->outcome = Outcome::FreshCopy;
    start->library = new QLibrary(start->copy);
    return true;
}

// No fresh image can be had: an image kept runs, or nothing.
ImageChoice::Start ImageChoice::kept(const QString& name, const PluginInfo& file, const QString& why)
{
    const QString path = file.fileInfo().absoluteFilePath();
    Start start;
    const KeptImages::Image* image = KeptImages::fallback(path, file.calculatedHash());
    QString note;
    if (!image) {
        // Its own code again, with a new library object: what a crash left
        // in the image's data stays, but nothing of other bytes runs.
        image = KeptImages::crashedOf(path, file.calculatedHash());
        note = QStringLiteral("runs again in the image that crashed, since no fresh one can be had (%1): the "
                              "program must be restarted to start it afresh")
                   .arg(why);
    }
    if (!image) {
        start.why = QStringLiteral("the program must be restarted to run revision %1: no fresh image of it can be "
                                   "had (%2)")
                        .arg(file.revision())
                        .arg(why);
        qWarning().noquote() << QStringLiteral("\"%1\" %2").arg(name, start.why);
        return start;
    }
    qDebug().noquote() << QStringLiteral("\"%1\" cannot be mapped afresh: %2").arg(name, why);
    if (!note.isEmpty())
        qWarning().noquote() << QStringLiteral("\"%1\" %2").arg(name, note);
    note_ = note;
    start.outcome = Outcome::Fallback;
    start.library = image->library;
    noteImage(name, file, image);
    startUnique_ = image->unique;
    copy_ = image->copy;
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

void ImageChoice::keep(QLibrary* library, const QString& path, bool crashed, bool left) const
{
    KeptImages::Image image;
    image.library = library;
    image.digest = startInfo_.calculatedHash();
    auto info = std::make_shared<PluginInfo>();
    *info = startInfo_;
    image.info = info;
    image.unique = startUnique_;
    image.copy = copy_;
    KeptImages::add(path, image);
    KeptImages::setFailed(library, failed_);
    if (crashed)
        KeptImages::markCrashed(library, left);
}

const PluginInfo& ImageChoice::runningInfo(const PluginInfo& file) const
{
    return revisionAfterRestart_ > 0 ? startInfo_ : file;
}

QString ImageChoice::rowText() const
{
    if (revisionAfterRestart_ > 0)
        return QStringLiteral("the program must be restarted to run revision %1").arg(revisionAfterRestart_);
    return note_;
}
