#ifndef IMAGECHOICE_H
#define IMAGECHOICE_H

#include "KeptImages.h"
#include "PluginInfo.h"

#include <QByteArray>
#include <QSet>
#include <QString>

class PluginFileCheck;
class QLibrary;

// Which image of a library's file a start runs: a kept one of the same
// bytes again, a fresh one from a private copy, the file by its own path,
// a kept one of other bytes when no fresh one can be had, or none. Holds
// what the last start chose, for the row and the start's outcome. One per
// library, GUI thread only.
class ImageChoice
{
public:
    enum class Outcome {
        // A kept image of these bytes that did not crash runs again.
        Reused,
        // A new image, loaded from a private copy of the checked bytes.
        FreshCopy,
        // The file's first image, loaded by its own path.
        ByPath,
        // No fresh image can be had: a kept one runs instead.
        Fallback,
        // Nothing may start; why says so.
        Refused,
    };

    struct Start
    {
        Outcome outcome = Outcome::Refused;
        QLibrary* library = nullptr;
        // FreshCopy: the copy's path.
        QString copy;
        // What the thread checks the loaded image against; the caller's.
        int loadFd = -1;
        // Refused: the text for the row.
        QString why;
    };

    // name is the library's, for the log; file is its description now.
    Start choose(const QString& name, const PluginInfo& file, PluginFileCheck& check);
    // The library of the last start is loaded: it is kept for the process's
    // life; crashed, it never runs again.
    void keep(QLibrary* library, const QString& path, bool crashed) const;

    // The description of the code the last start runs: the file's, unless
    // it runs an image of another revision.
    const PluginInfo& runningInfo(const PluginInfo& file) const;
    // What the row says of the image when nothing else is wrong; empty
    // when the image runs what the file holds.
    QString rowText() const;

private:
    void noteImage(const QString& name, const PluginInfo& file, const KeptImages::Image* image);

    // The description and unique symbols of the image the last start ran.
    PluginInfo startInfo_;
    QSet<QByteArray> startUnique_;
    // Another revision is on disk than the image still mapped runs: the
    // row says so until a start maps the file afresh.
    int revisionAfterRestart_ = 0;
};

#endif // IMAGECHOICE_H
