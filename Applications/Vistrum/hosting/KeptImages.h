#ifndef KEPTIMAGES_H
#define KEPTIMAGES_H

#include "PluginInfo.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <memory>

class QLibrary;

// Every image of a plug-in file mapped in this process, kept for its life:
// nothing unmaps a plug-in's code while the program runs, since threads of
// the plug-in's own may still be in it, and its static destructors could
// wait for anything. A start reuses the last image of its file only when it
// did not crash and holds the same bytes; otherwise it needs a fresh one.
// GUI thread only.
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
        // Defined GNU unique symbols: a later image of the file binds to these.
        QSet<QByteArray> unique;
    };

    // The file's last image, when a start may run it again; else null.
    static QLibrary* reusable(const QString& file, const QByteArray& digest);
    // Some image of the file was mapped in this process.
    static bool any(const QString& file);
    // A fresh image of bytes with these unique symbols would bind to an
    // image still mapped.
    static bool wouldBind(const QString& file, const QSet<QByteArray>& unique);
    // An image that did not crash: of these bytes if there is one, else the
    // last; null when every image crashed.
    static const Image* fallback(const QString& file, const QByteArray& digest);

    // The library is loaded; it is never unloaded or deleted from now on.
    static void add(const QString& file, const Image& image);
    // Its plug-in crashed, or its thread was given up on: its code never runs again.
    static void markCrashed(QLibrary* library);
    static bool isCrashed(QLibrary* library);
    static bool isKept(QLibrary* library);
    // The images mapped of the file.
    static int count(const QString& file);
};

#endif // KEPTIMAGES_H
