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
// or, when no fresh one can be had (the folder cannot be written, the
// images kept of the file are at their bound, or GNU unique symbols would
// bind it to an image of other bytes), a kept one: of other bytes that
// ran, else the one of these bytes that crashed, else none. Holds what
// the last start chose, for the row and the start's outcome. One per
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
    // The thread of the last start is gone: what the row said of how it ran
    // is over (what a restart of the program would bring stays).
    void threadReleased() { note_.clear(); }
    // The last start's binding failed: its image runs in place of no other.
    void bindingFailed() { failed_ = true; }
    // The library of the last start is loaded: it is kept for the process's
    // life; crashed, it runs again only where no fresh image can be had.
    // left: a thread given up on may still run in it.
    void keep(QLibrary* library, const QString& path, bool crashed, bool left) const;

    // The description of the code the last start runs: the file's, unless
    // it runs an image of another revision.
    const PluginInfo& runningInfo(const PluginInfo& file) const;
    // What the row says of the image when nothing else is wrong; empty
    // when the image runs what the file holds.
    QString rowText() const;

private:
    bool fresh(const QString& name, const PluginInfo& file, PluginFileCheck& check, Start* start, QString* why);
    Start kept(const QString& name, const PluginInfo& file, const QString& why);
    void noteImage(const QString& name, const PluginInfo& file, const KeptImages::Image* image);

    // The description and unique symbols of the image the last start ran.
    PluginInfo startInfo_;
    QSet<QByteArray> startUnique_;
    // Another revision is on disk than the image still mapped runs: the
    // row says so until a start maps the file afresh.
    int revisionAfterRestart_ = 0;
    // What else the row says of the image that runs.
    QString note_;
    // The copy the last fresh image is loaded from.
    QString copy_;
    bool failed_ = false;
};

#endif // IMAGECHOICE_H
