/*
 * Keeps a record for each mapped plug-in library, in lists keyed by absolute file path, so that a
 * later start can pick an image instead of mapping another. Each list runs from the first mapped
 * to the last run, and the searches rely on that order. The crashed, failed and left flags decide
 * which searches may return an image. Nothing removes a record; only the private copies on disk
 * are deleted, at exit. The shared lists have no lock.
 */
#include "KeptImages.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QStringList>

namespace {

using Lists = QHash<QString, QList<KeptImages::Image>>;
// Kept reachable for the process's life: these are never freed on purpose.
Lists* g_images = nullptr;

Lists& images()
{
    if (!g_images)
        g_images = new Lists;
    return *g_images;
}

QString key(const QString& file)
{
    return QFileInfo(file).absoluteFilePath();
}

bool mayRun(const KeptImages::Image& image)
{
    return !image.crashed && !image.failed;
}

KeptImages::Image* find(QLibrary* library)
{
    for (QList<KeptImages::Image>& list : images()) {
        for (KeptImages::Image& image : list) {
            if (image.library == library)
                return &image;
        }
    }
    return nullptr;
}

// A process that ends by returning from main (the tests do) leaves no copy.
struct CopiesAtExit
{
    // Can still read the lists during static destruction, because they sit behind a plain pointer
    // that no destructor frees.
    ~CopiesAtExit() { KeptImages::removeCopies(); }
} g_copiesAtExit;

} // namespace

QLibrary* KeptImages::reusable(const QString& file, const QByteArray& digest)
{
    if (digest.isEmpty())
        return nullptr;
    const QList<Image> list = images().value(key(file));
    // The list runs from the first mapped to the last run.
    for (auto it = list.crbegin(); it != list.crend(); ++it) {
        // The failed flag is not tested: it bars an image from standing in for other bytes, not
        // from running its own again.
        if (!it->crashed && it->digest == digest)
            return it->library;
    }
    return nullptr;
}

bool KeptImages::any(const QString& file)
{
    return !images().value(key(file)).isEmpty();
}

bool KeptImages::wouldBind(const QString& file, const QSet<QByteArray>& unique, const QByteArray& digest)
{
    if (unique.isEmpty())
        return false;
    for (const Image& image : images().value(key(file))) {
        // An image of the same digest is no conflict, being the same code. With an empty digest
        // nothing can be shown equal, so any shared symbol counts.
        if ((digest.isEmpty() || image.digest != digest) && image.unique.intersects(unique))
            return true;
    }
    return false;
}

bool KeptImages::sharesUnique(const QString& file, const QSet<QByteArray>& unique)
{
    if (unique.isEmpty())
        return false;
    for (const Image& image : images().value(key(file))) {
        if (image.unique.intersects(unique))
            return true;
    }
    return false;
}

const KeptImages::Image* KeptImages::fallback(const QString& file, const QByteArray& digest)
{
    // The result points into the stored list, so it must not be held across a later add, which may
    // move or reallocate the elements.
    auto it = images().find(key(file));
    if (it == images().end())
        return nullptr;
    const Image* last = nullptr;
    for (const Image& image : qAsConst(*it)) {
        if (!mayRun(image))
            continue;
        if (!digest.isEmpty() && image.digest == digest)
            return &image;
        // Overwritten on each pass, so the latest run wins: with A then B kept, a request for C
        // gets B, while one for A returns at once.
        last = &image;
    }
    return last;
}

const KeptImages::Image* KeptImages::crashedOf(const QString& file, const QByteArray& digest)
{
    auto it = images().find(key(file));
    if (it == images().end() || digest.isEmpty())
        return nullptr;
    const Image* last = nullptr;
    for (const Image& image : qAsConst(*it)) {
        // An image with a left thread is passed over, since that thread may still be running in
        // it.
        if (image.crashed && !image.failed && !image.left && image.digest == digest)
            last = &image;
    }
    return last;
}

void KeptImages::add(const QString& file, const Image& image)
{
    QList<Image>& list = images()[key(file)];
    // A reused image moves to the end: it is the last one run.
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).library == image.library) {
            // The stored record stays as first added; apart from its place, nothing of the image
            // passed in is taken over.
            list.move(i, list.size() - 1);
            return;
        }
    }
    list.append(image);
}

void KeptImages::markCrashed(QLibrary* library, bool left)
{
    if (Image* image = library ? find(library) : nullptr) {
        image->crashed = true;
        // Once set, left stays set: a later crash without a left thread does not clear it.
        image->left = image->left || left;
    }
}

void KeptImages::setFailed(QLibrary* library, bool failed)
{
    if (Image* image = library ? find(library) : nullptr)
        image->failed = failed;
}

bool KeptImages::isCrashed(QLibrary* library)
{
    const Image* image = find(library);
    return image && image->crashed;
}

int KeptImages::count(const QString& file)
{
    return images().value(key(file)).size();
}

bool KeptImages::isKept(QLibrary* library)
{
    return find(library) != nullptr;
}

const KeptImages::Image* KeptImages::of(QLibrary* library)
{
    return library ? find(library) : nullptr;
}

QStringList KeptImages::copies()
{
    QStringList paths;
    if (!g_images)
        return paths;
    for (const QList<Image>& list : qAsConst(*g_images)) {
        for (const Image& image : list) {
            if (!image.copy.isEmpty())
                paths << image.copy;
        }
    }
    return paths;
}

void KeptImages::removeCopies()
{
    // The mappings stay valid without their names.
    // Nothing is logged: this also runs among the static destructors.
    for (const QString& path : copies())
        QFile::remove(path);
}
