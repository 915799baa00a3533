#ifndef KEPTIMAGES_H
#define KEPTIMAGES_H

#include "PluginInfo.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class QLibrary;

// Every image of a plug-in file mapped in this process, kept for its life:
// nothing unmaps a plug-in's code while the program runs, since threads of
// the plug-in's own may still be in it, and its static destructors could
// wait for anything. At most maxPerFile images of one file are mapped; the
// private copy an image was loaded from stays while it is mapped, so that
// the plug-in, a debugger or a profiler finds the image's file. GUI thread
// only.
class KeptImages
{
public:
    struct Image
    {
        QLibrary* library = nullptr;
        QByteArray digest;
        // The file's description when the image was mapped.
        std::shared_ptr<const PluginInfo> info;
        bool crashed = false;
        // A thread given up on may still run in it: nothing else may.
        bool left = false;
        // Its last start's binding failed (the plug-in refused to be made):
        // it runs again for its own bytes only, never in place of others.
        bool failed = false;
        // Defined GNU unique symbols: a later image of the file binds to these.
        QSet<QByteArray> unique;
        // The private copy it was loaded from; empty when loaded by path.
        QString copy;
    };

    // Images of one file mapped at most: each costs its mappings and, for
    // its copy, its size on disk, until the program ends.
    static constexpr int maxPerFile = 8;

    // An image of these bytes that did not crash, the last one run; else null.
    static QLibrary* reusable(const QString& file, const QByteArray& digest);
    // Some image of the file was mapped in this process.
    static bool any(const QString& file);
    // A fresh image of bytes with these unique symbols would bind to an
    // image of other bytes still mapped.
    static bool wouldBind(const QString& file, const QSet<QByteArray>& unique, const QByteArray& digest);
    // ... or to one of the same bytes, whose objects are then shared.
    static bool sharesUnique(const QString& file, const QSet<QByteArray>& unique);
    // An image that neither crashed nor failed: of these bytes if there
    // is one, else the last run; null when there is none.
    static const Image* fallback(const QString& file, const QByteArray& digest);
    // The last run image of these bytes that crashed, did not fail, and
    // that no thread given up on may still run in.
    static const Image* crashedOf(const QString& file, const QByteArray& digest);

    // The library is loaded; it is never unloaded or deleted from now on.
    static void add(const QString& file, const Image& image);
    // Its plug-in crashed, or its thread was given up on: its code runs
    // again only where no fresh image of its bytes can be had.
    static void markCrashed(QLibrary* library, bool left = false);
    static void setFailed(QLibrary* library, bool failed);
    static bool isCrashed(QLibrary* library);
    static bool isKept(QLibrary* library);
    // The record of a kept library; null when it is not kept.
    static const Image* of(QLibrary* library);
    // The images mapped of the file.
    static int count(const QString& file);
    // The private copies of the images kept (the program's end removes them).
    static QStringList copies();
    static void removeCopies();
};

#endif // KEPTIMAGES_H
